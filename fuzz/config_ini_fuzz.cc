// IniGetValue over arbitrary text: the first input byte picks the kind and
// buffer size, the next two lines the section and key, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_ini.h"

namespace {
std::string TakeLine(const uint8_t*& p, const uint8_t* end) {
  std::string line;
  while (p < end && *p != '\n') line += static_cast<char>(*p++);
  if (p < end) ++p;
  return line;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr size_t kSizes[] = {0, 1, 2, 4, 5, 16, 64, 256, 260};
  const uint8_t selector = data[0];
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  const std::string section = TakeLine(p, end);
  const std::string key = TakeLine(p, end);
  // The file as the engine hands it over: followed by a zero byte.
  std::vector<char> text(p, end);
  text.push_back('\0');

  const size_t buffer_size = kSizes[(selector >> 1) % (sizeof kSizes / sizeof kSizes[0])];
  const int kind = (selector & 1) ? vm::kIniNumber : vm::kIniText;
  // Exactly the buffer size, so that the sanitizer sees any overrun.
  std::vector<uint8_t> buffer(buffer_size);
  const bool found =
      vm::IniGetValue(text.data(), section.c_str(), key.c_str(), buffer_size ? buffer.data() : nullptr, buffer_size, kind);
  if (found && kind == vm::kIniText) {
    // A stored text is terminated inside the buffer and never longer than a value.
    const void* zero = std::memchr(buffer.data(), 0, buffer.size());
    if (zero == nullptr) __builtin_trap();
    if (static_cast<const uint8_t*>(zero) - buffer.data() > static_cast<ptrdiff_t>(vm::kIniValueMax)) __builtin_trap();
  }
  // A number lookup may report success with no buffer at all: nothing to read then.
  if (found && !buffer.empty()) {
    const std::string value(reinterpret_cast<const char*>(buffer.data()), strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
    vm::IniTrueText(value);
    if (auto series = vm::ParseImageSeries(value)) {
      series->count = series->count % 8;
      vm::LoadImageSeries(*series, [](const std::string& name) { return name.size() % 2 == 0; });
    }
    uint32_t rgb;
    int alpha;
    vm::ConfigColorValue(value, &rgb, &alpha);
  }
  return 0;
}
