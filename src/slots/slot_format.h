// The contents of a save slot's files as bytes: the frames content with one
// fixed-size record per scene object, the backlog content, the completeness
// marker, and the checks every reader makes before it trusts a byte. Pure
// data: nothing here touches the scene or the disk, so the readers can be
// fed anything (the fuzz targets do).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr uint32_t kSlotContentTag = 0xF1FC5FC3u;
inline constexpr size_t kSlotContentHeader = 12;  // magic, tag, size
inline constexpr size_t kFrameRecordSize = 102400;
inline constexpr size_t kFramesHeaderSize = 16;
inline constexpr size_t kBacklogHeaderSize = 20;
// A text of a record (command, file, name, parent, alias) is at most this
// long; the scene's own fields are shorter still.
inline constexpr size_t kRecordTextMax = 1023;

// The object kinds as the records tag them.
enum class SavedKind : uint32_t {
  kPlain = 0,  // a name object, a choice, a font holder
  kPicture = 1,
  kWindow = 2,
  kMask = 3,
  kScrollbar = 4,
  kCamera = 5,
  kProcess = 6,
  kText = 7,
  kSound = 8,
  kMovie = 9,
};
inline constexpr uint32_t kSavedKindCount = 10;

// The object's 32-bit property fields, in record order.
enum SavedField : int {
  kFieldLocked = 0,
  kFieldDisused,
  kFieldChoiceValue,
  kFieldFocusState,
  kFieldButtonFlags,
  kFieldPriority,
  kFieldSerial,
  kFieldFocusKey,
  kFieldFocusUpKey,
  kFieldFocusDownKey,
  kFieldFocusLeftKey,
  kFieldFocusRightKey,
  kFieldSavedWord,
  kFieldCascade,
  kFieldValid,
  kFieldDirtyTopShrink,
  kFieldDirtyBottomShrink,
  kFieldOriginX,
  kFieldOriginY,
  kFieldOriginZ,
  kFieldX,
  kFieldY,
  kFieldZ,
  kFieldRequestHandler,
  kFieldMaskApply,
  kFieldCompose,
  kFieldEffectSlot,
  kFieldDrawnOnce,
  kFieldCount
};

// The drawing transform of a picture: the surface's mode, place and alpha
// and the geometry's corners, size, picture points, angles, scale and
// reference point.
struct SavedTransform {
  uint32_t mode = 0;
  int32_t x = 0, y = 0, alpha = 255;
  int32_t corner_count = 4;
  double corners[4][3] = {};
  int32_t width = 0, height = 0;
  int16_t tex_u[4] = {}, tex_v[4] = {};
  double depth = 1000.0;
  int32_t angle_x = 0, angle_y = 0, angle_z = 0;
  int32_t scale_x = 1000, scale_y = 1000, scale_z = 0;
  double ref_x = 0, ref_y = 0;
};

// A window's drawing area.
struct SavedClip {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// One running animation with its clock and its path.
struct SavedAnimation {
  int32_t kind = 0;  // AnimationKind
  int32_t clock_running = 0, restored = 0;
  uint32_t clock = 0;
  int32_t multiplier = 1;
  int32_t start[3] = {}, target[3] = {};
  int32_t steps = 0, time = 0;
  std::vector<int32_t> easing[3];
  std::string easing_name;
  std::vector<int32_t> path;
  std::string path_text;
  int32_t sign = 1;
  uint32_t last_flip = 0;
  int32_t shown_dx = 0, shown_dy = 0;
  int32_t hold = 0;
};

// A DrawTransition's rule and blend state (its clock is the animation of
// kind 5): the rule picture's file, where and how large the rule map lies,
// and the alpha table of its last step.
struct SavedTransition {
  std::string rule_file;  // empty: no rule
  int32_t rule_left = 0, rule_top = 0, rule_width = 0, rule_height = 0;
  std::array<uint8_t, 256> table{};
};
// A rule file of a record: a game file named by a relative path that
// stays inside the game folder.
bool RuleFileSafe(std::string_view file);

struct SavedTrail {
  int32_t on = 0, count = 0, strength = 0, lag = 0;
};

struct SavedCamera {
  int32_t x = 0, y = 0, z = 0, angle_x = 0, angle_y = 0, angle_z = 0;
  int32_t initial_x = 0, initial_y = 0, initial_z = 0;
};

// A sound object's stream: its state, volume, pan, frequency, play count
// and position (bytes of the data delivered).
struct SavedSound {
  int32_t state = 0, volume = 0, pan = 0, frequency = 0, play_count = 0;
  uint64_t position = 0;
};

// A movie object's stream: its play state (the movie's own codes), the
// loop and alpha-mask switches it was made with, and where it stands (ms).
struct SavedMovie {
  int32_t state = 0, loop = 0, alpha = 0;
  uint64_t position = 0;
};

// A picture the object made at run time, stored beside the slot.
struct SavedPicture {
  std::string reference;  // "images/" + file name
  int32_t width = 0, height = 0;
};

// A shade or tone filter in force on the object's picture: its codes and
// the picture as it was before the first filter (a removal puts it back).
struct SavedFilter {
  int32_t shade_code = 0, tone_code = 0;
  std::optional<SavedPicture> unfiltered;
};

// The rest of the default font a text window was laid out with (its face
// is the reveal part's): the load lays the text out with it again.
struct SavedFont {
  int32_t size = 0, weight = 0;
  uint32_t fill = 0, outline = 0;
  int32_t directions = 0;
};

// The default font (SetFont) a slot keeps: it lies behind the script
// state's records, in the zeros that block reserves, so that a slot saved
// before it was kept (all zeros there) reads as "none".
struct SavedDefaultFont {
  std::string face;
  SavedFont font;
};
std::vector<uint8_t> EncodeDefaultFontPart(const SavedDefaultFont& font);
// From the bytes behind the script state's records: none for zeros (or
// nothing); false (with the reason) when the part is there but damaged.
bool DecodeDefaultFontPart(const uint8_t* data, size_t size, std::optional<SavedDefaultFont>* font, std::string* why);

// A <VALUE> of a text window's layout and what it showed (none: nothing).
struct SavedValue {
  std::string name;
  std::optional<std::string> text;
};
inline constexpr uint32_t kMaxSavedValues = 512;

// A text window's reveal: how far it went and the marks where it stands.
struct SavedText {
  int32_t cell_count = 0;
  int32_t next = 0, shown_since_wait = 0, page_start = -1;
  int32_t switches = 0;  // kTextShowRest | kTextRevealAll | ...
  int32_t icon_x = 0, icon_y = 0;
  int32_t pause_ms = 0, click_wait = 0;
  std::string font_face;  // the working font's face
};
enum : int32_t {
  kTextShowRest = 1,
  kTextRevealAll = 2,
  kTextToBacklog = 4,
  kTextIcons = 8,
  kTextVoiceCurrent = 16,
  kTextVoiceSpent = 32,
  kTextStatementsSpent = 64,
};

inline constexpr int kSavedSlotCount = 10;

struct FrameRecord {
  SavedKind kind = SavedKind::kPlain;
  uint32_t identity = 0;
  // The texts, each stored followed by four zero bytes.
  std::optional<SavedText> text;
  std::string command, file, name, parent, alias;
  // The index of the owning process among the saved processes.
  int32_t process_index = 0;
  std::array<int32_t, kFieldCount> fields{};
  std::optional<SavedClip> clip;
  std::optional<SavedTransform> transform;
  std::optional<uint32_t> source;  // identity of the object whose picture it shows
  std::optional<SavedPicture> drawn;
  std::optional<SavedPicture> second;
  std::vector<SavedAnimation> animations;
  SavedTrail trail;
  std::optional<SavedCamera> camera;
  std::optional<int32_t> scrollbar_index;
  std::optional<SavedSound> sound;
  std::optional<SavedMovie> movie;
  std::optional<SavedFilter> filter;
  std::optional<SavedFont> text_font;
  std::vector<SavedValue> text_values;
  // The DrawEffect that started the object's effect (its Create command did
  // not): name, time, from, to and easing, to start it again.
  struct DrawnEffect {
    std::string name;
    int32_t time = 0, from = 0, to = 0;
    std::optional<std::string> easing;
  };
  std::optional<DrawnEffect> drawn_effect;
  std::optional<SavedTransition> transition;
  // The voice a text window started that still played: its voice mark and
  // where it stood (bytes of its data).
  struct TextVoice {
    int32_t index = 0;
    uint64_t position = 0;
  };
  std::optional<TextVoice> text_voice;
  // What a picture made from a source object (CreateTexture,
  // CreateAnimation) showed, when its command cannot be trusted to find it
  // again by the source's name: nothing (the source was deleted), the
  // picture of the saved object `source` names, or its own pixels stored
  // in "images/". The load hands it to the command in place of the source.
  enum class Shown : int32_t { kNothing = 1, kSourceObject = 2, kStored = 3 };
  struct ShownPicture {
    Shown how = Shown::kNothing;
    std::optional<SavedPicture> picture;  // kStored
  };
  std::optional<ShownPicture> shown;
  std::array<int32_t, kSavedSlotCount> slots{};  // routine codes, 0 for none
  // The effect part as the effects write it (flag, name, the effect's own
  // record); the codec carries it whole.
  std::vector<uint8_t> effect;
};

// The record as its 102 400 bytes; none (with the reason) when it would
// not fit or a text is too long.
std::optional<std::vector<uint8_t>> EncodeFrameRecord(const FrameRecord& record, std::string* why);
// Reads one record of exactly kFrameRecordSize bytes; false (with the
// reason) on anything it cannot trust. The texts are checked as well: the
// command must be a Create or Load command, picture references must stay
// inside "images/".
bool DecodeFrameRecord(const uint8_t* data, size_t size, FrameRecord* record, std::string* why);

// The frames content: header and the records (each already encoded).
std::vector<uint8_t> BuildFramesContent(const std::vector<std::vector<uint8_t>>& records);
// Every record of a frames content; false on any damage.
bool ParseFramesContent(const uint8_t* data, size_t size, std::vector<FrameRecord>* records, std::string* why);

// The backlog content: "VMSB", the column count, the line count and the
// 16-bit units of the stored text.
std::vector<uint8_t> BuildBacklogContent(int32_t columns, int32_t lines, const std::vector<uint16_t>& text);
struct SavedBacklog {
  int32_t columns = 0, lines = 0;
  std::vector<uint16_t> text;
};
bool ParseBacklogContent(const uint8_t* data, size_t size, SavedBacklog* backlog, std::string* why);

// The header every content starts with: a magic whose first byte is not
// zero, the tag, and a size that the data holds.
bool CheckContentHeader(const uint8_t* data, size_t size, const char (&magic)[5], std::string* why);

// A picture reference of a record: "images/" and a plain file name of
// digits and '_' ending in ".vmf", nothing that could reach another folder.
bool ImageReferenceSafe(std::string_view reference);
// The command text of a record starts with the name of a Create or Load
// command and nothing else may be run from a save.
bool CommandTextRunnable(std::string_view command);

// The completeness marker staged last in a slot save: the size and CRC-32
// of each member file as it lies on disk. A slot whose members do not
// match its marker was left half-replaced by a crash and is not trusted.
struct SlotMarkerEntry {
  std::string name;
  uint64_t size = 0;
  uint32_t crc = 0;
};
std::vector<uint8_t> BuildSlotMarker(const std::vector<SlotMarkerEntry>& entries);
bool ParseSlotMarker(const uint8_t* data, size_t size, std::vector<SlotMarkerEntry>* entries);
uint32_t SlotCrc(const uint8_t* data, size_t size);

}  // namespace vm
