/*
 * Fills, copies and repairs program records, and supplies the bounded text helpers for their fixed
 * fields. A new record gets its contents from setDefaults; repairRecord passes each parameter
 * through incomingParam and takes replacement key frequencies from equalTemperament. Copying and
 * repairing go through readParam and writeParam, but setDefaults writes plainly, so no other
 * thread may be using the record while it runs.
 */
#include "model/ProgramRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brondel {

ProgramRecord::ProgramRecord() {
    setDefaults();
}

void ProgramRecord::setDefaults() {
    // Zeroing the whole image also empties the folder, sound and tuning texts and gives the bytes
    // behind each terminator a fixed value in the saved chunk.
    std::memset(this, 0, sizeof(*this));
    for (int i = 0; i < kNumParams; ++i) params[i] = kParamInfo[i].defaultValue;
    for (int l = 0; l < kNumLayers; ++l) layerType[l] = kLayerNone;
    copyField(name, kProgramNameSize, "Basic");
    equalTemperament(keyFrequencies);
}

void copyRecord(ProgramRecord& dst, const ProgramRecord& src) {
    // The memcpy calls below must not get overlapping ranges, so a self-copy ends here.
    if (&dst == &src) return;
    for (int i = 0; i < kNumParams; ++i) writeParam(dst.params, i, readParam(src.params, i));
    for (int k = 0; k < 128; ++k) writeParam(dst.keyFrequencies, k, readParam(src.keyFrequencies, k));
    std::memcpy(dst.layerFolder, src.layerFolder, sizeof dst.layerFolder);
    std::memcpy(dst.layerSound, src.layerSound, sizeof dst.layerSound);
    std::memcpy(dst.layerType, src.layerType, sizeof dst.layerType);
    std::memcpy(dst.name, src.name, sizeof dst.name);
    std::memcpy(dst.tuningFile, src.tuningFile, sizeof dst.tuningFile);
}

void repairRecord(ProgramRecord& r) {
    for (int l = 0; l < kNumLayers; ++l) {
        r.layerFolder[l][kPathSize - 1] = 0;
        r.layerSound[l][kPathSize - 1] = 0;
    }
    r.name[kProgramNameSize - 1] = 0;
    r.tuningFile[kPathSize - 1] = 0;
    for (int i = 0; i < kNumParams; ++i) writeParam(r.params, i, incomingParam(i, readParam(r.params, i)));
    float equal[128];
    equalTemperament(equal);
    for (int k = 0; k < 128; ++k) {
        float f = readParam(r.keyFrequencies, k);
        if (!std::isfinite(f) || f <= 0.0f) writeParam(r.keyFrequencies, k, equal[k]);
    }
}

float incomingParam(int index, float value) {
    // This test has to come first, because std::clamp hands a NaN back unchanged.
    if (!std::isfinite(value)) return kParamInfo[index].defaultValue;
    return std::clamp(value, 0.0f, 1.0f);
}

void equalTemperament(float* keyFrequencies) {
    // Every record starts with this table; work it out once, not 128 powers per record.
    struct Table {
        float f[128];
        // Key 69 has exponent 0 and gives 440; key 57 has exponent -1 and gives 220.
        Table() {
            for (int k = 0; k < 128; ++k)
                f[k] = static_cast<float>(440.0L * std::pow(2.0L, (k - 69) / 12.0L));
        }
    };
    static const Table table;
    std::memcpy(keyFrequencies, table.f, sizeof table.f);
}

std::size_t fieldLength(const char* field, int size) {
    const void* end = std::memchr(field, 0, static_cast<std::size_t>(size));
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - field)
               : static_cast<std::size_t>(size);
}

void copyField(char* dst, int size, const char* src) {
    if (size <= 0) return;
    if (!src) src = "";
    if (dst == src) {
        dst[size - 1] = 0;
        return;
    }
    std::size_t n = 0;
    while (n + 1 < static_cast<std::size_t>(size) && src[n]) ++n;
    // The source may lie inside the same field, so the ranges can overlap.
    std::memmove(dst, src, n);
    dst[n] = 0;
}

void appendField(char* dst, int size, const char* suffix) {
    if (size <= 0) return;
    std::size_t len = fieldLength(dst, size);
    // An unterminated field counts as full: copyField then gets size 1 and writes just the
    // terminator over the last byte.
    if (len >= static_cast<std::size_t>(size)) len = static_cast<std::size_t>(size) - 1;
    copyField(dst + len, size - static_cast<int>(len), suffix);
}

} // namespace brondel
