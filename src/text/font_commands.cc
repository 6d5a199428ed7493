// SetFont, LoadFont and the FontSet that removes its glyphs when it goes.
#include "text/font_commands.h"

#include <algorithm>
#include <cstdlib>

#include "core/engine_state.h"
#include "core/cp932.h"
#include "text/font.h"
#include "text/glyph_cache.h"

namespace vm {
namespace {

// Turns the commands' argument texts into FontArguments, then either replaces the process-wide
// default font or fills the glyph cache using a font local to the call. ReadArguments comes first
// in both commands, so a refused size changes nothing. The cache ids from a load pass into a
// FontSet, which removes them from the cache when it is destroyed or assigned over. Each id must
// have one owner, so every hand-over empties its source.
bool DigitsAndSigns(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-';
  });
}

void RemoveAll(std::vector<int32_t>* ids) {
  for (int32_t id : *ids) GlyphCacheRemove(id);
  ids->clear();
}

std::optional<FontArguments> ReadArguments(std::string_view face, std::string_view size, uint32_t fill,
                                           uint32_t outline, std::string_view weight, std::string_view direction) {
  // Only the size can be refused; an unknown weight becomes 400 and an unknown direction 0.
  if (!DigitsAndSigns(size)) return std::nullopt;
  FontArguments args;
  args.face = std::string(face);
  args.size = std::atoi(std::string(size).c_str());
  args.fill = fill & 0xFFFFFF;
  args.outline = outline & 0xFFFFFF;
  args.weight = WeightFromName(weight);
  args.directions = OutlineDirectionsFromName(direction);
  return args;
}

}  // namespace

FontSet::~FontSet() { RemoveAll(&ids_); }

FontSet& FontSet::operator=(FontSet&& other) noexcept {
  // Without this test a self-move would remove the set's own glyphs from the cache.
  if (this != &other) {
    RemoveAll(&ids_);
    ids_ = std::move(other.ids_);
    // A moved-from vector need not be empty by the standard; clearing it keeps the other set's
    // destructor from removing ids that now belong here.
    other.ids_.clear();
  }
  return *this;
}

// Afterwards the caller must see to the removal, as this set's destructor finds no ids.
std::vector<int32_t> FontSet::Release() {
  std::vector<int32_t> ids = std::move(ids_);
  ids_.clear();
  return ids;
}

void SetFont(const FontArguments& args) {
  DefaultFontRecord font;
  font.face = args.face;
  font.size = args.size;
  font.weight = args.weight;
  font.fill = args.fill & 0xFFFFFF;
  font.outline = args.outline & 0xFFFFFF;
  font.directions = args.directions;
  SetDefaultFont(font);
}

std::optional<FontSet> LoadFont(const FontArguments& args, std::string_view characters) {
  // The working font: DefaultFont with the given colours, outline, size,
  // weight and face; italic, underline and strike-out off.
  TextFont font;
  font.directions = args.directions;
  font.fill = args.fill & 0xFFFFFF;
  font.outline = args.outline & 0xFFFFFF;
  // Colours and directions can be set before this call because it replaces only the size, weight,
  // style and face.
  if (!SetFontDescription(&font, args.size, args.weight, false, false, false, args.face)) return std::nullopt;
  font.coverage.assign(kCoverageBufferSize, 0);

  std::vector<int32_t> ids;
  size_t pos = 0;
  while (pos < characters.size()) {
    // Tested before each character, so a quit yields a valid but shorter set, possibly an empty
    // one.
    if (QuitRequested()) break;
    uint16_t code = NextCp932Char(characters, &pos);
    int32_t id = GlyphCacheAdd(&font, code);
    if (id < 0) {
      // No FontSet owns these ids yet, so they have to be removed by hand before giving up.
      RemoveAll(&ids);
      return std::nullopt;
    }
    // One id per character read, repeats included, in the order of the text.
    ids.push_back(id);
  }
  return FontSet(std::move(ids));
}

bool SetFontCommand(std::string_view face, std::string_view size, uint32_t fill, uint32_t outline,
                    std::string_view weight, std::string_view direction) {
  std::optional<FontArguments> args = ReadArguments(face, size, fill, outline, weight, direction);
  if (!args) return false;
  SetFont(*args);
  return true;
}

std::optional<FontSet> LoadFontCommand(std::string_view face, std::string_view size, uint32_t fill, uint32_t outline,
                                       std::string_view weight, std::string_view direction,
                                       std::string_view characters) {
  std::optional<FontArguments> args = ReadArguments(face, size, fill, outline, weight, direction);
  if (!args) return std::nullopt;
  return LoadFont(*args, characters);
}

}  // namespace vm
