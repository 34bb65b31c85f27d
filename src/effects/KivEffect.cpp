/*
 * Keeps each parameter as a pair, a plain value and its normalised position, and converts between
 * the two by the parameter's scale. A holder owns the parameters and addresses them by index; its
 * setters refresh both halves of the pair and then call parameterChanged. Display text is made
 * from the plain value by unit kind. The effect half holds plain defaults that record channel
 * counts, sample rate and the active flag and answer true, with processing that leaves the output
 * buffers untouched.
 */
#include "effects/KivEffect.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace brondel {

namespace {

// Cuts text that does not fit and still terminates it; a null text gives an empty string.
void copyText(char* out, int size, const char* text) {
    if (size <= 0) return;
    std::snprintf(out, static_cast<size_t>(size), "%s", text ? text : "");
}

// x rounded to the nearest integer, halves upward, so that -3 stays -3 (truncating x + 0.5 would give
// -2); defined for any float (NaN reads as 0).
int rounded(float x) {
    // Written as a negated range test so that NaN enters the branch too. Converting a float
    // outside int's range is undefined, hence the limits of one billion either way.
    if (!(x > -1e9f && x < 1e9f)) return x >= 1e9f ? 1000000000 : (x <= -1e9f ? -1000000000 : 0);
    return static_cast<int>(std::floor(x + 0.5f));
}

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2, with the same limits as
// rounded().
int truncated(float x) {
    if (!(x > -1e9f && x < 1e9f)) return x >= 1e9f ? 1000000000 : (x <= -1e9f ? -1000000000 : 0);
    return static_cast<int>(x);
}

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

} // namespace

// ---- KivParameter ----

KivParameter::KivParameter() = default;

// The range and scale must be in place before valueToNormalized() runs, as it reads them. A
// plainValue outside the range is kept as given, while its normalised position is held to 0..1.
KivParameter::KivParameter(const char* nameText, const char* labelText, int kind, float minimumValue,
                           float maximumValue, int scale, float plainValue)
    : unitKind(kind), minimum(minimumValue), maximum(maximumValue), scaleKind(scale) {
    setName(nameText);
    setLabel(labelText);
    value = plainValue;
    normalized = valueToNormalized(plainValue);
}

KivParameter::~KivParameter() = default;

// n is not clamped here. The exponential scale multiplies by equal ratios and needs a nonzero
// minimum: with 20..20000, n = 0.5 gives 20 * 1000^0.5, about 632.
float KivParameter::normalizedToValue(float n) {
    switch (scaleKind) {
    case kLinear:
        return minimum + (maximum - minimum) * n;
    case kExponential:
        return static_cast<float>(minimum * std::pow(static_cast<double>(maximum) / minimum, n));
    case kSwitch:
        return n >= 0.5f ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}

// Inverse of normalizedToValue(): in the range 20..20000, 632 gives ln(31.6) / ln(1000), about
// 0.5. A switch comes back as exactly 0 or 1.
float KivParameter::valueToNormalized(float v) {
    float n = 0.0f;
    switch (scaleKind) {
    case kLinear:
        n = (v - minimum) / (maximum - minimum);
        break;
    case kExponential:
        n = static_cast<float>(std::log(static_cast<double>(v) / minimum) /
                               std::log(static_cast<double>(maximum) / minimum));
        break;
    case kSwitch:
        n = v >= 0.5f ? 1.0f : 0.0f;
        break;
    default:
        n = 0.0f;
        break;
    }
    // A degenerate range or a value outside the exponential's domain gives NaN: read it as 0.
    if (!(n >= 0.0f)) return 0.0f;
    return n > 1.0f ? 1.0f : n;
}

// A null v shows the current value; otherwise *v is formatted and the parameter stays unchanged.
void KivParameter::getDisplay(char* text, int size, const float* v) {
    if (!text || size <= 0) return;
    const float x = v ? *v : value;
    const auto out = static_cast<size_t>(size);
    switch (unitKind) {
    case 0:
        copyText(text, size, x >= 0.5f ? "ON" : "OFF");
        break;
    case 1:
    case 2:
    case 3:
    case 5:
    case 13:
    case 16:
    case 18:
        std::snprintf(text, out, "%.1f", x);
        break;
    case 4:
    case 7:
    case 8:
    case 11:
        std::snprintf(text, out, "%d", rounded(x));
        break;
    // From 1000 up the number is shown in thousands, so 1500 reads "1.50k" and 440 reads "440".
    case 6:
        if (x >= 1000.0f)
            std::snprintf(text, out, "%.2fk", x * 0.001);
        else
            std::snprintf(text, out, "%d", rounded(x));
        break;
    case 9:
        std::snprintf(text, out, "%+d", truncated(x));
        break;
    case 10: {
        const int n = rounded(x);
        // Division rounds toward zero, so negative notes take a separate path that rounds down. 60
        // gives 5 - 2, "C3"; -1 gives -1 - 2, and the wrapped remainder 11 makes it "B-3".
        const int octave = (n >= 0 ? n / 12 : -((-n + 11) / 12)) - 2;
        std::snprintf(text, out, "%s%d", kNoteNames[((n % 12) + 12) % 12], octave);
        break;
    }
    case 12:
    case 17:
        std::snprintf(text, out, "%+.2f", x);
        break;
    case 14:
        std::snprintf(text, out, "%dX", rounded(x));
        break;
    case 15: {
        const int n = rounded(x);
        if (n < 0)
            std::snprintf(text, out, "L%d", -n);
        else if (n > 0)
            std::snprintf(text, out, "R%d", n);
        else
            copyText(text, size, "Center");
        break;
    }
    case 19:
    case 21: {
        // The range is tested on the float before the cast, so negative, too large and NaN values
        // all end as -1 and show empty text. Fractions are dropped: 2.7 picks entry 2.
        const int k = x >= 0.0f && x < static_cast<float>(choices.size()) ? static_cast<int>(x) : -1;
        copyText(text, size,
                 k >= 0 && choices[static_cast<size_t>(k)] ? choices[static_cast<size_t>(k)].get() : "");
        break;
    }
    case 20:
    case 22:
    case 23:
    case 24:
        std::snprintf(text, out, "%.2f", x);
        break;
    default:
        break; // above 24: nothing is written
    }
}

float KivParameter::getNormalized() {
    return normalized;
}

void KivParameter::setName(const char* text) {
    copyText(name, kNameSize, text);
}
void KivParameter::setLabel(const char* text) {
    copyText(label, kLabelSize, text);
}

// Copies each text into storage of its own, so the caller's strings need not outlive the call. A
// null entry becomes an empty string and keeps its place, so later indices do not shift.
void KivParameter::setChoices(const char* const* texts, int count) {
    choices.clear();
    for (int i = 0; i < count; ++i) {
        const char* t = texts[i] ? texts[i] : "";
        const size_t n = std::strlen(t) + 1;
        choices.push_back(std::make_unique<char[]>(n));
        std::memcpy(choices.back().get(), t, n);
    }
    maximum = static_cast<float>(count);
}

// ---- KivParamHolder ----

KivParamHolder::KivParamHolder() {
    info.setName("Unknown");
    info.unitKind = 23;
}

KivParamHolder::~KivParamHolder() = default;

// An unknown index is ignored without a notification. parameterChanged() comes last so that it
// finds both value and normalized already updated.
void KivParamHolder::setParameter(int index, float n) {
    KivParameter* p = parameter(index);
    if (!p) return;
    p->normalized = n;
    p->value = p->normalizedToValue(n);
    parameterChanged(index);
}

void KivParamHolder::setParameterValue(int index, float v) {
    KivParameter* p = parameter(index);
    if (!p) return;
    // Stored as given, even outside the range; only the normalised position is clamped.
    p->value = v;
    p->normalized = p->valueToNormalized(v);
    parameterChanged(index);
}

void KivParamHolder::addParameter(std::unique_ptr<KivParameter> p) {
    if (!p) return;
    // The index must be set before the move, which leaves p empty. It equals the position in
    // params, which parameter() relies on for lookup.
    p->index = numParams;
    params.push_back(std::move(p));
    numParams = static_cast<int>(params.size());
}

// The holder keeps ownership of what it returns; an index out of range gives null, which both
// setters check.
KivParameter* KivParamHolder::parameter(int index) const {
    return index >= 0 && index < numParams ? params[static_cast<size_t>(index)].get() : nullptr;
}

// ---- KivEffect ----

KivEffect::~KivEffect() = default;
void KivEffect::parameterChanged(int) {}

bool KivEffect::init(int inputs, int outputs, float sr) {
    numInputs = inputs;
    numOutputs = outputs;
    sampleRate = sr;
    active = true;
    return true;
}

bool KivEffect::setSampleRate(float sr) {
    sampleRate = sr;
    return true;
}

bool KivEffect::setNumInputs(int n) {
    numInputs = n;
    return true;
}

bool KivEffect::setNumOutputs(int n) {
    numOutputs = n;
    return true;
}

bool KivEffect::setChannels(int inputs, int outputs) {
    numInputs = inputs;
    numOutputs = outputs;
    return true;
}

bool KivEffect::process(const float* const*, float* const*, int) {
    return true;
}
bool KivEffect::processInterleaved(const float*, float*, int) {
    return true;
}

// Only raises the active flag again after deactivate(); channel counts and sample rate stay as
// they were.
bool KivEffect::reset() {
    active = true;
    return true;
}

bool KivEffect::deactivate() {
    active = false;
    return true;
}

} // namespace brondel
