// Encoding and bounds-checked decoding of the slot contents.
#include "slots/slot_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/byte_stream.h"
#include "core/little_endian.h"
#include "res/disk_path.h"
#include "script/dispatch.h"

namespace vm {
namespace {

// Turns objects, the backlog, the default font and the slot's marker into bytes and back, keeping
// no state between calls. The frames, backlog and marker contents open with a four-letter magic, a
// common tag and their total size, which CheckContentHeader tests before a parser uses a count.
// EncodeFrameRecord makes one block of fixed size for an object and BuildFramesContent joins the
// blocks; ParseFramesContent cuts them apart and hands them to DecodeFrameRecord. Values carry no
// names in the bytes, so a reader must take them in exactly the order its writer put them.
// Decoders also check ranges and texts, and report damage through Fail.
constexpr char kFramesMagic[5] = "VMSF";
constexpr char kBacklogMagic[5] = "VMSB";
constexpr char kMarkerMagic[5] = "VMSC";
// Longest path and easing tables a record may carry: far beyond what a
// script can make, small enough that a hostile count cannot ask for much.
constexpr uint32_t kMaxVectorItems = 20000;
// A record with six animations is accepted and one with seven refused, before the list is resized
// to the count.
constexpr uint32_t kMaxAnimations = 6;
constexpr uint32_t kMaxMarkerEntries = 64;
constexpr int32_t kMaxRuleSide = 32767;
// Limits the area separately from the sides: 8192 by 2048 is exactly 16777216 pixels and passes,
// 8193 by 2048 is refused although both sides are below kMaxRuleSide.
constexpr int64_t kMaxRulePixels = int64_t{1} << 24;
// Holds on both sides of zero for the rule's left and top. The decoder widens the value to 64 bits
// before taking its absolute value, because the lowest 32-bit integer has no positive counterpart
// in 32 bits.
constexpr int64_t kMaxRulePlace = int64_t{1} << 24;

// The record's own shapes over the shared byte format: texts of at most
// kRecordTextMax bytes, and counted lists of 32-bit values.
class Writer : public ByteWriter {
 public:
  // Puts the count in front of the values, so an empty list still takes its four count bytes and
  // Reader::Vector knows where the next field begins.
  void Vector(const std::vector<int32_t>& v) {
    U32(static_cast<uint32_t>(v.size()));
    for (int32_t x : v) I32(x);
  }
};

// Adds the record's limits to the shared reader. The using line for Text is needed because the
// overload declared here would otherwise hide the base class's own.
class Reader : public ByteReader {
 public:
  using ByteReader::ByteReader;
  using ByteReader::Text;
  // Refuses a text longer than kRecordTextMax and copies an accepted one into the caller's string,
  // which then no longer depends on the bytes being read. On failure the caller's string is left
  // as it was.
  bool Text(std::string* text) {
    std::string_view view;
    if (!ByteReader::Text(&view, kRecordTextMax)) return false;
    text->assign(view);
    return true;
  }
  // The count is checked against the bytes that remain before anything is allocated. Dividing the
  // remainder, instead of multiplying the count, cannot overflow: with 10 bytes left, 10 / 4 is 2,
  // so a count of 3 is refused. After that check the values are known to fit, which is why the
  // results of the single reads are not looked at.
  bool Vector(std::vector<int32_t>* v) {
    uint32_t n;
    if (!U32(&n) || n > kMaxVectorItems || left() / 4 < n) return false;
    v->resize(n);
    for (int32_t& x : *v) I32(&x);
    return true;
  }
};

// Always returns false, so a check can store its reason and leave in one statement. A null why is
// allowed; ParseSlotMarker uses that, as it reports no reason.
bool Fail(std::string* why, const std::string& what) {
  if (why) *why = what;
  return false;
}

// Writes every corner whatever corner_count says, so this part has the same length for three and
// for four corners. ReadTransform must change together with it.
void WriteTransform(Writer& w, const SavedTransform& t) {
  w.U32(t.mode);
  w.I32(t.x);
  w.I32(t.y);
  w.I32(t.alpha);
  w.I32(t.corner_count);
  for (auto& c : t.corners)
    for (double d : c) w.F64(d);
  w.I32(t.width);
  w.I32(t.height);
  for (int16_t v : t.tex_u) w.I16(v);
  for (int16_t v : t.tex_v) w.I16(v);
  w.F64(t.depth);
  w.I32(t.angle_x);
  w.I32(t.angle_y);
  w.I32(t.angle_z);
  w.I32(t.scale_x);
  w.I32(t.scale_y);
  w.I32(t.scale_z);
  w.F64(t.ref_x);
  w.F64(t.ref_y);
}

// Each read hangs on ok, so nothing more is read after the first failure, and the range checks at
// the end look only at values that were really read. A corner count other than 3 or 4, an alpha
// outside 0 to 255 or a negative size makes the whole transform fail.
bool ReadTransform(Reader& r, SavedTransform* t) {
  bool ok = r.U32(&t->mode) && r.I32(&t->x) && r.I32(&t->y) && r.I32(&t->alpha) && r.I32(&t->corner_count);
  for (auto& c : t->corners)
    for (double& d : c) ok = ok && r.F64(&d);
  ok = ok && r.I32(&t->width) && r.I32(&t->height);
  for (int16_t& v : t->tex_u) ok = ok && r.I16(&v);
  for (int16_t& v : t->tex_v) ok = ok && r.I16(&v);
  ok = ok && r.F64(&t->depth) && r.I32(&t->angle_x) && r.I32(&t->angle_y) && r.I32(&t->angle_z) &&
       r.I32(&t->scale_x) && r.I32(&t->scale_y) && r.I32(&t->scale_z) && r.F64(&t->ref_x) && r.F64(&t->ref_y);
  return ok && (t->corner_count == 3 || t->corner_count == 4) && t->alpha >= 0 && t->alpha <= 255 &&
         t->width >= 0 && t->height >= 0;
}

// The easing lists, the path and the two texts vary in length, so the fields behind them have no
// fixed offset and can be found only by reading from the start, as ReadAnimation does.
void WriteAnimation(Writer& w, const SavedAnimation& a) {
  w.I32(a.kind);
  w.I32(a.clock_running);
  w.I32(a.restored);
  w.U32(a.clock);
  w.I32(a.multiplier);
  for (int32_t v : a.start) w.I32(v);
  for (int32_t v : a.target) w.I32(v);
  w.I32(a.steps);
  w.I32(a.time);
  for (const auto& e : a.easing) w.Vector(e);
  w.Text(a.easing_name);
  w.Vector(a.path);
  w.Text(a.path_text);
  w.I32(a.sign);
  w.U32(a.last_flip);
  w.I32(a.shown_dx);
  w.I32(a.shown_dy);
  w.I32(a.hold);
}

// Besides the limits of Reader::Vector, the easing name may have at most 15 bytes and the path
// must consist of whole groups of three values: 6 values pass, 7 do not. The kind must be 0 to 5,
// so a new kind needs this limit raised or its records will not load.
bool ReadAnimation(Reader& r, SavedAnimation* a) {
  bool ok = r.I32(&a->kind) && r.I32(&a->clock_running) && r.I32(&a->restored) && r.U32(&a->clock) &&
            r.I32(&a->multiplier);
  for (int32_t& v : a->start) ok = ok && r.I32(&v);
  for (int32_t& v : a->target) ok = ok && r.I32(&v);
  ok = ok && r.I32(&a->steps) && r.I32(&a->time);
  for (auto& e : a->easing) ok = ok && r.Vector(&e);
  ok = ok && r.Text(&a->easing_name) && a->easing_name.size() < 16 && r.Vector(&a->path) && r.Text(&a->path_text) &&
       r.I32(&a->sign) && r.U32(&a->last_flip) && r.I32(&a->shown_dx) && r.I32(&a->shown_dy) && r.I32(&a->hold);
  // Fade, move, zoom, rotate, shake and transition.
  return ok && a->kind >= 0 && a->kind < 6 && a->path.size() % 3 == 0;
}

// Negative sizes are valid down to -4096. Fill and outline must fit in 24 bits: 0xFFFFFF passes,
// 0x1000000 does not. Both the object's own font and the default font go through these limits when
// read.
bool FontFieldsValid(const SavedFont& f) {
  return f.size >= -4096 && f.size <= 4096 && f.weight >= 0 && f.weight <= 1000 && f.fill <= 0xFFFFFF &&
         f.outline <= 0xFFFFFF && f.directions >= 0 && f.directions <= 0xFFFF;
}

// Holds only the numeric fields. The default font's face is written by EncodeDefaultFontPart in
// front of them, while an object's text_font part has no face.
void WriteFontFields(Writer& w, const SavedFont& f) {
  w.I32(f.size);
  w.I32(f.weight);
  w.U32(f.fill);
  w.U32(f.outline);
  w.I32(f.directions);
}

bool ReadFontFields(Reader& r, SavedFont* f) {
  return r.I32(&f->size) && r.I32(&f->weight) && r.U32(&f->fill) && r.U32(&f->outline) && r.I32(&f->directions) &&
         FontFieldsValid(*f);
}

// An absent picture is a single zero flag. A present one has a second number after its flag, fixed
// at 1, which ReadPictureRef insists on.
void WritePictureRef(Writer& w, const std::optional<SavedPicture>& p) {
  w.U32(p ? 1 : 0);
  if (!p) return;
  w.U32(1);  // generated at run time
  w.Text(p->reference);
  w.I32(p->width);
  w.I32(p->height);
}

// Builds the picture in a local and moves it out only after all checks, so a damaged part never
// leaves a half-filled picture behind. A zero flag succeeds without touching *p, so the caller has
// to pass an empty optional if absence is to be seen as absence.
bool ReadPictureRef(Reader& r, std::optional<SavedPicture>* p, std::string* why) {
  uint32_t flag;
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a picture flag is damaged");
  if (!flag) return true;
  uint32_t generated;
  SavedPicture picture;
  if (!r.U32(&generated) || generated != 1 || !r.Text(&picture.reference) || !r.I32(&picture.width) ||
      !r.I32(&picture.height))
    return Fail(why, "a picture part is damaged");
  if (!ImageReferenceSafe(picture.reference))
    return Fail(why, "a picture reference points outside the save's images folder");
  *p = std::move(picture);
  return true;
}

// A member the marker names is opened in the slot's folder: a plain file
// name, nothing that climbs out of it.
bool MarkerNameSafe(std::string_view name) {
  // A name of 64 bytes still passes. The colon is refused along with both slashes because on
  // Windows it can follow a drive letter, which would lead away from the slot's folder without any
  // slash.
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

// Accepts only digits and underscores between the prefix and the suffix, so dots and further
// slashes cannot occur there. "images/12_0003.vmf" leaves "12_0003" and passes; "images/../1.vmf"
// leaves "../1" and fails. The fixed parts take 7 + 4 = 11 bytes, so a reference needs at least
// 12, which also keeps the two parts from overlapping in a short text.
bool ImageReferenceSafe(std::string_view reference) {
  constexpr std::string_view kPrefix = "images/";
  constexpr std::string_view kSuffix = ".vmf";
  if (reference.size() <= kPrefix.size() + kSuffix.size() || reference.size() > 64) return false;
  if (reference.substr(0, kPrefix.size()) != kPrefix) return false;
  if (reference.substr(reference.size() - kSuffix.size()) != kSuffix) return false;
  const std::string_view name = reference.substr(kPrefix.size(), reference.size() - kPrefix.size() - kSuffix.size());
  for (char c : name)
    if (!((c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool RuleFileSafe(std::string_view file) { return SavedGameNameSafe(file); }

// Decides whether a command text read from a record may be kept. It works as a list of refusals: a
// text must get past every check below, and the order matters where a later check uses the matched
// command.
bool CommandTextRunnable(std::string_view command) {
  if (command.empty() || command.size() > kRecordTextMax) return false;
  // MatchCommand takes a C string and would stop at an embedded zero, while the checks below look
  // at the whole text. Refusing the zero keeps both looking at the same command.
  if (command.find('\0') != std::string_view::npos) return false;
  // A string_view need not end in a zero, so the text is copied before c_str() is handed to
  // MatchCommand.
  const std::string text(command);
  const CommandInfo* info = MatchCommand(text.c_str());
  if (!info || !info->name) return false;
  const std::string_view name(info->name, info->length);
  if (name.substr(0, 6) != "Create" && name.substr(0, 4) != "Load") return false;
  // Only a command that makes an object (and keeps its text in it) made a
  // record; Load would start another slot's load and LoadVMT makes nothing.
  if ((info->flags & kRebuilds) == 0) return false;
  // The name as written, then its argument list: nothing else may lead.
  if (text.size() <= info->length || text.compare(0, info->length, name) != 0 || text[info->length] != '(')
    return false;
  // A shared save must not make the engine open files outside the game
  // folder: no argument climbs out of it or names a place of its own.
  if (text.find("../") != std::string::npos || text.find("..\\") != std::string::npos || text.find("file:") != std::string::npos ||
      text.find(":\\") != std::string::npos || text.find(":/") != std::string::npos)
    return false;
  // Looks for a slash or backslash directly behind an opening bracket, a comma or a quote, which
  // is where an argument starts. So ("/a") is refused and ("a/b") is not, as its slash follows a
  // letter. The loop starts at the bracket behind the name and stops one short of the end because
  // it reads text[i + 1].
  for (size_t i = info->length; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if ((c == '(' || c == ',' || c == '"') && (text[i + 1] == '/' || text[i + 1] == '\\')) return false;
  }
  return true;
}

// Lays the object out in the order DecodeFrameRecord reads it and returns a block of exactly
// kFrameRecordSize bytes, or nothing with the reason in why. Optional parts are a 0 or 1 flag
// followed by their fields only when it is 1. A new part belongs at the end, so that the parts
// before it keep their places.
std::optional<std::vector<uint8_t>> EncodeFrameRecord(const FrameRecord& record, std::string* why) {
  for (const std::string* t : {&record.command, &record.file, &record.name, &record.parent, &record.alias}) {
    if (t->size() > kRecordTextMax || t->find('\0') != std::string::npos) {
      Fail(why, "a text of the object is too long to save");
      return std::nullopt;
    }
  }
  if (record.text_values.size() > kMaxSavedValues) {
    Fail(why, "the object's text shows more values than a record holds");
    return std::nullopt;
  }
  for (const SavedValue& v : record.text_values) {
    // A value without a text puts its name into the list twice, which spares a null check and only
    // repeats the same test.
    for (const std::string* t : {&v.name, v.text ? &*v.text : &v.name}) {
      if (t->size() > kRecordTextMax || t->find('\0') != std::string::npos) {
        Fail(why, "a value the object's text shows is too long to save");
        return std::nullopt;
      }
    }
  }
  Writer w;
  w.U32(static_cast<uint32_t>(record.kind));
  w.U32(record.identity);
  w.U32(record.text ? 1 : 0);
  if (record.text) {
    const SavedText& t = *record.text;
    for (int32_t v : {t.cell_count, t.next, t.shown_since_wait, t.page_start, t.switches, t.icon_x, t.icon_y,
                      t.pause_ms, t.click_wait})
      w.I32(v);
    w.Text(t.font_face);
  }
  w.Text(record.command);
  w.Text(record.file);
  w.Text(record.name);
  w.Text(record.parent);
  w.Text(record.alias);
  // The identity is written a second time, behind the texts of varying length. The decoder
  // compares the two, so texts read with wrong lengths are likely to show up here as a mismatch.
  w.U32(record.identity);
  w.I32(record.process_index);
  for (int32_t f : record.fields) w.I32(f);
  w.U32(record.clip ? 1 : 0);
  if (record.clip) {
    w.I32(record.clip->x);
    w.I32(record.clip->y);
    w.I32(record.clip->width);
    w.I32(record.clip->height);
  }
  w.U32(record.transform ? 1 : 0);
  if (record.transform) WriteTransform(w, *record.transform);
  w.U32(record.source ? 1 : 0);
  if (record.source) w.U32(*record.source);
  WritePictureRef(w, record.drawn);
  WritePictureRef(w, record.second);
  w.U32(0);  // text layout
  w.U32(static_cast<uint32_t>(record.animations.size()));
  for (const SavedAnimation& a : record.animations) WriteAnimation(w, a);
  // The kind's own tail.
  w.I32(record.trail.on);
  w.I32(record.trail.count);
  w.I32(record.trail.strength);
  w.I32(record.trail.lag);
  w.U32(record.camera ? 1 : 0);
  if (record.camera) {
    const SavedCamera& c = *record.camera;
    for (int32_t v : {c.x, c.y, c.z, c.angle_x, c.angle_y, c.angle_z, c.initial_x, c.initial_y, c.initial_z})
      w.I32(v);
  }
  w.U32(record.scrollbar_index ? 1 : 0);
  if (record.scrollbar_index) w.I32(*record.scrollbar_index);
  w.U32(record.sound ? 1 : 0);
  if (record.sound) {
    const SavedSound& s = *record.sound;
    for (int32_t v : {s.state, s.volume, s.pan, s.frequency, s.play_count}) w.I32(v);
    // 64-bit positions go out as two 32-bit halves, the low one first: 0x100000005 becomes 5 and
    // then 1. The movie and voice positions and the marker's file sizes use the same order.
    w.U32(static_cast<uint32_t>(s.position));
    w.U32(static_cast<uint32_t>(s.position >> 32));
  }
  // The event-handler part: the routine slots as their codes and the effect.
  w.U32(1);
  for (int32_t s : record.slots) w.I32(s);
  w.U32(static_cast<uint32_t>(record.effect.size()));
  w.Bytes(record.effect.data(), record.effect.size());
  // The parts added to the record later follow, each behind its flag: an
  // older record's zero padding reads as "none of them".
  w.U32(record.movie ? 1 : 0);
  if (record.movie) {
    const SavedMovie& m = *record.movie;
    for (int32_t v : {m.state, m.loop, m.alpha}) w.I32(v);
    w.U32(static_cast<uint32_t>(m.position));
    w.U32(static_cast<uint32_t>(m.position >> 32));
  }
  w.U32(record.filter ? 1 : 0);
  if (record.filter) {
    w.I32(record.filter->shade_code);
    w.I32(record.filter->tone_code);
    WritePictureRef(w, record.filter->unfiltered);
  }
  w.U32(record.text_font ? 1 : 0);
  if (record.text_font) WriteFontFields(w, *record.text_font);
  w.U32(static_cast<uint32_t>(record.text_values.size()));
  for (const SavedValue& v : record.text_values) {
    w.Text(v.name);
    // The flag keeps a value that has no text apart from one whose text is empty: the first ends
    // after a 0, the second has a 1 and then a text of length zero.
    w.U32(v.text ? 1 : 0);
    if (v.text) w.Text(*v.text);
  }
  w.U32(record.drawn_effect ? 1 : 0);
  if (record.drawn_effect) {
    const FrameRecord::DrawnEffect& e = *record.drawn_effect;
    w.Text(e.name);
    w.I32(e.time);
    w.I32(e.from);
    w.I32(e.to);
    w.U32(e.easing ? 1 : 0);
    if (e.easing) w.Text(*e.easing);
  }
  w.U32(record.transition ? 1 : 0);
  if (record.transition) {
    const SavedTransition& t = *record.transition;
    w.Text(t.rule_file);
    for (int32_t v : {t.rule_left, t.rule_top, t.rule_width, t.rule_height}) w.I32(v);
    w.Bytes(t.table.data(), t.table.size());
  }
  w.U32(record.text_voice ? 1 : 0);
  if (record.text_voice) {
    w.I32(record.text_voice->index);
    w.U32(static_cast<uint32_t>(record.text_voice->position));
    w.U32(static_cast<uint32_t>(record.text_voice->position >> 32));
  }
  w.U32(record.shown ? 1 : 0);
  if (record.shown) {
    w.I32(static_cast<int32_t>(record.shown->how));
    WritePictureRef(w, record.shown->picture);
  }
  std::vector<uint8_t>& out = w.out();
  // The limit has to be tested before the resize below, which would otherwise cut off the end of a
  // record that is too long without any sign of it. With the test in front, the resize can only
  // add zeros.
  if (out.size() > kFrameRecordSize) {
    Fail(why, "the object's record needs " + std::to_string(out.size()) + " bytes, more than the " +
                  std::to_string(kFrameRecordSize) + " a record holds");
    return std::nullopt;
  }
  out.resize(kFrameRecordSize, 0);
  // out is a reference to the writer's buffer, so without the move the whole block would be copied
  // into the result.
  return std::move(out);
}

// Fills the record part by part, so after a failure it holds whatever was read up to then and must
// be thrown away. Optional parts are set only when their flag is 1 and are not cleared otherwise,
// so the caller has to pass a fresh record. Bytes behind the last part are not looked at.
bool DecodeFrameRecord(const uint8_t* data, size_t size, FrameRecord* record, std::string* why) {
  if (size != kFrameRecordSize) return Fail(why, "a record has the wrong size");
  Reader r(data, size);
  uint32_t kind, identity2, layout, flag;
  if (!r.U32(&kind) || kind >= kSavedKindCount) return Fail(why, "a record has an unknown kind");
  record->kind = static_cast<SavedKind>(kind);
  // layout serves two flags: here it says whether the text reveal follows, and further down it is
  // reused for the text layout, which must be 0.
  if (!r.U32(&record->identity) || !r.U32(&layout)) return Fail(why, "a record is cut short");
  if (layout > 1) return Fail(why, "a record's text flag is damaged");
  if (layout) {
    SavedText t;
    bool ok = true;
    for (int32_t* v : {&t.cell_count, &t.next, &t.shown_since_wait, &t.page_start, &t.switches, &t.icon_x, &t.icon_y,
                       &t.pause_ms, &t.click_wait})
      ok = ok && r.I32(v);
    // next may stand one past the end and one more: with 10 cells, 0 to 11 are accepted. A
    // negative cell count is refused first, so the upper limit is at least 1.
    if (!ok || !r.Text(&t.font_face) || t.font_face.size() > 255 || t.cell_count < 0 || t.next < 0 ||
        t.next > t.cell_count + 1 || t.click_wait < 0 || t.click_wait > 2)
      return Fail(why, "a record's text reveal is damaged");
    record->text = std::move(t);
  }
  if (!r.Text(&record->command) || !r.Text(&record->file) || !r.Text(&record->name) || !r.Text(&record->parent) ||
      !r.Text(&record->alias))
    return Fail(why, "a record's texts are damaged");
  // Checked here, while the slot is only being read, so an unsuitable command makes the record
  // fail as a whole. The reason quotes at most the first 60 bytes of the command.
  if (!CommandTextRunnable(record->command))
    return Fail(why, "a record's command is no Create or Load command that makes an object: \"" +
                        record->command.substr(0, 60) + "\"");
  if (!r.U32(&identity2) || identity2 != record->identity) return Fail(why, "a record's identity is damaged");
  if (!r.I32(&record->process_index) || record->process_index < 0)
    return Fail(why, "a record's process is damaged");
  for (int32_t& f : record->fields)
    if (!r.I32(&f)) return Fail(why, "a record is cut short");
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's clip flag is damaged");
  if (flag) {
    SavedClip c;
    if (!r.I32(&c.x) || !r.I32(&c.y) || !r.I32(&c.width) || !r.I32(&c.height) || c.width < 0 || c.height < 0)
      return Fail(why, "a record's clip is damaged");
    record->clip = c;
  }
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's transform flag is damaged");
  if (flag) {
    SavedTransform t;
    if (!ReadTransform(r, &t)) return Fail(why, "a record's transform is damaged");
    record->transform = t;
  }
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's source flag is damaged");
  if (flag) {
    uint32_t s;
    if (!r.U32(&s)) return Fail(why, "a record's source is damaged");
    record->source = s;
  }
  if (!ReadPictureRef(r, &record->drawn, why) || !ReadPictureRef(r, &record->second, why)) return false;
  if (!r.U32(&layout) || layout != 0) return Fail(why, "a record holds a text layout, which this engine cannot restore yet");
  uint32_t count;
  if (!r.U32(&count) || count > kMaxAnimations) return Fail(why, "a record's animations are damaged");
  // The count was limited just before, so this resize makes at most kMaxAnimations entries, which
  // ReadAnimation then fills one after the other.
  record->animations.resize(count);
  for (SavedAnimation& a : record->animations)
    if (!ReadAnimation(r, &a)) return Fail(why, "a record's animation is damaged");
  SavedTrail& t = record->trail;
  if (!r.I32(&t.on) || !r.I32(&t.count) || !r.I32(&t.strength) || !r.I32(&t.lag))
    return Fail(why, "a record is cut short");
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's camera flag is damaged");
  if (flag) {
    SavedCamera c;
    bool ok = true;
    for (int32_t* v : {&c.x, &c.y, &c.z, &c.angle_x, &c.angle_y, &c.angle_z, &c.initial_x, &c.initial_y, &c.initial_z})
      ok = ok && r.I32(v);
    if (!ok) return Fail(why, "a record's camera is damaged");
    record->camera = c;
  }
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's scrollbar flag is damaged");
  if (flag) {
    int32_t index;
    if (!r.I32(&index) || index < 0) return Fail(why, "a record's scrollbar is damaged");
    record->scrollbar_index = index;
  }
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's sound flag is damaged");
  if (flag) {
    SavedSound s;
    uint32_t lo, hi;
    if (!r.I32(&s.state) || !r.I32(&s.volume) || !r.I32(&s.pan) || !r.I32(&s.frequency) || !r.I32(&s.play_count) ||
        !r.U32(&lo) || !r.U32(&hi))
      return Fail(why, "a record's sound is damaged");
    s.position = lo | (static_cast<uint64_t>(hi) << 32);
    record->sound = s;
  }
  // Unlike the other flags this one must be 1, as the encoder writes the event part for every
  // object. Zero padding at this place therefore counts as damage and not as an absent part.
  if (!r.U32(&flag) || flag != 1) return Fail(why, "a record's event part is damaged");
  for (int32_t& s : record->slots)
    if (!r.I32(&s)) return Fail(why, "a record is cut short");
  uint32_t effect_size;
  // The effect can never be larger than the record that holds it, so this limit keeps the resize
  // small. Whether that many bytes really remain is settled by the Bytes call that follows.
  if (!r.U32(&effect_size) || effect_size > kFrameRecordSize) return Fail(why, "a record's effect is damaged");
  record->effect.resize(effect_size);
  if (!r.Bytes(record->effect.data(), effect_size)) return Fail(why, "a record's effect is damaged");
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's movie flag is damaged");
  if (flag) {
    SavedMovie m;
    uint32_t lo, hi;
    if (!r.I32(&m.state) || !r.I32(&m.loop) || !r.I32(&m.alpha) || !r.U32(&lo) || !r.U32(&hi))
      return Fail(why, "a record's movie is damaged");
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined. The limit tested below, 86400000, is 24 * 60 * 60 * 1000, so the position counts
    // milliseconds.
    m.position = lo | (static_cast<uint64_t>(hi) << 32);
    // The movie's states (stopped, playing, paused, paused for the system
    // screen) and a place within a day of film.
    const bool known_state = m.state == 0 || m.state == 1 || m.state == 256 || m.state == 4096;
    if (!known_state || (m.loop != 0 && m.loop != 1) || (m.alpha != 0 && m.alpha != 1) ||
        m.position > uint64_t{86400000})
      return Fail(why, "a record's movie is damaged");
    record->movie = m;
  }
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's filter flag is damaged");
  if (flag) {
    SavedFilter f;
    if (!r.I32(&f.shade_code) || !r.I32(&f.tone_code)) return Fail(why, "a record's filter is damaged");
    if (!ReadPictureRef(r, &f.unfiltered, why)) return false;
    record->filter = std::move(f);
  }
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's font flag is damaged");
  if (flag) {
    SavedFont f;
    if (!ReadFontFields(r, &f)) return Fail(why, "a record's font is damaged");
    record->text_font = f;
  }
  uint32_t value_count;
  if (!r.U32(&value_count) || value_count > kMaxSavedValues) return Fail(why, "a record's text values are damaged");
  record->text_values.resize(value_count);
  // text belongs to one pass of the loop, so a value without a text cannot inherit the one before
  // it; its v.text simply stays empty.
  for (SavedValue& v : record->text_values) {
    uint32_t has;
    std::string text;
    if (!r.Text(&v.name) || !r.U32(&has) || has > 1 || (has && !r.Text(&text)))
      return Fail(why, "a record's text values are damaged");
    if (has) v.text = std::move(text);
  }
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's drawn-effect flag is damaged");
  if (flag) {
    FrameRecord::DrawnEffect e;
    uint32_t has;
    std::string easing;
    // The name must have 1 to 63 bytes and the easing at most 511. When has is 0 the local easing
    // is still empty and passes the length check, and the effect is left without an easing.
    if (!r.Text(&e.name) || e.name.empty() || e.name.size() >= 64 || !r.I32(&e.time) || !r.I32(&e.from) ||
        !r.I32(&e.to) || !r.U32(&has) || has > 1 || (has && !r.Text(&easing)) || easing.size() > 511)
      return Fail(why, "a record's drawn effect is damaged");
    if (has) e.easing = std::move(easing);
    record->drawn_effect = std::move(e);
  }
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's transition flag is damaged");
  if (flag) {
    SavedTransition t;
    bool ok = r.Text(&t.rule_file);
    for (int32_t* v : {&t.rule_left, &t.rule_top, &t.rule_width, &t.rule_height}) ok = ok && r.I32(v);
    // The table has a fixed size and is present even when no rule file is named. The size limits
    // below apply only with a rule file, but the place limits apply in both cases.
    ok = ok && r.Bytes(t.table.data(), t.table.size());
    if (!ok) return Fail(why, "a record's transition is damaged");
    // A rule map covers a drawing area: never more than a picture may be.
    if (!t.rule_file.empty() && (t.rule_width <= 0 || t.rule_height <= 0 || t.rule_width > kMaxRuleSide ||
                                 t.rule_height > kMaxRuleSide ||
                                 int64_t{t.rule_width} * t.rule_height > kMaxRulePixels))
      return Fail(why, "a record's transition rule has a size no area has");
    // The blend takes its place from screen positions: a place far beyond
    // any area's would overflow them.
    if (std::abs(int64_t{t.rule_left}) > kMaxRulePlace || std::abs(int64_t{t.rule_top}) > kMaxRulePlace)
      return Fail(why, "a record's transition rule lies where no area lies");
    if (!t.rule_file.empty() && !RuleFileSafe(t.rule_file))
      return Fail(why, "a record's transition rule names a file outside the game folder");
    record->transition = std::move(t);
  }
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's voice flag is damaged");
  if (flag) {
    FrameRecord::TextVoice v;
    uint32_t lo, hi;
    if (!r.I32(&v.index) || !r.U32(&lo) || !r.U32(&hi) || v.index < 0 || v.index > 65535)
      return Fail(why, "a record's voice is damaged");
    v.position = lo | (static_cast<uint64_t>(hi) << 32);
    record->text_voice = v;
  }
  if (!r.U32(&flag) || flag > 1) return Fail(why, "a record's shown-picture flag is damaged");
  if (flag) {
    FrameRecord::ShownPicture shown;
    int32_t how;
    // The range is checked before the cast, so the enum receives only 1, 2 or 3. A fourth way of
    // showing a picture needs this limit raised as well.
    if (!r.I32(&how) || how < 1 || how > 3) return Fail(why, "a record's shown picture is damaged");
    shown.how = static_cast<FrameRecord::Shown>(how);
    // The picture's flag is always in the bytes, also for the ways that store no picture. The
    // check below then demands a picture for kStored and refuses one for the others; it also
    // relies on record->source, which was read much earlier in the record.
    if (!ReadPictureRef(r, &shown.picture, why)) return false;
    // Each way names exactly what it needs: a stored picture, or the saved
    // object whose picture it shows.
    if ((shown.how == FrameRecord::Shown::kStored) != shown.picture.has_value() ||
        (shown.how == FrameRecord::Shown::kSourceObject && !record->source))
      return Fail(why, "a record's shown picture is damaged");
    record->shown = std::move(shown);
  }
  return true;
}

std::vector<uint8_t> EncodeDefaultFontPart(const SavedDefaultFont& font) {
  Writer w;
  w.U32(1);
  // Cuts the face at its first zero. With "abc" followed by two zeros the size is 5 and find gives
  // 3, so three bytes are kept; without a zero find gives npos and the size is the smaller one.
  w.Text(font.face.substr(0, std::min(font.face.size(), font.face.find('\0'))));
  WriteFontFields(w, font.font);
  return std::move(w.out());
}

// An absent part is no error: too few bytes for the flag, or a flag of 0, return true with the
// font empty. Callers must therefore test the optional and not just the result. A flag above 1 is
// damage.
bool DecodeDefaultFontPart(const uint8_t* data, size_t size, std::optional<SavedDefaultFont>* font, std::string* why) {
  font->reset();
  Reader r(data, size);
  uint32_t flag = 0;
  if (!r.U32(&flag) || flag == 0) return true;  // an older slot's zeros
  SavedDefaultFont f;
  if (flag != 1 || !r.Text(&f.face) || f.face.size() > 255 || !ReadFontFields(r, &f.font))
    return Fail(why, "the default font part is damaged");
  *font = std::move(f);
  return true;
}

// Every record must be at least kFrameRecordSize bytes long, as that many are copied from each
// without a check; the blocks from EncodeFrameRecord are exactly that long. The header holds the
// magic at 0, the tag at 4, the total size at 8 and the count at 12.
std::vector<uint8_t> BuildFramesContent(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> out(kFramesHeaderSize + records.size() * kFrameRecordSize);
  std::memcpy(out.data(), kFramesMagic, 4);
  WriteLe32(&out[4], kSlotContentTag);
  WriteLe32(&out[8], static_cast<uint32_t>(out.size()));
  WriteLe32(&out[12], static_cast<uint32_t>(records.size()));
  size_t at = kFramesHeaderSize;
  for (const auto& r : records) {
    std::memcpy(&out[at], r.data(), kFrameRecordSize);
    at += kFrameRecordSize;
  }
  return out;
}

// Proves only that the claimed size is not above the bytes given. It may be smaller, so a parser
// has to work with the claimed size and leave the bytes behind it alone. The magic array has five
// elements because of its closing zero, but four are compared.
bool CheckContentHeader(const uint8_t* data, size_t size, const char (&magic)[5], std::string* why) {
  if (!data || size < kSlotContentHeader) return Fail(why, "the content is cut short");
  if (data[0] == 0 || ReadLe32(data + 4) != kSlotContentTag) return Fail(why, "the content's header is damaged");
  if (std::memcmp(data, magic, 4) != 0) return Fail(why, std::string("the content is not a ") + magic + " content");
  if (ReadLe32(data + 8) > size) return Fail(why, "the content claims more bytes than it holds");
  return true;
}

bool ParseFramesContent(const uint8_t* data, size_t size, std::vector<FrameRecord>* records, std::string* why) {
  if (!CheckContentHeader(data, size, kFramesMagic, why)) return false;
  if (size < kFramesHeaderSize) return Fail(why, "the frames content is cut short");
  const uint64_t total = ReadLe32(data + 8);
  const uint64_t count = ReadLe32(data + 12);
  // Calculated in 64 bits so that a huge count cannot wrap round to a matching total. Because the
  // total must also lie within the bytes given, the count is bounded by real data before the list
  // is resized to it.
  if (total != kFramesHeaderSize + count * kFrameRecordSize || total > size)
    return Fail(why, "the frames content's size does not match its count");
  // Clearing first makes the resize create new records instead of keeping old ones, which
  // DecodeFrameRecord needs because it does not reset absent parts.
  records->clear();
  records->resize(static_cast<size_t>(count));
  for (size_t i = 0; i < count; ++i) {
    std::string reason;
    // Reasons count objects from 1, so the record at index 0 is reported as "object 1". One bad
    // record fails the whole content, and the list may then be partly filled.
    if (!DecodeFrameRecord(data + kFramesHeaderSize + i * kFrameRecordSize, kFrameRecordSize, &(*records)[i], &reason))
      return Fail(why, "object " + std::to_string(i + 1) + ": " + reason);
  }
  return true;
}

// Stores each 16-bit unit with its low byte first, whatever the machine's own order: 0x3042
// becomes 0x42, 0x30. Only the total size tells the text's length; columns and lines are passed
// through without being compared with it.
std::vector<uint8_t> BuildBacklogContent(int32_t columns, int32_t lines, const std::vector<uint16_t>& text) {
  std::vector<uint8_t> out(kBacklogHeaderSize + text.size() * 2);
  std::memcpy(out.data(), kBacklogMagic, 4);
  WriteLe32(&out[4], kSlotContentTag);
  WriteLe32(&out[8], static_cast<uint32_t>(out.size()));
  WriteLe32(&out[12], static_cast<uint32_t>(columns));
  WriteLe32(&out[16], static_cast<uint32_t>(lines));
  for (size_t i = 0; i < text.size(); ++i) {
    out[kBacklogHeaderSize + 2 * i] = static_cast<uint8_t>(text[i]);
    out[kBacklogHeaderSize + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return out;
}

bool ParseBacklogContent(const uint8_t* data, size_t size, SavedBacklog* backlog, std::string* why) {
  if (!CheckContentHeader(data, size, kBacklogMagic, why)) return false;
  if (size < kBacklogHeaderSize) return Fail(why, "the backlog content is cut short");
  const uint32_t total = ReadLe32(data + 8);
  // The lower limit has to come first: subtracting the header from a smaller unsigned total would
  // wrap to a huge length. An odd remainder is refused because it would leave half a unit at the
  // end.
  if (total < kBacklogHeaderSize || (total - kBacklogHeaderSize) % 2 != 0)
    return Fail(why, "the backlog content's size is damaged");
  backlog->columns = static_cast<int32_t>(ReadLe32(data + 12));
  backlog->lines = static_cast<int32_t>(ReadLe32(data + 16));
  if (backlog->columns < 0 || backlog->lines < 0) return Fail(why, "the backlog's counts are damaged");
  backlog->text.resize((total - kBacklogHeaderSize) / 2);
  // Stays within data because the text's length comes from the claimed total, which
  // CheckContentHeader has already held against size.
  for (size_t i = 0; i < backlog->text.size(); ++i)
    backlog->text[i] = static_cast<uint16_t>(data[kBacklogHeaderSize + 2 * i] | (data[kBacklogHeaderSize + 2 * i + 1] << 8));
  return true;
}

// zlib takes the length as a uInt, which can be narrower than size_t, so the data goes in pieces
// of at most 1 GiB, each continuing the sum so far. The result is the same as for one pass; 3 GiB
// take three rounds. Empty data gives 0, the starting value.
uint32_t SlotCrc(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, data, n);
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

// The names vary in length, so the total is known only at the end and is patched over the
// placeholder at offset 8, behind the 4 bytes of the magic and the 4 of the tag.
std::vector<uint8_t> BuildSlotMarker(const std::vector<SlotMarkerEntry>& entries) {
  Writer w;
  w.Bytes(kMarkerMagic, 4);
  w.U32(kSlotContentTag);
  w.U32(0);  // size, patched below
  w.U32(static_cast<uint32_t>(entries.size()));
  for (const SlotMarkerEntry& e : entries) {
    w.Text(e.name);
    w.U32(static_cast<uint32_t>(e.size));
    w.U32(static_cast<uint32_t>(e.size >> 32));
    w.U32(e.crc);
  }
  std::vector<uint8_t>& out = w.out();
  WriteLe32(&out[8], static_cast<uint32_t>(out.size()));
  return std::move(out);
}

// Reads only as far as the claimed size. The reader starts at the count, at offset 12, so the size
// must be at least 16 for the subtraction and the count to work: a marker without entries is 16
// bytes and leaves the reader 4. After a false result the entries may be partly filled and must
// not be used.
bool ParseSlotMarker(const uint8_t* data, size_t size, std::vector<SlotMarkerEntry>* entries) {
  if (!CheckContentHeader(data, size, kMarkerMagic, nullptr) || size < 16 || ReadLe32(data + 8) < 16) return false;
  Reader r(data + 12, ReadLe32(data + 8) - 12);
  uint32_t count;
  if (!r.U32(&count) || count > kMaxMarkerEntries) return false;
  entries->resize(count);
  for (SlotMarkerEntry& e : *entries) {
    uint32_t lo, hi;
    if (!r.Text(&e.name) || !MarkerNameSafe(e.name) || !r.U32(&lo) || !r.U32(&hi) || !r.U32(&e.crc)) return false;
    e.size = lo | (static_cast<uint64_t>(hi) << 32);
  }
  return true;
}

}  // namespace vm
