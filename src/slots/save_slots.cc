// Save slots: building the contents from the running game, writing them as
// one transaction, reading and checking them, and rebuilding the game.
#include "slots/save_slots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <type_traits>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "config/config.h"
#include "config/config_variables.h"
#include "core/engine_state.h"
#include "core/message_box.h"
#include "core/strings.h"
#include "core/sync.h"
#include "core/thread_table.h"
#include "core/window_record.h"
#include "res/atomic_write.h"
#include "res/disk_path.h"
#include "res/file_object.h"
#include "res/packed_file.h"
#include "res/path_settings.h"
#include "render/frame.h"
#include "render/picture.h"
#include "save/engine_file.h"
#include "save/save_folder.h"
#include "scene/effect.h"
#include "text/backlog.h"
#include "text/font.h"
#include "text/font_commands.h"
#include "scene/render_thread.h"
#include "scene/scene_animations.h"
#include "scene/scene_commands.h"
#include "scene/scene_draw.h"
#include "scene/scene_movie.h"
#include "scene/scene_requests.h"
#include "scene/scene_sound.h"
#include "scene/scene_system.h"
#include "scene/scene_text.h"
#include "scene/scene_tree.h"
#include "script/dispatch.h"
#include "script/process.h"
#include "script/script_host.h"
#include "script/script_types.h"
#include "script/snapshot.h"
#include "script/variables.h"
#include "slots/loading_picture.h"
#include "slots/slot_format.h"

namespace vm {

struct SlotFiles {
  std::vector<uint8_t> script, frames, backlog, variables;
  std::vector<FrameRecord> records;
  SavedBacklog saved_backlog;
  // The run-time pictures the records refer to, by reference.
  std::map<std::string, PicturePtr> pictures;
};

void SlotFilesDeleter::operator()(SlotFiles* files) const { delete files; }

namespace {

constexpr const char* kMemberFiles[] = {"script.vmf", "frames.vmf", "bklg.vmf", "val.vmf"};
constexpr char kThumbnailFile[] = "thum.vmf";
constexpr int kThumbnailWidth = 100;
constexpr int kThumbnailHeight = 75;
constexpr int kImageNameTries = 1000;
constexpr uint32_t kLoadSettleMs = 1000;  // after the loading picture faded out

thread_local std::string t_last_error;
std::atomic<SlotSaveHook> g_save_hook{nullptr};
std::atomic<int> g_pending_load{0};
std::atomic<bool> g_load_fades{true};

bool SlotInRange(int slot) { return slot >= 1 && slot <= kMaxSaveSlot; }

bool Fail(const std::string& what) {
  t_last_error = what;
  std::fprintf(stderr, "vmengine: %s\n", what.c_str());
  return false;
}

// The bytes of a content as the file holds them (wrapped), with the key of
// the name it is stored under.
std::optional<std::vector<uint8_t>> Wrapped(const std::string& engine_path, const std::vector<uint8_t>& content) {
  EngineBuffer out;
  uint32_t size = 0;
  if (!WrapPacked(content.data(), content.size(), PackedFileKey(engine_path), &out, &size)) return std::nullopt;
  return std::vector<uint8_t>(out.get(), out.get() + size);
}

// Which kind the record names, and the parts no record can carry yet.
SavedKind KindOf(const SceneObject& o) {
  if (o.process) return SavedKind::kProcess;
  if (o.camera) return SavedKind::kCamera;
  if (o.control) return SavedKind::kScrollbar;
  if (o.own_mask) return SavedKind::kMask;
  if (o.own_area) return SavedKind::kWindow;
  if (o.text) return SavedKind::kText;
  if (o.sound) return SavedKind::kSound;
  if (o.movie) return SavedKind::kMovie;
  if (o.surface || o.image) return SavedKind::kPicture;
  return SavedKind::kPlain;
}

// One field, or a fixed array of them, copied as it stands.
template <typename T>
void CopyField(const T& from, T& to) {
  if constexpr (std::is_array_v<T>) {
    std::memcpy(&to, &from, sizeof to);
  } else {
    to = from;
  }
}

// The fields of a surface and its geometry that a record keeps, listed once
// for the save and the load: copy(live field, saved field).
template <typename S, typename G, typename T, typename Copy>
void TransformFields(S& s, G& g, T& t, Copy copy) {
  copy(s.mode, t.mode);
  copy(s.x, t.x);
  copy(s.y, t.y);
  copy(s.alpha, t.alpha);
  copy(g.corner_count, t.corner_count);
  copy(g.corners, t.corners);
  copy(g.width, t.width);
  copy(g.height, t.height);
  copy(g.tex_u, t.tex_u);
  copy(g.tex_v, t.tex_v);
  copy(g.depth, t.depth);
  copy(g.angle_x, t.angle_x);
  copy(g.angle_y, t.angle_y);
  copy(g.angle_z, t.angle_z);
  copy(g.scale_x, t.scale_x);
  copy(g.scale_y, t.scale_y);
  copy(g.scale_z, t.scale_z);
  copy(g.ref_x, t.ref_x);
  copy(g.ref_y, t.ref_y);
}

const char* UnsavablePart(const SceneObject& o) {
  if (o.sound && !ObjectSound(o)) return "a sound of no kind this engine saves";
  return nullptr;
}

// How a command takes a picture from a source object: run again, it would
// look the source up by name, which may have gone, name another object or
// show another picture now.
enum class SourceUse { kNone, kShows, kCopies };
SourceUse SourceUseOf(std::string_view command) {
  for (const char* shows : {"CreateTexture(", "CreateAnimation(", "CreateScrollbar("})
    if (command.starts_with(shows)) return SourceUse::kShows;
  for (const char* copies : {"CreateClipTexture(", "CreateFrame(", "CreateMask(", "LoadImage(", "LoadClipImage("})
    if (command.starts_with(copies)) return SourceUse::kCopies;
  return SourceUse::kNone;
}

// The slot of each animation kind, in AnimationKind order.
constexpr int kAnimationSlot[kAnimationKinds] = {kSlotFade, kSlotMove, kSlotZoom, kSlotRotate, kSlotShake,
                                                 kSlotTransition};

// A movie that stands still keeps the frame it shows: after an end the
// stream holds no frame at its place any more.
bool MovieStandsStill(const SceneObject& o) {
  const MovieStream* m = ObjectMovie(o);
  return m && (m->State() == kMovieStopped || m->State() == kMoviePaused);
}

bool PictureGenerated(const SceneObject& o, const Picture& p) {
  return o.text || o.picture_generated || p.format == kFormatComposite || p.shade_code != 0 || p.tone_code != 0 ||
         MovieStandsStill(o);
}

// The owned picture of an object, which a record may replace.
Picture* OwnedPicture(SceneObject* o) {
  if (o->surface && o->surface->owned_picture) return o->surface->owned_picture.get();
  if (o->own_image) return o->own_image.get();
  return nullptr;
}

struct Capture {
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;  // file name, raw picture
};

// A free name in "images" for a picture of this save.
std::string NewImageName(const std::string& images_disk, int slot, const std::set<std::string>& taken) {
  const uint32_t now = TimeGetTime();
  for (int counter = 0; counter < kImageNameTries; ++counter) {
    char name[64];
    std::snprintf(name, sizeof name, "%04d%u_%04d.vmf", counter, now, slot);
    if (taken.count(name)) continue;
    if (FileExists((images_disk + "/" + name).c_str())) continue;
    return name;
  }
  return {};
}

bool CaptureScene(int slot, const std::string& images_disk, Capture* capture) {
  SceneGuard guard;
  if (!guard) return Fail("the scene could not be locked for saving");
  const std::vector<ScriptProcess*> processes = RootProcesses(kNormalRoot);
  std::map<int, int> process_index;
  for (size_t i = 0; i < processes.size(); ++i) process_index[processes[i]->id] = static_cast<int>(i);

  std::vector<SceneObject*> objects;
  for (auto& entry : FamilyList(kSceneFamily).entries) {
    SceneObject* o = entry.get();
    if (o->is_root || o->not_saved || o->is_backlog) continue;
    objects.push_back(o);
  }
  // Creation order: a parent is always made before its children.
  std::stable_sort(objects.begin(), objects.end(),
                   [](const SceneObject* a, const SceneObject* b) { return a->serial < b->serial; });
  std::map<const SceneObject*, uint32_t> identity;
  std::map<const Picture*, uint32_t> picture_owner;
  std::map<int32_t, const SceneObject*> by_serial;
  for (size_t i = 0; i < objects.size(); ++i) {
    identity[objects[i]] = static_cast<uint32_t>(i + 1);
    by_serial[objects[i]->serial] = objects[i];
    if (Picture* p = OwnedPicture(objects[i])) picture_owner[p] = static_cast<uint32_t>(i + 1);
  }
  std::set<std::string> taken;
  // Stores a picture in "images" for this save; its reference, or none.
  auto store = [&](const Picture& p) -> std::optional<SavedPicture> {
    const std::string name = NewImageName(images_disk, slot, taken);
    if (name.empty()) return std::nullopt;
    taken.insert(name);
    capture->images.emplace_back(name, EncodeRawPicture(p));
    return SavedPicture{"images/" + name, p.width, p.height};
  };
  for (SceneObject* o : objects) {
    char full[kSceneNameSize];
    ObjectFullName(*o, full);
    if (const char* part = UnsavablePart(*o)) return Fail(std::string("object \"") + full + "\" is " + part);
    auto owner = process_index.find(o->owner);
    if (owner == process_index.end()) continue;  // a system screen's object closes with it
    FrameRecord r;
    r.kind = KindOf(*o);
    if (o->text) {
      TextWindowSave t;
      if (!SaveTextWindow(*o, &t)) return Fail(std::string("object \"") + full + "\" holds a text of no kind this engine saves");
      SavedText saved;
      saved.cell_count = t.cell_count;
      saved.next = t.next;
      saved.shown_since_wait = t.shown_since_wait;
      saved.page_start = t.page_start;
      saved.switches = (t.show_rest ? kTextShowRest : 0) | (t.reveal_all ? kTextRevealAll : 0) |
                       (t.to_backlog ? kTextToBacklog : 0) | (t.icons ? kTextIcons : 0) |
                       (t.voice_current ? kTextVoiceCurrent : 0) | (t.voice_spent ? kTextVoiceSpent : 0) |
                       (t.statements_spent ? kTextStatementsSpent : 0);
      saved.icon_x = t.icon_x;
      saved.icon_y = t.icon_y;
      saved.pause_ms = t.pause_ms;
      saved.click_wait = t.click_wait;
      saved.font_face = t.font.face;
      r.text = std::move(saved);
      r.text_font = SavedFont{t.font.size, t.font.weight, t.font.fill, t.font.outline, t.font.directions};
      for (const LayoutValue& v : t.values) r.text_values.push_back(SavedValue{v.name, v.text});
      if (t.voice_index >= 0) r.text_voice = FrameRecord::TextVoice{t.voice_index, t.voice_position};
    }
    r.identity = identity[o];
    r.command = o->create_command;
    r.name = o->name;
    r.parent = o->base_path;
    r.alias = o->alias;
    r.process_index = owner->second;
    if (ScriptProcess* p = processes[owner->second]; p->current) {
      const int fi = p->current->file_index;
      if (fi >= 0 && fi < static_cast<int>(p->files.size())) r.file = p->files[fi].path;
    }
    if (!CommandTextRunnable(r.command)) return Fail(std::string("object \"") + full + "\" was made by no Create or Load command and cannot be saved");
    r.fields = {o->locked,       o->disused,         o->choice_value,      o->focus_state,     o->button_flags,
                o->priority,     o->serial,          o->focus_key,         o->focus_up_key,    o->focus_down_key,
                o->focus_left_key, o->focus_right_key, o->saved_word,      o->cascade,         o->valid,
                o->dirty_top_shrink, o->dirty_bottom_shrink, o->origin_x,  o->origin_y,        o->origin_z,
                o->x,            o->y,               o->z,                 static_cast<int32_t>(o->request_handler),
                static_cast<int32_t>(o->mask_apply), static_cast<int32_t>(o->compose), o->effect_slot, o->drawn_once};
    if (o->own_area) r.clip = SavedClip{o->own_area->x, o->own_area->y, o->own_area->width, o->own_area->height};
    if (o->surface && o->surface->geometry) {
      const Surface& s = *o->surface;
      const Geometry& g = *s.geometry;
      SavedTransform t;
      TransformFields(s, g, t, [](const auto& live, auto& saved) { CopyField(live, saved); });
      r.transform = t;
      if (s.picture && !s.owned_picture) {
        auto from = picture_owner.find(s.picture);
        if (from != picture_owner.end()) r.source = from->second;
      }
    }
    if (Picture* p = OwnedPicture(o); p && p->pixels && PictureGenerated(*o, *p)) {
      const std::string name = NewImageName(images_disk, slot, taken);
      if (name.empty()) return Fail(std::string("no free picture name in images for object \"") + full + "\"");
      taken.insert(name);
      capture->images.emplace_back(name, EncodeRawPicture(*p));
      r.drawn = SavedPicture{"images/" + name, p->width, p->height};
      if (p->shade_code != 0 || p->tone_code != 0 || p->unfiltered) {
        SavedFilter filter{p->shade_code, p->tone_code, std::nullopt};
        if (p->unfiltered && p->unfiltered->pixels) {
          const std::string original = NewImageName(images_disk, slot, taken);
          if (original.empty()) return Fail(std::string("no free picture name in images for object \"") + full + "\"");
          taken.insert(original);
          capture->images.emplace_back(original, EncodeRawPicture(*p->unfiltered));
          filter.unfiltered = SavedPicture{"images/" + original, p->unfiltered->width, p->unfiltered->height};
        }
        r.filter = std::move(filter);
      }
    }
    // What a picture made from a source object shows is handed to its
    // command on load, never looked up by the source's name again.
    const SourceUse use = SourceUseOf(r.command);
    if (use == SourceUse::kCopies && o->copied_from_object) {
      using Shown = FrameRecord::Shown;
      if (r.drawn) {
        // Its pixels are kept anyway: they stand in for the picture it made.
        r.shown = FrameRecord::ShownPicture{Shown::kStored, r.drawn};
      } else {
        // The saved object it copied from, when that still shows the very
        // picture copied: the command makes the same picture from it again.
        auto from = by_serial.find(o->copied_from_serial);
        const Picture* p = o->copied_from_serial != 0 && from != by_serial.end() ? from->second->ShownPicture() : nullptr;
        auto owner_of = p ? picture_owner.find(p) : picture_owner.end();
        if (owner_of != picture_owner.end() && owner_of->second < r.identity &&
            PictureFingerprint(*p) == o->copied_from_fingerprint) {
          r.source = owner_of->second;
          r.shown = FrameRecord::ShownPicture{Shown::kSourceObject, std::nullopt};
        } else if (Picture* own = OwnedPicture(o); own && own->pixels) {
          auto saved = store(*own);
          if (!saved) return Fail(std::string("no free picture name in images for object \"") + full + "\"");
          r.shown = FrameRecord::ShownPicture{Shown::kStored, *saved};
        }
      }
    }
    if (o->surface && use == SourceUse::kShows) {
      const Surface& s = *o->surface;
      using Shown = FrameRecord::Shown;
      if (!s.OwnsPicture()) {
        if (!s.picture) {
          r.shown = FrameRecord::ShownPicture{Shown::kNothing, std::nullopt};  // its source was deleted
        } else if (r.source && *r.source < r.identity) {
          r.shown = FrameRecord::ShownPicture{Shown::kSourceObject, std::nullopt};
        } else if (s.picture->pixels) {
          // Lent by an object no slot keeps (or one the load makes only
          // after this one): its pixels are kept instead.
          const std::string name = NewImageName(images_disk, slot, taken);
          if (name.empty()) return Fail(std::string("no free picture name in images for object \"") + full + "\"");
          taken.insert(name);
          capture->images.emplace_back(name, EncodeRawPicture(*s.picture));
          r.shown = FrameRecord::ShownPicture{
              Shown::kStored, SavedPicture{"images/" + name, s.picture->width, s.picture->height}};
        }
      } else if (r.drawn) {
        // Its own pixels since (SetImage): the stored picture stands in.
        r.shown = FrameRecord::ShownPicture{Shown::kStored, r.drawn};
      }
    }
    // An effect drawing into a picture whose pixels the slot keeps works
    // from a copy of the picture as it found it, and gives that back at its
    // end: the object's second picture.
    if (r.drawn || (r.shown && r.shown->picture)) {
      if (const Picture* untouched = EffectUntouchedPicture(*o)) {
        auto saved = store(*untouched);
        if (!saved) return Fail(std::string("no free picture name in images for object \"") + full + "\"");
        r.second = *saved;
      }
    }
    for (int k = 0; k < kAnimationKinds; ++k) {
      const SlotRoutine routine = o->slots[kAnimationSlot[k]];
      if (SlotUnused(routine) || routine == SlotRoutine::kEmpty) continue;
      const AnimationBlock& b = o->animations[k];
      if (k == kAnimTransition) {
        if (!b.transition) continue;  // nothing to blend with: it draws as it is
        const TransitionState& ts = *b.transition;
        SavedTransition t;
        t.rule_file = b.rule_file;
        t.rule_left = ts.rule_left;
        t.rule_top = ts.rule_top;
        t.rule_width = ts.rule_width;
        t.rule_height = ts.rule_height;
        std::memcpy(t.table.data(), ts.table, t.table.size());
        r.transition = std::move(t);
      }
      SavedAnimation a;
      a.kind = k;
      a.clock_running = b.clock_running;
      a.restored = b.restored;
      a.clock = b.clock;
      a.multiplier = b.multiplier;
      std::memcpy(a.start, b.start, sizeof a.start);
      std::memcpy(a.target, b.target, sizeof a.target);
      a.steps = b.steps;
      a.time = b.time;
      for (int i = 0; i < 3; ++i) a.easing[i] = b.easing[i];
      a.easing_name.assign(b.easing_name, strnlen(b.easing_name, sizeof b.easing_name));
      a.path = b.path;
      a.path_text = b.path_text;
      a.sign = b.sign;
      a.last_flip = b.last_flip;
      a.shown_dx = b.shown_dx;
      a.shown_dy = b.shown_dy;
      a.hold = b.hold;
      r.animations.push_back(std::move(a));
    }
    r.trail = SavedTrail{o->trail.on, o->trail.count, o->trail.strength, o->trail.lag};
    if (o->own_camera) {
      const CameraRecord& c = *o->own_camera;
      r.camera = SavedCamera{c.x, c.y, c.z, c.angle_x, c.angle_y, c.angle_z, c.initial_x, c.initial_y, c.initial_z};
    }
    if (o->own_control) r.scrollbar_index = o->own_control->index;
    if (const SoundStream* sound = ObjectSound(*o)) {
      const SoundSavedState s = sound->Saved();
      r.sound = SavedSound{s.state, s.volume, s.pan, s.frequency, s.play_count, s.position};
    }
    if (const MovieStream* movie = ObjectMovie(*o)) {
      const int64_t position = std::max<int64_t>(movie->Position(), 0);
      r.movie = SavedMovie{movie->State(), movie->loop() ? 1 : 0, movie->alpha() ? 1 : 0,
                           static_cast<uint64_t>(position)};
    }
    for (int i = 0; i < kSavedSlotCount; ++i) r.slots[i] = static_cast<int32_t>(o->slots[i]);
    SaveEffectRecord(*o, &r.effect);
    if (auto start = DrawnEffectStart(*o))
      r.drawn_effect = FrameRecord::DrawnEffect{start->name, start->time, start->from, start->to, start->easing};
    std::string why;
    auto bytes = EncodeFrameRecord(r, &why);
    if (!bytes) return Fail(std::string("object \"") + full + "\" cannot be saved: " + why);
    capture->records.push_back(std::move(*bytes));
  }
  return true;
}

std::vector<std::string> SlotImageNames(const std::string& images_disk, int slot) {
  std::vector<std::string> names;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%04d.vmf", slot);
  const auto items = ListDirectory(images_disk);
  if (!items) return names;
  for (const DirectoryItem& item : *items) {
    if (item.is_directory) continue;
    if (item.name.size() > std::strlen(suffix) &&
        item.name.compare(item.name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
      names.push_back(item.name);
  }
  return names;
}

// The file at the disk path holds exactly these bytes (a plain file of its
// own, as a replacement would leave it): writing it again would change
// nothing but cost a new file, a flush and a rename.
bool DiskFileHolds(const std::string& disk_path, const std::vector<uint8_t>& bytes) {
  UniqueFd fd(::open(disk_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      static_cast<uint64_t>(st.st_size) != bytes.size())
    return false;
  std::vector<uint8_t> held(bytes.size());
  size_t at = 0;
  while (at < held.size()) {
    const ssize_t n = ::read(fd.get(), held.data() + at, held.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return held == bytes;
}

void Stage(const std::string& stage) {
  if (SlotSaveHook hook = g_save_hook.load()) hook(stage);
}

std::optional<std::string> DiskFolder(const std::string& engine_path) {
  return ResolveDiskPath(engine_path, DiskPathMode::kExisting);
}

}  // namespace

std::string SlotFolder(const std::string& save_folder, int slot) {
  if (save_folder.empty()) return {};
  char name[16];
  std::snprintf(name, sizeof name, "%04d", slot);
  return save_folder + "/" + name;
}

std::string SlotFolder(int slot) { return SlotFolder(SaveFolder(), slot); }

const std::string& LastSlotError() { return t_last_error; }

void SetSlotSaveHookForTesting(SlotSaveHook hook) { g_save_hook.store(hook); }

bool SlotComplete(const std::string& save_folder, int slot) {
  if (!SlotInRange(slot) || save_folder.empty()) return false;
  const std::string folder = SlotFolder(save_folder, slot);
  for (const char* f : kMemberFiles)
    if (!FileExists((folder + "/" + f).c_str())) return false;
  if (slot != kBackSlot && !FileExists((folder + "/" + kThumbnailFile).c_str())) return false;
  return FileExists((save_folder + "/common/val.vmf").c_str());
}

bool SlotComplete(int slot) { return SlotComplete(SaveFolder(), slot); }

void DeleteSlot(int slot) {
  if (!SlotInRange(slot) || SaveFolder().empty()) return;
  const std::string folder = SlotFolder(slot);
  if (auto disk = DiskFolder(folder)) {
    // The marker first: a slot half removed is never taken for whole.
    std::remove((*disk + "/" + kSlotMarkerFile).c_str());
    for (const char* f : kMemberFiles) std::remove((*disk + "/" + f).c_str());
    std::remove((*disk + "/" + kThumbnailFile).c_str());
    // The spares of the members, which hold older contents.
    for (const char* f : {kMemberFiles[0], kMemberFiles[1], kMemberFiles[2], kMemberFiles[3], kThumbnailFile, kSlotMarkerFile})
      std::remove((*disk + "/" + AtomicFile::SpareName(f)).c_str());
  }
  if (auto images = DiskFolder(SaveFolder() + "/images")) {
    for (const std::string& name : SlotImageNames(*images, slot)) std::remove((*images + "/" + name).c_str());
  }
}

bool SaveSlot(int slot) {
  t_last_error.clear();
  if (!SaveEnabled()) return true;
  if (!SlotInRange(slot)) return Fail("save: slot " + std::to_string(slot) + " is not a slot from 1 to 9999");
  const std::string save = SaveFolder();
  if (save.empty() || !EnsureSaveFolders(slot)) return Fail("save: the save folders could not be made");
  const std::string folder = SlotFolder(slot);
  const auto folder_disk = DiskFolder(folder);
  const auto images_disk = DiskFolder(save + "/images");
  const auto common_disk = DiskFolder(save + "/common");
  if (!folder_disk || !images_disk || !common_disk) return Fail("save: the save folders could not be found");

  // The contents, built while nothing is written yet.
  // The default font goes behind the script state's records: the texts
  // the game makes after the load take it as they would have.
  const DefaultFontRecord default_font = GetDefaultFont();
  const std::vector<uint8_t> font_part = EncodeDefaultFontPart(
      {default_font.face, SavedFont{default_font.size, default_font.weight, default_font.fill, default_font.outline,
                                    default_font.directions}});
  std::optional<std::vector<uint8_t>> script = TakeScriptSnapshot(font_part);
  if (!script) return Fail("save: the script state could not be saved (the read marks were not written)");
  Capture capture;
  if (!CaptureScene(slot, *images_disk, &capture)) return false;
  const std::vector<uint8_t> frames = BuildFramesContent(capture.records);
  const std::vector<uint8_t> backlog = SerialiseBacklog();
  const std::vector<uint8_t> variables = SerialiseTable(VariableTable::kLocal);
  ConfigVariableStore* store = GetConfigVariableStore();
  const std::vector<uint8_t> common = store ? store->SerialiseGlobalTable() : std::vector<uint8_t>();
  if (variables.empty() || common.empty()) return Fail("save: the variables could not be saved");
  std::vector<uint8_t> thumbnail;
  if (slot != kBackSlot) {
    // The scene as the saving system screen found it; a Save a game script
    // makes with no system screen open shows the scene as it is.
    // The render thread draws into the frame under the SceneLock: the
    // capture holds it too, so that it never reads a frame half drawn.
    PicturePtr picture;
    if (GetEngineState() == kStateSystemScreen && HasSnapshot()) {
      picture = ScaleSnapshot(kThumbnailWidth, kThumbnailHeight);
    } else {
      SceneGuard guard;
      if (guard) picture = CaptureScreen(kThumbnailWidth, kThumbnailHeight);
    }
    if (!picture) return Fail("save: the thumbnail could not be made");
    thumbnail = EncodeRawPicture(*picture);
  }

  // Everything to temporaries; renamed only when all are on the disk.
  FileTransaction transaction;
  std::vector<SlotMarkerEntry> marker;
  auto stage = [&](const std::string& disk_folder, const std::string& engine_folder, const std::string& name,
                   const std::vector<uint8_t>& content, bool marked) {
    auto wrapped = Wrapped(engine_folder + "/" + name, content);
    if (!wrapped) return Fail("save: out of memory while packing " + name);
    Stage(name);
    if (marked) marker.push_back({name, wrapped->size(), SlotCrc(wrapped->data(), wrapped->size())});
    // A member that stands on the disk as it would be written stays: the
    // marker names it all the same.
    if (marked && DiskFileHolds(disk_folder + "/" + name, *wrapped)) return true;
    // The members of a slot are written again at every save: each one's
    // spare takes the new content and keeps the old.
    if (!transaction.Stage(disk_folder + "/" + name, *wrapped,
                           marked ? FileTransaction::Temporary::kSpare : FileTransaction::Temporary::kNew))
      return Fail("save: " + engine_folder + "/" + name + " could not be written (" + transaction.error() +
                  "); the slot is as it was");
    return true;
  };
  // Folder by folder (each is flushed once, before the next one's renames),
  // the slot's own folder last, so that the pictures and the common
  // variables a slot needs are durable before any of its members.
  for (const auto& [name, raw] : capture.images)
    if (!stage(*images_disk, save + "/images", name, raw, false)) return false;
  // The common variables usually stand on the disk as they are already
  // (they are written whenever one changes).
  const bool common_held = EngineFileHolds(save + "/common/val.vmf", common);
  if ((!common_held && !stage(*common_disk, save + "/common", "val.vmf", common, false)) ||
      !stage(*folder_disk, folder, "script.vmf", *script, true) ||
      !stage(*folder_disk, folder, "frames.vmf", frames, true) ||
      !stage(*folder_disk, folder, "bklg.vmf", backlog, true) ||
      !stage(*folder_disk, folder, "val.vmf", variables, true) ||
      (slot != kBackSlot && !stage(*folder_disk, folder, kThumbnailFile, thumbnail, true)))
    return false;
  Stage(kSlotMarkerFile);
  const std::vector<uint8_t> marker_bytes = BuildSlotMarker(marker);
  if (!DiskFileHolds(*folder_disk + "/" + kSlotMarkerFile, marker_bytes) &&
      !transaction.Stage(*folder_disk + "/" + kSlotMarkerFile, marker_bytes, FileTransaction::Temporary::kSpare))
    return Fail("save: the slot's marker could not be written (" + transaction.error() + "); the slot is as it was");
  Stage("commit");
  if (!transaction.Commit()) return Fail("save: the slot could not be put in place (" + transaction.error() + ")");

  // The old slot's pictures go once the new slot stands.
  std::set<std::string> fresh;
  for (const auto& image : capture.images) fresh.insert(image.first);
  for (const std::string& name : SlotImageNames(*images_disk, slot))
    if (!fresh.count(name)) std::remove((*images_disk + "/" + name).c_str());
  // A slot 9999 keeps no thumbnail; an old one left from elsewhere goes.
  if (slot == kBackSlot) {
    std::remove((*folder_disk + "/" + kThumbnailFile).c_str());
    std::remove((*folder_disk + "/" + AtomicFile::SpareName(kThumbnailFile)).c_str());
  }
  return true;
}

SlotFilesPtr ReadSlotFiles(const std::string& save_folder, int slot, std::string* why) {
  auto fail = [why](const std::string& what) {
    if (why) *why = what;
    return SlotFilesPtr();
  };
  if (!SlotInRange(slot) || save_folder.empty()) return fail("there is no slot " + std::to_string(slot));
  const std::string folder = SlotFolder(save_folder, slot);
  SlotFilesPtr files(new SlotFiles);
  std::vector<uint8_t>* targets[] = {&files->script, &files->frames, &files->backlog, &files->variables};
  std::map<std::string, std::pair<uint64_t, uint32_t>> on_disk;
  for (size_t i = 0; i < 4; ++i) {
    const std::string path = folder + "/" + kMemberFiles[i];
    // The file's own bytes, for the marker, then its content.
    FileObject raw;
    if (!FileObjectInit(path.c_str(), &raw) || !raw.Open()) return fail(path + " is missing");
    raw.Release();
    auto content = ReadEngineFile(path);
    if (!content) return fail(path + " cannot be read");
    *targets[i] = std::move(*content);
  }
  // A marker, when there is one, must match the members it was written
  // with: a crash in the middle of replacing a slot leaves a mixed set.
  if (auto disk = ResolveDiskPath(folder + "/" + kSlotMarkerFile, DiskPathMode::kExisting)) {
    auto marker = ReadEngineFile(folder + "/" + kSlotMarkerFile);
    std::vector<SlotMarkerEntry> entries;
    if (!marker || !ParseSlotMarker(marker->data(), marker->size(), &entries))
      return fail(folder + " was not saved completely (its marker is damaged)");
    for (const SlotMarkerEntry& e : entries) {
      if (e.name == kThumbnailFile) continue;  // the thumbnail is not needed for a load
      auto member = ResolveDiskPath(folder + "/" + e.name, DiskPathMode::kExisting);
      std::FILE* f = member ? std::fopen(member->c_str(), "rb") : nullptr;
      if (!f) return fail(folder + " was not saved completely (" + e.name + " is missing)");
      std::vector<uint8_t> bytes;
      uint8_t chunk[65536];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
      std::fclose(f);
      if (bytes.size() != e.size || SlotCrc(bytes.data(), bytes.size()) != e.crc)
        return fail(folder + " was not saved completely (" + e.name + " does not belong to its last save)");
    }
  }
  std::string reason;
  if (!CheckContentHeader(files->script.data(), files->script.size(), "VMSS", &reason))
    return fail(folder + "/script.vmf: " + reason);
  if (!CheckContentHeader(files->variables.data(), files->variables.size(), "VMSL", &reason))
    return fail(folder + "/val.vmf: " + reason);
  if (!TableBlockRestores(VariableTable::kLocal, files->variables.data(), files->variables.size()))
    return fail(folder + "/val.vmf: the variables' block is damaged");
  if (!ParseBacklogContent(files->backlog.data(), files->backlog.size(), &files->saved_backlog, &reason))
    return fail(folder + "/bklg.vmf: " + reason);
  if (!BacklogContentRestores(files->backlog.data(), files->backlog.size()))
    return fail(folder + "/bklg.vmf: the backlog's text is damaged");
  if (!ParseFramesContent(files->frames.data(), files->frames.size(), &files->records, &reason))
    return fail(folder + "/frames.vmf: " + reason);
  for (size_t i = 0; i < files->records.size(); ++i) {
    const FrameRecord& r = files->records[i];
    // An effect part is read onto an object that runs no effect: damage
    // shows here, before anything is cleared.
    if (!r.effect.empty()) {
      SceneObject probe;
      if (LoadEffectRecord(&probe, r.effect.data(), r.effect.size()) != static_cast<long>(r.effect.size()))
        return fail(folder + "/frames.vmf: object " + std::to_string(i + 1) + ": its effect part is damaged");
    }
    if (r.drawn_effect && !IsEffectName(r.drawn_effect->name.c_str()))
      return fail(folder + "/frames.vmf: object " + std::to_string(i + 1) + " names no effect this engine has");
    // A second picture is what a DrawEffect effect works from, beside the
    // pixels of the picture it draws into.
    if (r.second && (!r.drawn_effect || !(r.drawn || (r.shown && r.shown->picture))))
      return fail(folder + "/frames.vmf: object " + std::to_string(i + 1) + " keeps a second picture for no effect");
    if (r.shown && r.shown->how == FrameRecord::Shown::kSourceObject) {
      // The object whose picture it shows is made before it.
      bool earlier = false;
      for (size_t j = 0; j < i && !earlier; ++j) earlier = files->records[j].identity == *r.source;
      if (!earlier) return fail(folder + "/frames.vmf: object " + std::to_string(i + 1) + " shows the picture of no object made before it");
    }
    const std::optional<SavedPicture> none;
    for (const auto* p : {&r.drawn, &r.second, r.filter ? &r.filter->unfiltered : &none,
                          r.shown ? &r.shown->picture : &none}) {
      if (!*p) continue;
      if (files->pictures.count((*p)->reference)) continue;
      PicturePtr picture = ReadPicture(save_folder + "/" + (*p)->reference);
      if (!picture) return fail(save_folder + "/" + (*p)->reference + " is missing or damaged");
      files->pictures[(*p)->reference] = std::move(picture);
    }
    if (r.second) {
      const Picture& second = *files->pictures[r.second->reference];
      const Picture& kept = *files->pictures[(r.drawn ? r.drawn : r.shown->picture)->reference];
      if (second.buffer_width != kept.buffer_width || second.buffer_height != kept.buffer_height)
        return fail(folder + "/frames.vmf: object " + std::to_string(i + 1) + ": its two pictures differ in size");
    }
  }
  // Last, as it reads every saved script text again.
  if (!ScriptSnapshotRestores(files->script.data(), files->script.size()))
    return fail(folder + "/script.vmf: the script state does not restore (damaged, or its texts no longer index to its blocks)");
  return files;
}

namespace {

// The object a record's command made: the new one with that command.
// One command may make several objects (a text block laid out as a name
// plate and a line); each record claims the one that bears its name, and the
// others wait for the records that name them, so the command is not run again.
SceneObject* MadeObjectFor(const std::set<const SceneObject*>& made, const FrameRecord& r) {
  SceneGuard guard;
  SceneObject* first = nullptr;
  for (auto& entry : FamilyList(kSceneFamily).entries) {
    SceneObject* o = entry.get();
    if (o->is_root || !made.count(o) || r.command != o->create_command) continue;
    if (r.name == o->name) return o;
    if (!first) first = o;
  }
  return first;
}

bool ApplyRecord(SceneObject* o, const FrameRecord& r, SlotFiles& files) {
  SceneGuard guard;
  if (!guard) return false;
  InvalidateSceneObject(*o);
  std::snprintf(o->name, sizeof o->name, "%s", r.name.c_str());
  o->name_sum = NameSum(o->name);
  std::snprintf(o->alias, sizeof o->alias, "%s", r.alias.c_str());
  const auto& f = r.fields;
  o->locked = f[kFieldLocked];
  o->disused = f[kFieldDisused];
  o->choice_value = f[kFieldChoiceValue];
  o->focus_state = f[kFieldFocusState];
  o->button_flags = f[kFieldButtonFlags];
  o->priority = f[kFieldPriority];
  o->focus_key = f[kFieldFocusKey];
  o->focus_up_key = f[kFieldFocusUpKey];
  o->focus_down_key = f[kFieldFocusDownKey];
  o->focus_left_key = f[kFieldFocusLeftKey];
  o->focus_right_key = f[kFieldFocusRightKey];
  o->saved_word = f[kFieldSavedWord];
  o->cascade = f[kFieldCascade];
  o->valid = f[kFieldValid];
  o->dirty_top_shrink = f[kFieldDirtyTopShrink];
  o->dirty_bottom_shrink = f[kFieldDirtyBottomShrink];
  o->origin_x = f[kFieldOriginX];
  o->origin_y = f[kFieldOriginY];
  o->origin_z = f[kFieldOriginZ];
  o->x = f[kFieldX];
  o->y = f[kFieldY];
  o->z = f[kFieldZ];
  o->drawn_once = f[kFieldDrawnOnce];
  if (r.clip && o->own_area) {
    o->own_area->x = r.clip->x;
    o->own_area->y = r.clip->y;
    o->own_area->width = r.clip->width;
    o->own_area->height = r.clip->height;
  }
  if (r.drawn) {
    Picture* target = OwnedPicture(o);
    auto it = files.pictures.find(r.drawn->reference);
    if (!target || it == files.pictures.end()) return false;
    Picture& from = *it->second;
    if (!target->pixels || !from.pixels) return false;
    if (target->buffer_width != from.buffer_width || target->buffer_height != from.buffer_height) {
      // SetImage put a picture of another size in: the command's picture
      // is replaced as SetImage replaced it (the objects that borrow it are
      // made after this one and find the new one).
      PicturePtr copy = CopyOfPicture(from);
      if (!copy) return false;
      if (o->surface && o->surface->owned_picture.get() == target) {
        if (o->image == target) o->image = copy.get();
        o->surface->picture = copy.get();
        o->surface->owned_picture = std::move(copy);
        target = o->surface->picture;
      } else if (o->own_image.get() == target) {
        o->own_image = std::move(copy);
        o->image = o->own_image.get();
        target = o->image;
      } else {
        return false;
      }
    } else {
      // Pixels shared with the other loads of a file are never written.
      if (!UnsharePixels(target)) return false;
      std::memcpy(target->pixels, from.pixels,
                  static_cast<size_t>(from.buffer_width) * static_cast<size_t>(from.buffer_height) * 4);
    }
    target->format = from.format;
    target->width = from.width;
    target->height = from.height;
    // The filters in force, and the picture from before them, so that a
    // removal or a further filter works as it would have.
    target->shade_code = r.filter ? r.filter->shade_code : 0;
    target->tone_code = r.filter ? r.filter->tone_code : 0;
    FreePicture(&target->unfiltered);
    if (r.filter && r.filter->unfiltered) {
      auto original = files.pictures.find(r.filter->unfiltered->reference);
      if (original == files.pictures.end() || !original->second->pixels ||
          original->second->buffer_width != target->buffer_width ||
          original->second->buffer_height != target->buffer_height)
        return false;
      target->unfiltered = CopyOfPicture(*original->second);
      if (!target->unfiltered) return false;
    }
  }
  if (r.transform && o->surface && o->surface->geometry) {
    const SavedTransform& t = *r.transform;
    Surface& s = *o->surface;
    TransformFields(s, *s.geometry, t, [](auto& live, const auto& saved) { CopyField(saved, live); });
  }
  bool transition_clock = false;
  for (const SavedAnimation& a : r.animations) {
    if (a.kind < 0 || a.kind >= kAnimationKinds) return false;
    transition_clock = transition_clock || a.kind == kAnimTransition;
    AnimationBlock& b = o->animations[a.kind];
    b.clock_running = a.clock_running;
    b.restored = 1;
    b.clock = a.clock;
    b.multiplier = a.multiplier;
    std::memcpy(b.start, a.start, sizeof b.start);
    std::memcpy(b.target, a.target, sizeof b.target);
    b.steps = a.steps;
    b.time = a.time;
    for (int i = 0; i < 3; ++i) b.easing[i] = a.easing[i];
    std::snprintf(b.easing_name, sizeof b.easing_name, "%s", a.easing_name.c_str());
    b.path = a.path;
    b.path_text = a.path_text;
    b.sign = a.sign;
    b.last_flip = a.last_flip;
    b.shown_dx = a.shown_dx;
    b.shown_dy = a.shown_dy;
    b.hold = a.hold;
  }
  // A transition: its clock came above, its rule and table come here.
  if (transition_clock != r.transition.has_value()) return false;
  if (r.transition) {
    TransitionState saved;
    saved.rule_left = r.transition->rule_left;
    saved.rule_top = r.transition->rule_top;
    saved.rule_width = r.transition->rule_width;
    saved.rule_height = r.transition->rule_height;
    std::memcpy(saved.table, r.transition->table.data(), sizeof saved.table);
    if (!RestoreTransition(o, r.transition->rule_file, saved)) return false;
  }
  o->trail.on = r.trail.on;
  o->trail.count = std::clamp(r.trail.count, 0, kTrailMaxCount);
  o->trail.strength = r.trail.strength;
  o->trail.lag = r.trail.lag;
  if (r.camera && o->own_camera) {
    CameraRecord& c = *o->own_camera;
    const SavedCamera& s = *r.camera;
    c.x = s.x, c.y = s.y, c.z = s.z, c.angle_x = s.angle_x, c.angle_y = s.angle_y, c.angle_z = s.angle_z;
    c.initial_x = s.initial_x, c.initial_y = s.initial_y, c.initial_z = s.initial_z;
  }
  if (r.scrollbar_index && o->own_control)
    o->own_control->index = std::clamp(*r.scrollbar_index, 0, o->own_control->LastIndex());
  if (r.sound) {
    SoundStream* sound = ObjectSound(*o);
    if (!sound) return false;
    SoundSavedState s;
    s.state = r.sound->state;
    s.volume = r.sound->volume;
    s.pan = r.sound->pan;
    s.frequency = r.sound->frequency;
    s.play_count = r.sound->play_count;
    s.position = r.sound->position;
    sound->Restore(s);
    // A sound that played (or was paused) starts again where it was; while
    // the slot is restored Play only marks it, and it sounds once the game runs.
    if (s.state == kSoundPlaying || s.state == kSoundPaused || s.state == kSoundPausedBySystem) sound->Play();
    // Held by the system screen (a slot saved from the save screen), the
    // sound was playing for the game: it plays on, as no screen is left to
    // resume it.
    if (s.state == kSoundPaused) sound->Pause();
  }
  if (r.movie) {
    // The command opened the movie playing from its start.
    MovieStream* movie = ObjectMovie(*o);
    if (!movie || movie->loop() != (r.movie->loop != 0) || movie->alpha() != (r.movie->alpha != 0)) return false;
    const auto position = static_cast<int64_t>(r.movie->position);
    switch (r.movie->state) {
      case kMoviePlaying:
      case kMoviePausedByEngine:
        // Held while the slot is restored; the scene's clocks start it
        // again from here once the game runs.
        movie->Seek(position);
        movie->PauseForEngine();
        o->slots[kSlotMovieFrame] = SlotRoutine::kMovieFrame;
        break;
      case kMoviePaused:
        movie->Seek(position);
        movie->Pause();
        o->slots[kSlotMovieFrame] = SlotRoutine::kMovieFrame;
        break;
      default:
        movie->Stop();
        movie->Seek(position);
        o->slots[kSlotMovieFrame] = static_cast<SlotRoutine>(r.slots[kSlotMovieFrame]) == SlotRoutine::kMovieFrame
                                        ? SlotRoutine::kMovieFrame
                                        : SlotRoutine::kIdle;
        break;
    }
  } else if (o->movie) {
    return false;  // a record without its movie part does not fit a movie
  }
  // The routine slots, as far as they name routines this kind can run.
  for (int i = 0; i < kSavedSlotCount; ++i) {
    const auto code = static_cast<SlotRoutine>(r.slots[i]);
    if (i == kSlotTransition || i == kSlotMovieFrame) continue;
    switch (code) {
      case SlotRoutine::kEmpty: case SlotRoutine::kIdle: case SlotRoutine::kStopped: case SlotRoutine::kHidden:
      case SlotRoutine::kTextFinished: case SlotRoutine::kPictureDraw: case SlotRoutine::kMaskDraw:
      case SlotRoutine::kMoveStep: case SlotRoutine::kFadeStep: case SlotRoutine::kZoomStep:
      case SlotRoutine::kRotateStep: case SlotRoutine::kShakeStep: case SlotRoutine::kShow:
      case SlotRoutine::kRunningText:
        o->slots[i] = code;
        break;
      default:
        break;  // a routine of a kind the object is not: the command's own stays
    }
  }
  if (r.drawn_effect) {
    // A DrawEffect effect starts again on the picture as it now is, and
    // its own record then puts it where it was.
    const EffectStartRecord start{r.drawn_effect->name, r.drawn_effect->time, r.drawn_effect->from,
                                  r.drawn_effect->to, r.drawn_effect->easing};
    const char* why = nullptr;
    if (!RestartDrawnEffect(o, start, &why)) return false;
  }
  // The restarted effect took the kept pixels as the picture it works
  // from; the one it worked from comes back before its record puts it
  // where it was, and the picture then shows what it showed.
  const std::map<std::string, PicturePtr>::const_iterator none = files.pictures.end();
  auto second = r.second ? files.pictures.find(r.second->reference) : none;
  if (r.second && (second == none || !RestoreEffectUntouchedPicture(o, *second->second))) return false;
  if (!r.effect.empty() &&
      LoadEffectRecord(o, r.effect.data(), r.effect.size()) != static_cast<long>(r.effect.size()))
    return false;
  if (r.second) {
    const SavedPicture& kept_ref = r.drawn ? *r.drawn : *r.shown->picture;
    auto kept = files.pictures.find(kept_ref.reference);
    Picture* target = OwnedPicture(o);
    if (kept == none || !target || !target->pixels || !kept->second->pixels ||
        target->buffer_width != kept->second->buffer_width || target->buffer_height != kept->second->buffer_height ||
        !UnsharePixels(target))
      return false;
    std::memcpy(target->pixels, kept->second->pixels,
                static_cast<size_t>(target->buffer_width) * static_cast<size_t>(target->buffer_height) * 4);
  }
  if (r.text) {
    const SavedText& saved = *r.text;
    TextWindowSave t;
    t.cell_count = saved.cell_count;
    t.next = saved.next;
    t.shown_since_wait = saved.shown_since_wait;
    t.page_start = saved.page_start;
    t.show_rest = saved.switches & kTextShowRest;
    t.reveal_all = saved.switches & kTextRevealAll;
    t.to_backlog = saved.switches & kTextToBacklog;
    t.icons = saved.switches & kTextIcons;
    t.voice_current = saved.switches & kTextVoiceCurrent;
    t.voice_spent = saved.switches & kTextVoiceSpent;
    t.statements_spent = saved.switches & kTextStatementsSpent;
    t.icon_x = saved.icon_x;
    t.icon_y = saved.icon_y;
    t.pause_ms = saved.pause_ms;
    t.click_wait = saved.click_wait;
    if (r.text_voice) {
      t.voice_index = r.text_voice->index;
      t.voice_position = r.text_voice->position;
    }
    // The command laid the text out again; it must be the same text.
    if (!RestoreTextWindow(o, t)) return false;
  }
  InvalidateSceneObject(*o);
  return true;
}

// What stands in for the source of a record's command: the saved object
// whose picture it showed, its stored pixels, or a placeholder dropped once
// the object is made (it showed nothing).
void StandInFor(const FrameRecord& r, SlotFiles& files, const std::map<uint32_t, SceneObject*>& rebuilt,
                std::optional<SourcePictureStandIn>* out) {
  std::optional<SourcePictureStandIn>& stand_in = *out;
  if (!r.shown) return;
  switch (r.shown->how) {
    case FrameRecord::Shown::kNothing:
      if (PicturePtr placeholder = AllocatePicture(1, 1)) {
        placeholder->width = placeholder->height = 1;
        BuildRowTable(placeholder.get());
        stand_in.emplace(std::move(placeholder));
      }
      break;
    case FrameRecord::Shown::kSourceObject: {
      auto it = rebuilt.find(*r.source);
      SceneGuard guard;
      if (it != rebuilt.end()) {
        if (Picture* p = OwnedPicture(it->second)) stand_in.emplace(p, it->second);
      }
      break;
    }
    case FrameRecord::Shown::kStored: {
      auto it = files.pictures.find(r.shown->picture->reference);
      if (it != files.pictures.end()) stand_in.emplace(CopyOfPicture(*it->second));
      break;
    }
  }
}

// The object made over a placeholder shows nothing, as before the save.
void DropPlaceholder(SceneObject* o) {
  SceneGuard guard;
  if (!o->surface) return;
  o->surface->owned_picture.reset();
  o->surface->picture = nullptr;
  o->image = nullptr;
}

bool RebuildObjects(SlotFiles& files) {
  const std::vector<ScriptProcess*> processes = RootProcesses(kNormalRoot);
  std::set<const SceneObject*> unclaimed;
  std::map<uint32_t, SceneObject*> rebuilt;  // by the identity saved
  for (size_t i = 0; i < files.records.size(); ++i) {
    const FrameRecord& r = files.records[i];
    if (r.process_index >= static_cast<int32_t>(processes.size()))
      return Fail("load: object " + std::to_string(i + 1) + " belongs to a process the save does not hold");
    ScriptProcess* process = processes[r.process_index];
    ScriptBlock* block = process->current;
    if (!block) return Fail("load: object " + std::to_string(i + 1) + " belongs to a process without a block");
    // An object an earlier record's command made already, under this name.
    SceneObject* made = nullptr;
    if (SceneObject* spare = MadeObjectFor(unclaimed, r); spare && r.name == spare->name) made = spare;
    if (!made) {
      std::set<const SceneObject*> before;
      {
        SceneGuard guard;
        for (auto& entry : FamilyList(kSceneFamily).entries) before.insert(entry.get());
      }
      char prefix[sizeof block->object_prefix];
      std::memcpy(prefix, block->object_prefix, sizeof prefix);
      std::snprintf(block->object_prefix, sizeof block->object_prefix, "%s", r.parent.c_str());
      const std::string command = r.command;  // dispatch reads a text of its own
      // A text is laid out again with the default font it was made with; the
      // game's own default font is put back after.
      std::optional<DefaultFontRecord> game_font;
      if (r.text && r.text_font) {
        game_font = GetDefaultFont();
        DefaultFontRecord font;
        font.face = r.text->font_face;
        font.size = r.text_font->size;
        font.weight = r.text_font->weight;
        font.fill = r.text_font->fill;
        font.outline = r.text_font->outline;
        font.directions = static_cast<uint16_t>(r.text_font->directions);
        SetDefaultFont(font);
      }
      // ... and with the values its <VALUE>s showed then.
      std::vector<LayoutValue> values;
      for (const SavedValue& v : r.text_values) values.push_back(LayoutValue{v.name, v.text});
      bool stood_in = false;
      {
        RecordedLayoutValues recorded(r.text ? &values : nullptr);
        std::optional<SourcePictureStandIn> stand_in;
        StandInFor(r, files, rebuilt, &stand_in);
        if (r.shown && !stand_in)
          return Fail("load: the picture object \"" + r.name + "\" showed cannot be found in the slot");
        DispatchCommand(block, process, command.c_str());
        stood_in = stand_in && stand_in->taken();
      }
      if (game_font) SetDefaultFont(*game_font);
      std::memcpy(block->object_prefix, prefix, sizeof prefix);
      std::set<const SceneObject*> fresh;
      {
        SceneGuard guard;
        for (auto& entry : FamilyList(kSceneFamily).entries)
          if (!before.count(entry.get())) fresh.insert(entry.get());
      }
      made = MadeObjectFor(fresh, r);
      unclaimed.insert(fresh.begin(), fresh.end());
      if (made && r.shown && !stood_in)
        return Fail("load: the command of object \"" + r.name + "\" took no picture: " + r.command);
      if (made && r.shown && r.shown->how == FrameRecord::Shown::kNothing) DropPlaceholder(made);
      // Pixels of its own now: a later save keeps them again.
      if (made && r.shown && r.shown->how == FrameRecord::Shown::kStored) made->picture_generated = 1;
    }
    if (!made) return Fail("load: the command of object \"" + r.name + "\" made nothing: " + r.command);
    unclaimed.erase(made);
    if (!ApplyRecord(made, r, files)) return Fail("load: the properties of object \"" + r.name + "\" do not fit it");
    rebuilt[r.identity] = made;
  }
  return true;
}

}  // namespace

LoadOutcome LoadSlot(int slot, bool fades) {
  t_last_error.clear();
  if (!SaveEnabled() || !SlotInRange(slot)) return LoadOutcome::kNotLoaded;
  Host().SetCursorShape(CursorShape::Wait);
  // The main thread draws the loading picture itself.
  SuspendRender();
  LoadingPicture loading(kLoadingPicture);
  loading.TakeBackground();
  if (fades) loading.Fade(0, 255, kLoadingFadeInStep);
  SetEngineState(kStateRestoring);
  auto finish = [&](bool rebuilt) {
    Host().SetCursorShape(CursorShape::Arrow);
    if (rebuilt) {
      RedrawIntoFrame();
      loading.TakeBackground();
    }
    if (fades) {
      loading.Fade(255, 0, kLoadingFadeOutStep);
      SleepMs(kLoadSettleMs);
    }
    RestartClocks();
    loading.Remove();
    RedrawAll();
    SetEngineState(kStateRunning);
    ResumeRender();
  };

  std::string why;
  SlotFilesPtr files = ReadSlotFiles(SaveFolder(), slot, &why);
  if (!files) {
    // Nothing of the game was touched: it goes on, and the back slot stays.
    Fail("load: slot " + std::to_string(slot) + " cannot be loaded: " + why);
    finish(false);
    return LoadOutcome::kNotLoaded;
  }

  StopAllProcesses();
  ResetSceneTree();
  ThreadHandle thread = kNoThread;
  bool ok = RestoreTable(VariableTable::kLocal, files->variables.data(), files->variables.size());
  if (!ok) Fail("load: the slot's variables do not restore");
  if (ok) {
    // The menu switches start cleared; a slot saved from a system screen
    // holds $SYSTEM_intrude = 1, yet after the load no system screen runs.
    ResetMenuVariables();
    if (FindVariable("$SYSTEM_intrude", nullptr)) SetVariableNumber("$SYSTEM_intrude", 0);
  }
  if (ok && !DeserialiseBacklog(files->backlog.data(), files->backlog.size())) {
    ok = false;
    Fail("load: the slot's backlog does not restore");
  }
  std::vector<uint8_t> trailer;
  if (ok && !RestoreScriptSnapshot(files->script.data(), files->script.size(), true, &thread, &trailer)) {
    ok = false;
    Fail("load: the slot's script state does not restore");
  }
  if (ok) {
    // Before the objects: each text is laid out with its own font and the
    // default one is put back after it.
    std::optional<SavedDefaultFont> font;
    std::string reason;
    if (!DecodeDefaultFontPart(trailer.data(), trailer.size(), &font, &reason)) {
      // Nothing is lost but the font: the load goes on with the one in use.
      std::fprintf(stderr, "vmengine: load: %s; the default font in use stays\n", reason.c_str());
    } else if (font) {
      DefaultFontRecord record;
      record.face = font->face;
      record.size = font->font.size;
      record.weight = font->font.weight;
      record.fill = font->font.fill;
      record.outline = font->font.outline;
      record.directions = static_cast<uint16_t>(font->font.directions);
      SetDefaultFont(record);
    }
  }
  if (ok) ok = RebuildObjects(*files);
  if (!ok) {
    EngineMessageBox(EngineString(kStringSaveRecoveryFailure), WindowTitle(), MessageBoxButtons::Ok,
                     MessageBoxIcon::Error);
    RequestQuit();
    return LoadOutcome::kFailedRebuilding;
  }
  FixUpAfterLoad();
  DeleteSlot(kBackSlot);
  finish(true);
  if (thread != kNoThread) ResumeEngineThread(ThreadRef::Of(thread));
  return LoadOutcome::kLoaded;
}

void RequestSlotLoad(int slot) {
  if (!SaveEnabled() || !SlotInRange(slot)) return;
  g_pending_load.store(slot);
  SetEngineState(kStateLoadRequested);
}

int PendingSlotLoad() { return g_pending_load.load(); }

void RunRequestedLoad() {
  const int slot = g_pending_load.exchange(0);
  if (slot == 0) {
    SetEngineState(kStateRunning);
    return;
  }
  LoadSlot(slot, g_load_fades.load());
}

void SetLoadFadesForTesting(bool on) { g_load_fades.store(on); }

}  // namespace vm
