#pragma once
// The TrueType files compiled into the binary (generated at build time from the system's DejaVu
// fonts; their licence allows embedding). A size of 0 means the face was not available to the build.
#include <cstddef>

namespace gui::fontdata {
const unsigned char* sans();
std::size_t sansSize();
const unsigned char* sansBold();
std::size_t sansBoldSize();
// The fonts' copyright and permission notice (FONT-LICENSE.txt), which travels with every copy.
const unsigned char* licence();
std::size_t licenceSize();
} // namespace gui::fontdata
