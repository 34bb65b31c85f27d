/*
 * Builds one-colour 24-bit BMP images for the skin tests by handing guitest::makeBmp a uniform
 * pixel vector.
 */
#include "SkinTestSupport.h"

#include "GuiTestSupport.h"

namespace skintest {

std::vector<unsigned char> solidBmp(int width, int height, std::uint32_t colour) {
    return guitest::makeBmp(width, height, 24,
                            std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, colour));
}

} // namespace skintest
