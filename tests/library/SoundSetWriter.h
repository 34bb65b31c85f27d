#pragma once
// Sound-set files made in code: the reader's and the voice engine's fixtures.
#include <cstdint>
#include <cstring>
#include <vector>

namespace fixtures {

struct ZoneSpec {
    std::int32_t keyLow = 0, keyHigh = 127, velocityLow = 0, velocityHigh = 127;
    std::int32_t rootKey = 60, sampleRate = 44100;
    std::int32_t loopStart = -1, loopEnd = 0; // loop end inclusive, as stored
    std::vector<float> samples;
    std::int32_t declaredLength = -1; // -1: the number of samples
};

struct SoundSetBytes {
    std::vector<unsigned char> bytes;
    void i32(std::int32_t v) {
        for (int s = 0; s < 32; s += 8)
            bytes.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> s));
    }
    void f32(float f) {
        std::int32_t v;
        std::memcpy(&v, &f, 4);
        i32(v);
    }
};

inline std::vector<unsigned char> soundSet(const std::vector<ZoneSpec>& zones, const char* magic = "ZARN",
                                           bool withTrailer = true,
                                           const std::int32_t* declaredCount = nullptr) {
    SoundSetBytes b;
    b.bytes.insert(b.bytes.end(), magic, magic + 4);
    b.bytes.resize(196, 0);
    b.i32(declaredCount ? *declaredCount : static_cast<std::int32_t>(zones.size()));
    for (const ZoneSpec& z : zones) {
        b.i32(0);
        b.i32(z.declaredLength >= 0 ? z.declaredLength : static_cast<std::int32_t>(z.samples.size()));
        b.i32(z.velocityLow);
        b.i32(z.velocityHigh);
        b.i32(z.keyLow);
        b.i32(z.keyHigh);
        b.i32(z.loopStart);
        b.i32(z.loopEnd);
        b.i32(z.rootKey);
        b.i32(z.sampleRate);
        b.i32(0);
        for (float s : z.samples) b.f32(s);
    }
    if (withTrailer) {
        for (int i = 0; i < 7744; ++i) b.bytes.push_back(static_cast<unsigned char>(i * 7));
    }
    return b.bytes;
}

// Sample i of a ramp: i itself, so a read position can be seen in the value it reads.
inline std::vector<float> ramp(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(i);
    return v;
}

inline std::vector<float> constant(int n, float value) {
    return std::vector<float>(n, value);
}

} // namespace fixtures
