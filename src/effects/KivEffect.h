#pragma once
// A small framework for effects: a parameter that maps a normalised 0..1 value to a plain value and
// formats it for display, a holder that owns a list of parameters, and an effect base that adds channel
// configuration, sample rate and process/reset. The virtual operations are declared in slot order.
#include <memory>
#include <vector>

namespace brondel {

class KivParameter {
public:
    enum Scale { kLinear = 0, kExponential = 1, kSwitch = 2 };
    static constexpr int kNameSize = 64;
    static constexpr int kLabelSize = 16;

    KivParameter();
    KivParameter(const char* name, const char* label, int unitKind, float minimum, float maximum,
                 int scaleKind, float value);
    virtual ~KivParameter();
    virtual float normalizedToValue(float n);
    virtual float valueToNormalized(float v);
    // Writes the display text of *v (of `value` when v is null) into text, at most size bytes.
    virtual void getDisplay(char* text, int size, const float* v);
    virtual float getNormalized();

    void setName(const char* text);
    void setLabel(const char* text);
    // Choice texts for the kinds 19 and 21, copied; `maximum` becomes their count.
    void setChoices(const char* const* texts, int count);

    int index = -1;
    int unitKind = 23;
    char name[kNameSize] = {};
    char label[kLabelSize] = {};
    float normalized = 0.0f;
    float value = 0.0f;
    std::vector<std::unique_ptr<char[]>> choices;
    float minimum = 0.0f, maximum = 1.0f;
    int scaleKind = kLinear;
};

class KivParamHolder {
public:
    KivParamHolder();
    virtual ~KivParamHolder();
    // Ignored unless 0 <= index < numParams.
    virtual void setParameter(int index, float n);
    virtual void setParameterValue(int index, float v);
    virtual void parameterChanged(int index) = 0;

    // Takes ownership and gives the parameter the next index.
    void addParameter(std::unique_ptr<KivParameter> p);
    KivParameter* parameter(int index) const;

    std::vector<std::unique_ptr<KivParameter>> params;
    KivParameter info;
    int numParams = 0;
};

class KivEffect : public KivParamHolder {
public:
    KivEffect() = default;
    ~KivEffect() override;
    void parameterChanged(int index) override;
    virtual bool init(int inputs, int outputs, float sampleRate);
    virtual bool setSampleRate(float sr);
    virtual bool setNumInputs(int n);
    virtual bool setNumOutputs(int n);
    virtual bool setChannels(int inputs, int outputs);
    // Separate channel buffers.
    virtual bool process(const float* const* inputs, float* const* outputs, int frames);
    // Interleaved frames.
    virtual bool processInterleaved(const float* inputs, float* outputs, int frames);
    virtual bool reset();
    virtual bool deactivate();

    int effectParamCount = 0;
    int numInputs = 0, numOutputs = 0;
    float sampleRate = 44100.0f;
    bool active = false;
};

} // namespace brondel
