// FreeType and fontconfig behind FontFace: the face-name mapping, the GDI
// cell metrics, and the glyph rendering into 65 coverage levels.
//
// How GDI's font services are reproduced:
// - Face names. A face is looked up, in this order, among the fonts the game
//   ships (RegisterGameFonts), among the installed families, and in the table
//   of Windows faces below, which names installed stand-ins (IPA, VL, Noto)
//   for the Japanese Windows fonts games ask for. A face found nowhere is
//   treated as ＭＳ ゴシック, the font GDI gives a fixed-pitch Shift-JIS request.
//   Names compare with full-width letters folded, case and spaces ignored.
// - Size. The logical height is the GDI cell height (ascent + descent). For a
//   real face the cell is its OS/2 Windows ascent + descent; for a stand-in it
//   is the cell of the Windows font it replaces (the MS fonts have an em equal
//   to the cell, ascent 220/256), so lines and advances match the original.
//   A negative height is the em height, 0 the default height.
// - Glyph metrics. Black box = the rendered bitmap's size (1 x 1 for an
//   empty glyph), origin = its left and top relative to the pen and base line,
//   cell advance = the hinted advance in whole pixels, cell y advance 0.
// - Coverage: FreeType's 256 grey levels scaled to GDI's 65 (0..64).
// - Weight 700 and above is bold: the family's bold face when it has one,
//   else the outline is widened by 1 pixel per 24 pixels of em (at least 1)
//   and the advance grows by the same. Italic is a shear of 0.2126 (about
//   12 degrees; x grows with y), the advance unchanged. Underline and
//   strike-out draw nothing: glyph outlines never carry them.
// - A character missing from the face is taken from the next face of the
//   face's chain, then from the common tail, then from any installed font
//   that has it; only then is it the primary face's missing-glyph box.
#include "text/font_engine.h"

// clang-format off
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/cp932.h"

namespace vm {
namespace {

constexpr int32_t kDefaultCellHeight = 12;   // GDI's choice for a height of 0
constexpr FT_Fixed kItalicShear = 0x0366A;   // 0.2126 in 16.16
constexpr int kEmPerBoldPixel = 24;
constexpr size_t kInstancePruneSize = 64;   // fonts remembered before dead ones are dropped

// The cell of a Windows font that a stand-in replaces: units per em and the
// Windows ascent and descent.
struct CellMetrics {
  int units_per_em;
  int ascent;
  int descent;
};
constexpr CellMetrics kMsFontCell = {256, 220, 36};       // MS Gothic, Mincho, UI Gothic and the P forms
constexpr CellMetrics kMeiryoCell = {2048, 2171, 901};

struct WindowsFace {
  std::vector<const char*> names;      // UTF-8 spellings games use
  std::vector<const char*> families;   // installed stand-ins, best first
  CellMetrics cell;
};

const std::vector<WindowsFace>& WindowsFaces() {
  static const std::vector<WindowsFace> faces = {
      {{"ＭＳ ゴシック", "MS Gothic"}, {"IPAGothic", "VL Gothic", "Noto Sans Mono CJK JP", "Noto Sans CJK JP"}, kMsFontCell},
      {{"ＭＳ Ｐゴシック", "MS PGothic"}, {"IPAPGothic", "VL PGothic", "Noto Sans CJK JP"}, kMsFontCell},
      {{"ＭＳ ＵＩ Gothic", "MS UI Gothic"}, {"IPAPGothic", "VL PGothic", "Noto Sans CJK JP"}, kMsFontCell},
      {{"ＭＳ 明朝", "MS Mincho"}, {"IPAMincho", "Noto Serif CJK JP", "IPAGothic"}, kMsFontCell},
      {{"ＭＳ Ｐ明朝", "MS PMincho"}, {"IPAPMincho", "Noto Serif CJK JP", "IPAPGothic"}, kMsFontCell},
      {{"メイリオ", "Meiryo"}, {"Noto Sans CJK JP", "VL PGothic", "IPAPGothic"}, kMeiryoCell},
  };
  return faces;
}
constexpr size_t kUnknownFaceEntry = 0;  // ＭＳ ゴシック

// Where every chain continues for characters its own faces lack.
constexpr const char* kCommonTail[] = {"IPAGothic", "IPAMincho", "VL Gothic", "Noto Sans CJK JP", "Noto Serif CJK JP",
                                       "DejaVu Sans"};

struct FaceFile {
  std::string file;
  int index = 0;
  int weight = FC_WEIGHT_REGULAR;
  int slant = FC_SLANT_ROMAN;
  std::string family;  // as the font names itself
};

bool SameFile(const FaceFile& a, const FaceFile& b) { return a.file == b.file && a.index == b.index; }

int RoundDiv(int64_t num, int64_t den) { return static_cast<int>((2 * num + (num >= 0 ? den : -den)) / (2 * den)); }

// The process-wide FreeType and fontconfig state. It is never destroyed:
// fonts may still be released by late threads while the process ends.
struct Engine {
  std::recursive_mutex mu;  // recursive: a font made under it may also be dropped under it
  FT_Library library = nullptr;
  bool registry_built = false;
  std::unordered_map<std::string, std::vector<FaceFile>> installed, game;
  std::map<std::pair<std::string, int>, FT_Face> faces;
  std::unordered_map<char32_t, std::optional<FaceFile>> char_fallback;
  std::map<std::tuple<std::string, int32_t, int32_t, bool, bool, bool>, std::weak_ptr<const FontFace>> instances;

  bool Ready();
  void BuildRegistry();
  void AddPattern(FcPattern* pattern, std::unordered_map<std::string, std::vector<FaceFile>>* map);
  std::optional<FaceFile> BestOf(const std::vector<FaceFile>& files, bool bold) const;
  const std::vector<FaceFile>* Family(const std::string& normalized) const;
  FT_Face OpenFace(const FaceFile& file);
  std::optional<FaceFile> FallbackFor(char32_t cp);
};

Engine& TheEngine() {
  static Engine& engine = *std::make_unique<Engine>().release();
  return engine;
}

bool Engine::Ready() {
  if (!library && FT_Init_FreeType(&library) != 0) {
    library = nullptr;
    return false;
  }
  if (!registry_built) BuildRegistry();
  return true;
}

void Engine::AddPattern(FcPattern* pattern, std::unordered_map<std::string, std::vector<FaceFile>>* map) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) return;
  FaceFile f;
  f.file = reinterpret_cast<const char*>(file);
  FcPatternGetInteger(pattern, FC_INDEX, 0, &f.index);
  FcPatternGetInteger(pattern, FC_WEIGHT, 0, &f.weight);
  FcPatternGetInteger(pattern, FC_SLANT, 0, &f.slant);
  FcChar8* family = nullptr;
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch) f.family = reinterpret_cast<const char*>(family);
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    std::vector<FaceFile>& list = (*map)[NormalizeFamilyName(reinterpret_cast<const char*>(family))];
    if (std::none_of(list.begin(), list.end(), [&](const FaceFile& g) { return SameFile(f, g); })) list.push_back(f);
  }
}

void Engine::BuildRegistry() {
  registry_built = true;
  if (!FcInit()) return;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr);
  if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
    for (int i = 0; i < set->nfont; ++i) AddPattern(set->fonts[i], &installed);
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
}

std::optional<FaceFile> Engine::BestOf(const std::vector<FaceFile>& files, bool bold) const {
  const int target = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
  const FaceFile* best = nullptr;
  auto rank = [&](const FaceFile& f) { return std::make_pair(f.slant != FC_SLANT_ROMAN, std::abs(f.weight - target)); };
  for (const FaceFile& f : files) {
    if (!best || rank(f) < rank(*best)) best = &f;
  }
  if (!best) return std::nullopt;
  return *best;
}

const std::vector<FaceFile>* Engine::Family(const std::string& normalized) const {
  if (auto it = game.find(normalized); it != game.end()) return &it->second;
  if (auto it = installed.find(normalized); it != installed.end()) return &it->second;
  return nullptr;
}

FT_Face Engine::OpenFace(const FaceFile& file) {
  auto key = std::make_pair(file.file, file.index);
  if (auto it = faces.find(key); it != faces.end()) return it->second;
  FT_Face face = nullptr;
  if (FT_New_Face(library, file.file.c_str(), file.index, &face) != 0) face = nullptr;
  if (face && FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    FT_Done_Face(face);
    face = nullptr;
  }
  faces[key] = face;  // a file that fails is not tried again
  return face;
}

std::optional<FaceFile> Engine::FallbackFor(char32_t cp) {
  if (auto it = char_fallback.find(cp); it != char_fallback.end()) return it->second;
  std::optional<FaceFile> found;
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, cp);
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  if (FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result)) {
    for (int i = 0; i < set->nfont && !found; ++i) {
      FcCharSet* has = nullptr;
      FcBool outline = FcTrue, colour = FcFalse;
      if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, cp)) continue;
      if (FcPatternGetBool(set->fonts[i], FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
      if (FcPatternGetBool(set->fonts[i], FC_COLOR, 0, &colour) == FcResultMatch && colour) continue;
      std::unordered_map<std::string, std::vector<FaceFile>> one;
      AddPattern(set->fonts[i], &one);
      if (!one.empty()) found = one.begin()->second.front();
    }
    FcFontSetDestroy(set);
  }
  FcCharSetDestroy(chars);
  FcPatternDestroy(pattern);
  char_fallback[cp] = found;
  return found;
}

bool GameFontFile(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ttf" || ext == ".ttc" || ext == ".otf" || ext == ".otc";
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// fontconfig 2.14 loses a few bytes while it parses its configuration (its
// frames carry no frame pointers, so only the library can be named here);
// the leak checker would otherwise fail every program that opens a font.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
#endif

std::string NormalizeFamilyName(std::string_view utf8) {
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp;
    if (!DecodeUtf8(utf8, &pos, &cp)) continue;
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp == ' ' || cp == 0x3000 || cp == '\t') continue;
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    AppendUtf8(cp, &out);
  }
  return out;
}

struct FontFace::Impl {
  struct Slot {
    FT_Face face = nullptr;
    FT_Size size = nullptr;
    bool synthetic_bold = false;
  };
  std::vector<Slot> chain;  // primary face first
  std::map<std::pair<std::string, int>, Slot> extra;  // per-character fallbacks
  bool bold = false, italic = false;
  int ppem = 0;
  // The last rendered glyph, so that a size query followed by the rendering
  // of the same character renders once.
  bool memo_valid = false;
  uint16_t memo_code = 0;
  std::vector<uint8_t> memo_coverage;
  OsGlyphMetrics memo_metrics;

  bool Activate(Slot* slot) const;
  bool Render(uint16_t code, std::vector<uint8_t>* coverage, OsGlyphMetrics* out);
};

bool FontFace::Impl::Activate(Slot* slot) const {
  if (!slot->size) {
    if (FT_New_Size(slot->face, &slot->size) != 0) {
      slot->size = nullptr;
      return false;
    }
    FT_Activate_Size(slot->size);
    FT_Error err;
    if (FT_IS_SCALABLE(slot->face)) {
      err = FT_Set_Pixel_Sizes(slot->face, 0, static_cast<FT_UInt>(ppem));
    } else {
      int best = 0;
      for (int i = 1; i < slot->face->num_fixed_sizes; ++i) {
        if (std::abs(slot->face->available_sizes[i].height - ppem) <
            std::abs(slot->face->available_sizes[best].height - ppem))
          best = i;
      }
      err = slot->face->num_fixed_sizes > 0 ? FT_Select_Size(slot->face, best) : 1;
    }
    if (err != 0) {
      FT_Done_Size(slot->size);
      slot->size = nullptr;
      return false;
    }
    return true;
  }
  return FT_Activate_Size(slot->size) == 0;
}

bool FontFace::Impl::Render(uint16_t code, std::vector<uint8_t>* coverage, OsGlyphMetrics* out) {
  memo_valid = false;
  Engine& engine = TheEngine();
  char32_t cp = Cp932ToUnicode(code);
  Slot* slot = nullptr;
  FT_UInt index = 0;
  if (cp != 0 || code == 0) {
    for (Slot& s : chain) {
      if ((index = FT_Get_Char_Index(s.face, cp)) != 0) {
        slot = &s;
        break;
      }
    }
    if (!slot && cp != 0) {
      if (std::optional<FaceFile> f = engine.FallbackFor(cp)) {
        if (FT_Face face = engine.OpenFace(*f); face && (index = FT_Get_Char_Index(face, cp)) != 0) {
          Slot& s = extra[{f->file, f->index}];
          if (!s.face) {
            s.face = face;
            s.synthetic_bold = bold && f->weight < FC_WEIGHT_DEMIBOLD;
          }
          slot = &s;
        }
      }
    }
  }
  Slot* const box = &chain.front();  // its missing-glyph box
  if (!slot) {
    slot = box;
    index = 0;
  }
  // A glyph the face cannot give (a colour-only font, a damaged outline)
  // becomes the box rather than a failure.
  FT_Pos extra_advance = 0;
  auto load = [&](Slot* s, FT_UInt i) {
    extra_advance = 0;
    if (!Activate(s)) return false;
    FT_Int32 flags = FT_LOAD_DEFAULT;
    if (FT_IS_SCALABLE(s->face)) flags |= FT_LOAD_NO_BITMAP;
    if (FT_Load_Glyph(s->face, i, flags) != 0) return false;
    FT_GlyphSlot g = s->face->glyph;
    if (g->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (s->synthetic_bold) {
        FT_Pos strength = std::max(1, RoundDiv(ppem, kEmPerBoldPixel)) * 64;
        FT_Outline_EmboldenXY(&g->outline, strength, 0);
        extra_advance = strength;
      }
      if (italic) {
        FT_Matrix shear = {0x10000, kItalicShear, 0, 0x10000};
        FT_Outline_Transform(&g->outline, &shear);
      }
    }
    if (g->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) != 0) return false;
    return g->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY || g->bitmap.pixel_mode == FT_PIXEL_MODE_MONO ||
           g->bitmap.width == 0 || g->bitmap.rows == 0;
  };
  if (!load(slot, index)) {
    if (slot == box && index == 0) return false;
    slot = box;
    if (!load(slot, 0)) return false;
  }
  FT_GlyphSlot glyph = slot->face->glyph;
  const FT_Bitmap& bitmap = glyph->bitmap;
  OsGlyphMetrics m;
  m.cell_inc_x = static_cast<int32_t>((glyph->advance.x + extra_advance + 32) >> 6);
  m.cell_inc_y = 0;
  const uint32_t width = bitmap.width, rows = bitmap.rows;
  if (width == 0 || rows == 0) {
    m.black_box_x = m.black_box_y = 1;
  } else {
    m.black_box_x = width;
    m.black_box_y = rows;
    m.origin_x = glyph->bitmap_left;
    m.origin_y = glyph->bitmap_top;
  }
  const size_t pitch = (m.black_box_x + 3) & ~3u;
  const size_t used = pitch * m.black_box_y;
  memo_coverage.assign(used, 0);
  for (uint32_t y = 0; y < rows && width > 0; ++y) {
    const uint8_t* src = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
    uint8_t* dst = memo_coverage.data() + y * pitch;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      const int grays = std::max(2, static_cast<int>(bitmap.num_grays)) - 1;
      for (uint32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>((src[x] * 64 + grays / 2) / grays);
    } else {
      for (uint32_t x = 0; x < width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7)) & 1) ? 64 : 0;
    }
  }
  memo_valid = true;
  memo_code = code;
  memo_metrics = m;
  *out = m;
  if (coverage) {
    if (coverage->size() < std::max(used, kCoverageBufferSize)) coverage->resize(std::max(used, kCoverageBufferSize));
    std::copy(memo_coverage.begin(), memo_coverage.end(), coverage->begin());
  }
  return true;
}

FaceSource FindFaceSource(std::string_view face) {
  Engine& engine = TheEngine();
  std::lock_guard<std::recursive_mutex> lock(engine.mu);
  if (!engine.Ready()) return FaceSource::kUnavailable;
  const std::string wanted = NormalizeFamilyName(Cp932ToUtf8(face));
  if (engine.Family(wanted)) return FaceSource::kInstalled;
  for (const WindowsFace& w : WindowsFaces()) {
    for (const char* name : w.names) {
      if (NormalizeFamilyName(name) != wanted) continue;
      // Known, and drawn well only when one of its stand-ins is installed.
      for (const char* f : w.families) {
        if (engine.Family(NormalizeFamilyName(f))) return FaceSource::kWindowsStandIn;
      }
      return FaceSource::kUnknown;
    }
  }
  return FaceSource::kUnknown;
}

int RegisterGameFontFolder(const std::string& folder) { return RegisterGameFonts(folder); }

std::shared_ptr<const FontFace> FontFace::Open(std::string_view face, int32_t height, int32_t weight, bool italic,
                                               bool underline, bool strike_out) {
  if (face.empty() || height > kMaxFontHeight || height < -kMaxFontHeight) return nullptr;
  const bool bold = weight >= kBoldWeight;
  const int32_t reported_weight = weight <= 0 ? kNormalWeight : std::min(weight, 1000);
  Engine& engine = TheEngine();
  std::lock_guard<std::recursive_mutex> lock(engine.mu);
  if (!engine.Ready()) return nullptr;
  auto key = std::make_tuple(std::string(face), height, reported_weight, italic, underline, strike_out);
  if (auto it = engine.instances.find(key); it != engine.instances.end()) {
    if (std::shared_ptr<const FontFace> shared = it->second.lock()) return shared;
  }

  // The chain of faces, primary first.
  std::string wanted = NormalizeFamilyName(Cp932ToUtf8(face));
  std::vector<std::string> families;
  std::optional<CellMetrics> cell;
  if (engine.Family(wanted)) {
    families.push_back(wanted);
  } else {
    const WindowsFace* entry = &WindowsFaces()[kUnknownFaceEntry];
    for (const WindowsFace& w : WindowsFaces()) {
      for (const char* name : w.names) {
        if (NormalizeFamilyName(name) == wanted) entry = &w;
      }
    }
    for (const char* f : entry->families) families.push_back(NormalizeFamilyName(f));
    cell = entry->cell;
  }
  for (const char* f : kCommonTail) families.push_back(NormalizeFamilyName(f));

  auto font = std::make_shared<FontFace>(Token{});
  font->impl_ = std::make_unique<Impl>();
  Impl& impl = *font->impl_;
  impl.bold = bold;
  impl.italic = italic;
  std::vector<FaceFile> files;
  for (const std::string& family : families) {
    const std::vector<FaceFile>* list = engine.Family(family);
    if (!list) continue;
    std::optional<FaceFile> best = engine.BestOf(*list, bold);
    if (!best || std::any_of(files.begin(), files.end(), [&](const FaceFile& f) { return SameFile(f, *best); })) continue;
    if (FT_Face ft = engine.OpenFace(*best)) {
      files.push_back(*best);
      impl.chain.push_back({ft, nullptr, bold && best->weight < FC_WEIGHT_DEMIBOLD});
    }
  }
  if (impl.chain.empty()) {
    // Nothing of the table is installed: whatever fontconfig offers for Japanese.
    if (std::optional<FaceFile> any = engine.FallbackFor(0x3042)) {
      if (FT_Face ft = engine.OpenFace(*any)) {
        files.push_back(*any);
        impl.chain.push_back({ft, nullptr, bold && any->weight < FC_WEIGHT_DEMIBOLD});
        cell.reset();
      }
    }
  }
  if (impl.chain.empty()) return nullptr;

  FT_Face primary = impl.chain.front().face;
  if (!cell) {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(primary, FT_SFNT_OS2));
    CellMetrics own = {primary->units_per_EM, 0, 0};
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
      own.ascent = os2->usWinAscent;
      own.descent = os2->usWinDescent;
    } else if (primary->ascender - primary->descender > 0) {
      own.ascent = primary->ascender;
      own.descent = -primary->descender;
    }
    if (own.units_per_em == 0 || own.ascent + own.descent <= 0) own = {1000, 800, 200};
    cell = own;
  }
  const int cell_units = cell->ascent + cell->descent;
  TextMetrics& tm = font->metrics_;
  if (height == 0) height = kDefaultCellHeight;
  if (height > 0) {
    impl.ppem = std::max(1, RoundDiv(static_cast<int64_t>(height) * cell->units_per_em, cell_units));
    tm.height = height;
    tm.ascent = RoundDiv(static_cast<int64_t>(height) * cell->ascent, cell_units);
  } else {
    impl.ppem = -height;
    tm.height = std::max(1, RoundDiv(static_cast<int64_t>(impl.ppem) * cell_units, cell->units_per_em));
    tm.ascent = RoundDiv(static_cast<int64_t>(impl.ppem) * cell->ascent, cell->units_per_em);
  }
  tm.descent = tm.height - tm.ascent;
  tm.internal_leading = std::max(0, tm.height - impl.ppem);
  tm.external_leading = 0;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(primary, FT_SFNT_OS2));
  const int upem = std::max<int>(1, primary->units_per_EM);
  tm.average_char_width = os2 && os2->xAvgCharWidth > 0 ? RoundDiv(static_cast<int64_t>(os2->xAvgCharWidth) * impl.ppem, upem)
                                                         : (impl.ppem + 1) / 2;
  tm.max_char_width = RoundDiv(static_cast<int64_t>(primary->max_advance_width) * impl.ppem, upem);
  tm.weight = reported_weight;
  tm.italic = italic;
  tm.underlined = underline;
  tm.struck_out = strike_out;
  font->family_ = files.front().family;
  font->file_ = files.front().file;
  if (engine.instances.size() >= kInstancePruneSize) {
    std::erase_if(engine.instances, [](const auto& entry) { return entry.second.expired(); });
  }
  engine.instances[key] = font;
  return font;
}

FontFace::FontFace(Token) {}

FontFace::~FontFace() {
  if (!impl_) return;
  std::lock_guard<std::recursive_mutex> lock(TheEngine().mu);
  for (Impl::Slot& s : impl_->chain) {
    if (s.size) FT_Done_Size(s.size);
  }
  for (auto& [key, s] : impl_->extra) {
    if (s.size) FT_Done_Size(s.size);
  }
}

bool FontFace::synthetic_bold() const { return impl_->chain.front().synthetic_bold; }

bool FontFace::RenderGlyph(uint16_t code, std::vector<uint8_t>* coverage, OsGlyphMetrics* metrics) const {
  std::lock_guard<std::recursive_mutex> lock(TheEngine().mu);
  Impl& impl = *impl_;
  if (impl.memo_valid && impl.memo_code == code) {
    *metrics = impl.memo_metrics;
    if (coverage) {
      size_t used = impl.memo_coverage.size();
      if (coverage->size() < std::max(used, kCoverageBufferSize)) coverage->resize(std::max(used, kCoverageBufferSize));
      std::copy(impl.memo_coverage.begin(), impl.memo_coverage.end(), coverage->begin());
    }
    return true;
  }
  return impl.Render(code, coverage, metrics);
}

int RegisterGameFonts(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  auto scan = [&](const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && GameFontFile(it->path())) files.push_back(it->path());
    }
  };
  std::error_code ec;
  scan(folder);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((name == "font" || name == "fonts") && it->is_directory(ec)) scan(it->path());
  }
  std::sort(files.begin(), files.end());
  Engine& engine = TheEngine();
  std::lock_guard<std::recursive_mutex> lock(engine.mu);
  if (!engine.Ready()) return 0;
  int added = 0;
  for (const fs::path& file : files) {
    FcFontSet* set = FcFontSetCreate();
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()), -1, nullptr, nullptr, set);
    for (int i = 0; i < set->nfont; ++i) {
      engine.AddPattern(set->fonts[i], &engine.game);
      ++added;
    }
    FcFontSetDestroy(set);
  }
  // Fonts opened before may now map differently.
  engine.instances.clear();
  return added;
}

}  // namespace vm
