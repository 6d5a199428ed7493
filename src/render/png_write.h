// Writing a picture of 0xAARRGGBB pixels to a PNG file (frames the autoplay
// driver shoots, the pictures vmtool draws for the demo).
#pragma once

#include <cstdint>
#include <string>

namespace vm {

// RGBA when `alpha` is set, else opaque RGB. On failure the partial file is
// removed and *error names the path and the reason.
bool WritePng(const std::string& path, const uint32_t* pixels, int width, int height, bool alpha,
              std::string* error);

}  // namespace vm
