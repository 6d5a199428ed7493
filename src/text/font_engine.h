// The rasteriser behind TextFont: Windows face names mapped to installed or
// game-shipped fonts through fontconfig, glyphs rendered by FreeType with the
// GDI cell and glyph metrics the layout expects. Only src/text includes this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/font.h"

namespace vm {

// One opened font: the chain of faces a character is looked up in, at one
// pixel size and style. Immutable once open and safe to share between
// threads; every FreeType call runs under one process-wide lock.
class FontFace {
 public:
  // face: CP932 face name (a Windows name such as "ＭＳ ゴシック", an
  // installed family, or a family shipped in the game folder). height: the
  // cell height in pixels; negative is the em height; 0 the default height.
  // Null when no font can be opened or the size is out of range.
  static std::shared_ptr<const FontFace> Open(std::string_view face, int32_t height, int32_t weight, bool italic,
                                              bool underline, bool strike_out);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  const TextMetrics& text_metrics() const { return metrics_; }

  // Renders one character code (CP932) as 65-level coverage, rows the black
  // box width rounded up to 4 bytes apart. A character missing from every
  // face of the chain comes from any installed font that has it, and only
  // then is drawn as the primary face's missing-glyph box. coverage may be
  // null for a metrics query; it is grown to hold the bitmap and is at
  // least kCoverageBufferSize bytes.
  bool RenderGlyph(uint16_t code, std::vector<uint8_t>* coverage, OsGlyphMetrics* metrics) const;

  // What the face name was mapped to: the primary face's family and file.
  const std::string& family() const { return family_; }
  const std::string& file() const { return file_; }
  bool synthetic_bold() const;

  struct Impl;
  struct Token {};  // only Open makes fonts
  explicit FontFace(Token);

 private:
  std::unique_ptr<Impl> impl_;
  TextMetrics metrics_;
  std::string family_, file_;
};

// Makes the font files a game ships (.ttf, .ttc, .otf, .otc in the folder
// and in its "font" or "fonts" subfolder) available by their family names,
// ahead of the installed fonts. Returns how many faces were added.
int RegisterGameFonts(const std::string& folder);

// The comparison form of a face or family name: full-width ASCII folded to
// ASCII, letters in lower case, spaces (also U+3000) dropped. UTF-8.
std::string NormalizeFamilyName(std::string_view utf8);

}  // namespace vm
