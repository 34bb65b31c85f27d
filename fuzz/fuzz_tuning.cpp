// The tuning readers on any bytes: the ".tun" reader on the whole input, the Scala reader on it with
// the part after the first zero byte as its keyboard map. Whatever they write is a frequency the
// voices can play (8..16000 Hz) and never a non-number.
#include "editor/program/Tuning.h"

#include <cstdint>
#include <cstring>

using namespace brondel;

namespace {

void check(const float* keys) {
    for (int k = 0; k < 128; ++k)
        if (!(keys[k] >= 8.0f && keys[k] <= 16000.0f)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    float keys[128];
    equalTemperament(keys);
    readTunText(text, size, keys);
    check(keys);

    equalTemperament(keys);
    const char* zero = static_cast<const char*>(std::memchr(text, 0, size));
    if (zero) {
        std::size_t sclLength = static_cast<std::size_t>(zero - text);
        readScalaText(text, sclLength, zero + 1, size - sclLength - 1, keys);
    } else {
        readScalaText(text, size, nullptr, 0, keys);
    }
    check(keys);
    return 0;
}
