// The script commands SetFont and LoadFont, taking the values their handlers
// read, and FontSet, the glyphs a font holder object owns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct FontArguments {
  std::string face;  // CP932
  int32_t size = 16;
  uint32_t fill = 0xFFFFFF;
  uint32_t outline = 0;
  int32_t weight = 400;
  uint16_t directions = 0;
};

// The ids of the cache entries one LoadFont made. They leave the cache when
// the set goes (the font holder object is deleted, or was never made).
class FontSet {
 public:
  FontSet() = default;
  explicit FontSet(std::vector<int32_t> ids) : ids_(std::move(ids)) {}
  ~FontSet();
  FontSet(FontSet&& other) noexcept : ids_(std::move(other.ids_)) { other.ids_.clear(); }
  FontSet& operator=(FontSet&& other) noexcept;
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  const std::vector<int32_t>& ids() const { return ids_; }
  // Hands the ids over without removing them (for the save code's records).
  std::vector<int32_t> Release();

 private:
  std::vector<int32_t> ids_;
};

// SetFont: every field of DefaultFont is replaced.
void SetFont(const FontArguments& args);
// LoadFont: one cache entry per character of `characters` (Shift-JIS aware)
// made with a working font from DefaultFont and these values. Nullopt when
// the font cannot be made or a glyph fails (entries made so far are removed);
// a quit request ends the loop early with the glyphs made so far.
std::optional<FontSet> LoadFont(const FontArguments& args, std::string_view characters);

// What the command handlers call with their argument texts, the colours read
// already. The size must be digits and signs; the weight is a number or a
// weight name, the direction an outline name. False / nullopt: nothing done.
bool SetFontCommand(std::string_view face, std::string_view size, uint32_t fill, uint32_t outline,
                    std::string_view weight, std::string_view direction);
std::optional<FontSet> LoadFontCommand(std::string_view face, std::string_view size, uint32_t fill, uint32_t outline,
                                       std::string_view weight, std::string_view direction,
                                       std::string_view characters);

}  // namespace vm
