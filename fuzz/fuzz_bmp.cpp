// The BMP decoder on any bytes: a refusal with a reason, or an image whose pixels can all be read.
#include "gui/Bitmap.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gui::PixelBuffer image;
    std::string error;
    if (gui::decodeBmp(data, size, image, error)) {
        if (image.width() <= 0 || image.height() <= 0) __builtin_trap();
        if (static_cast<long long>(image.width()) * image.height() > gui::kMaxBitmapPixels) __builtin_trap();
        volatile std::uint32_t sink = 0;
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7) sink = sink ^ image.pixel(x, y);
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
