// Request handlers of every kind, falling through from the kind's words to
// the shared ones.
#include "scene/scene_requests.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "render/compose.h"
#include "scene/scene_draw.h"
#include "scene/scene_host.h"
#include "scene/scene_tree.h"
#include "core/script_text.h"
#include "script/process.h"

namespace vm {
namespace {

// One step of Increment/Decrement is a hundredth of the track, Next/Prev a
// tenth; both at least one point.
inline constexpr int kScrollSmallStepDivisor = 100;
inline constexpr int kScrollPageDivisor = 10;

// The last stop of every chain. These words only set flags and ask for no redraw; 0 tells the
// caller that no handler knew the word.
int DefaultHandler(SceneObject* o, const char* text) {
  if (RequestWordIs(text, "Lock")) {
    o->locked = 1;
    return 1;
  }
  if (RequestWordIs(text, "UnLock")) {
    o->locked = 0;
    return 1;
  }
  if (RequestWordIs(text, "Disused")) {
    o->disused = 1;
    return 1;
  }
  return 0;
}

// Selects the mode and asks for a redraw in one place, so that no picture word can change the
// compositing and leave old pixels on the screen.
int SelectMode(SceneObject* o, uint32_t mode) {
  if (!o->surface) return 0;
  SelectCompositing(o->surface, mode);
  InvalidateSceneObject(*o);
  return 1;
}

// The picture words need a picture: an object without one (a sound) passes
// them on.
int PictureHandler(SceneObject* o, const char* text) {
  if (!o->surface) return DefaultHandler(o, text);
  if (RequestWordIs(text, "Erase")) {
    // Only the draw slot stops; the object and its surface stay, so a later Enter can show them
    // again.
    o->draw_slot() = SlotRoutine::kStopped;
    InvalidateSceneObject(*o);
    return 1;
  }
  if (RequestWordIs(text, "Enter")) {
    RunShowSlot(o);
    InvalidateSceneObject(*o);
    return 1;
  }
  if (RequestWordIs(text, "Smoothing")) {
    // A colour picture takes the word without any change. The 1 keeps the word from being passed
    // on as unknown.
    if (o->surface->picture && o->surface->picture->format == kFormatColour) return 1;
    // The routines take the smoothing bit from the word the surface holds.
    o->surface->mode |= kModeSmoothing;
    return SelectMode(o, o->surface->mode);
  }
  if (RequestWordIs(text, "UnSmoothing")) {
    // Keeps the low twelve bits of the mode and clears all above them: 0x1003 becomes 0x003.
    o->surface->mode &= 0xFFFu;
    return SelectMode(o, o->surface->mode);
  }
  if (RequestWordIs(text, "NormalRender")) return SelectMode(o, kModeNormal);
  if (RequestWordIs(text, "AddRender")) return SelectMode(o, kModeAdditive);
  if (RequestWordIs(text, "SubRender")) return SelectMode(o, kModeSubtractive);
  return DefaultHandler(o, text);
}

// A text tries its own words first, then lends the two smoothing words to PictureHandler, then
// asks the text kind, then the default. The render words are not lent, so AddRender on a text
// never reaches SelectMode from here.
int TextHandler(SceneObject* o, const char* text) {
  if (RequestWordIs(text, "Erase")) {
    o->draw_slot() = SlotRoutine::kStopped;
    SlotRoutine& progress = o->slots[kSlotTextProgress];
    // A reveal that never began or has already finished keeps its state; any other is marked
    // stopped, which TextWindowKind::AfterLoad turns back into a running one.
    if (progress != SlotRoutine::kIdle && progress != SlotRoutine::kTextFinished) progress = SlotRoutine::kStopped;
    InvalidateSceneObject(*o);
    return 1;
  }
  if (RequestWordIs(text, "Enter")) {
    // Sets the reveal's last step to now before it is marked running, so the time the text spent
    // erased is not taken for reveal time.
    Kinds().text.RestartTimer(o);
    o->slots[kSlotTextProgress] = SlotRoutine::kRunningText;
    RunShowSlot(o);
    InvalidateSceneObject(*o);
    return 1;
  }
  // A text window is a picture to the smoothing words.
  if (RequestWordIs(text, "Smoothing") || RequestWordIs(text, "UnSmoothing")) return PictureHandler(o, text);
  if (Kinds().text.Request(o, text)) return 1;
  return DefaultHandler(o, text);
}

int ScrollbarHandler(SceneObject* o, const char* text) {
  struct Word {
    const char* word;
    ScrollStep step;
  };
  // kStart and kEnd have no word here; they are reached only by calling StepScrollbar directly.
  static constexpr Word kWords[] = {{"Increment", ScrollStep::kIncrement},
                                    {"Decrement", ScrollStep::kDecrement},
                                    {"Next", ScrollStep::kNext},
                                    {"Prev", ScrollStep::kPrev}};
  for (const Word& w : kWords) {
    if (RequestWordIs(text, w.word)) {
      // StepScrollbar reports nothing, so the word counts as taken even when the object has no
      // control or no points and nothing moved.
      StepScrollbar(o, w.step);
      return 1;
    }
  }
  return PictureHandler(o, text);
}

int ProcessHandler(SceneObject* o, const char* text) {
  ProcessLink* link = o->process;
  auto request = [](ScriptBlock* block, const char* word, const std::function<bool()>& alive) {
    return RequestBlockProcess(block, word, alive);
  };
  // Without a block there is nothing to start or stop, so even "Stop" goes to the default handler
  // and comes back as 0.
  if (!link || !link->block) return DefaultHandler(o, text);
  ScriptBlock* block = link->block;
  if (RequestWordIs(text, "Open") || RequestWordIs(text, "Start")) {
    // These wait for the block to take the request, which needs the lock
    // free: they run once the walk is over.
    char full[kSceneNameSize];
    ObjectFullName(*o, full);
    const int owner = o->owner;
    // The closure takes copies because the object, the buffer and the request text may be gone
    // when it runs. The word is rebuilt from a literal, which drops anything that followed it in
    // the text.
    const std::string name(full), word(RequestWordIs(text, "Open") ? "Open" : "Start");
    RunAfterSceneUnlock([owner, name, word, block, request] {
      // Finds the object again by name under its own guard and compares only the block's address,
      // so a block that is gone is never read. A new object of the same name with another block
      // fails the test.
      auto alive = [owner, name, block] {
        SceneGuard guard;
        if (!guard) return false;
        SceneObject* found = FindObjectFor(owner, name.c_str());
        return found && found->process && found->process->block == block;
      };
      // The guard inside alive is released when it returns, so the request itself starts without
      // that lock. The same test goes along with the request, to be asked again later.
      if (alive()) request(block, word.c_str(), alive);
    });
    // The 1 means that the request is queued, not that the block has taken it.
    return 1;
  }
  // These go to the block at once, with no alive test. The block's own answer is returned, so a
  // refusal gives 0 and the word is not tried on the default handler.
  for (const char* word : {"Stop", "Pause", "Resume"}) {
    if (RequestWordIs(text, word)) return request(block, word, {});
  }
  return DefaultHandler(o, text);
}

}  // namespace

bool RequestWordIs(const char* text, const char* word) {
  if (!text) return false;
  const size_t n = std::strlen(word);
  // Reading text[n] stays inside the string because the first n characters have already matched.
  // "Pause 3" matches "Pause", "Paused" does not, and case counts.
  return std::strncmp(text, word, n) == 0 && (text[n] == 0 || text[n] == ' ' || text[n] == '\t');
}

int HandleRequest(SceneObject* o, const char* text) {
  if (!o || !text) return 0;
  switch (o->request_handler) {
    case RequestHandler::kPicture: return PictureHandler(o, text);
    case RequestHandler::kText: return TextHandler(o, text);
    // The kind answers first, and only a word it refuses goes on to the picture words.
    case RequestHandler::kMovie: return Kinds().movie.Request(o, text) ? 1 : PictureHandler(o, text);
    case RequestHandler::kSound: return Kinds().sound.Request(o, text) ? 1 : PictureHandler(o, text);
    case RequestHandler::kScrollbar: return ScrollbarHandler(o, text);
    case RequestHandler::kProcess: return ProcessHandler(o, text);
    case RequestHandler::kDefault: break;
  }
  return DefaultHandler(o, text);
}

void StepScrollbar(SceneObject* o, ScrollStep step) {
  ScrollbarControl* control = o ? o->control : nullptr;
  if (!control || control->points_x.empty()) return;
  // A scrollbar tied to the backlog offers it the step first; when the backlog takes it, the index
  // stays as it is here and no redraw is asked for.
  if (control->backlog && Kinds().backlog.ScrollbarStep(static_cast<int>(step))) return;
  const int last = control->LastIndex();
  // With a last index of 250 the small step is 2 and the page 25. With 40 the small step would be
  // 0 and the bar would never move, so it is raised to 1.
  const int small = std::max(1, last / kScrollSmallStepDivisor);
  const int page = std::max(1, last / kScrollPageDivisor);
  int index = control->index;
  switch (step) {
    case ScrollStep::kIncrement: index += small; break;
    case ScrollStep::kDecrement: index -= small; break;
    case ScrollStep::kNext: index += page; break;
    case ScrollStep::kPrev: index -= page; break;
    case ScrollStep::kStart: index = 0; break;
    case ScrollStep::kEnd: index = last; break;
  }
  // A page from 245 gives 270 and is held at 250. At either end the index stays put, but the show
  // slot still runs and the object is still redrawn.
  control->index = std::clamp(index, 0, last);
  RunShowSlot(o);
  InvalidateSceneObject(*o);
}

void ObjectFullName(const SceneObject& object, char (&out)[kSceneNameSize]) {
  const SceneObject* chain[kSceneNameSize];
  int depth = 0;
  // Collects the objects from the leaf upwards and leaves the root itself out; the loop below
  // joins them in reverse, as in "a/b/c". The depth limit keeps the array in bounds, and a deeper
  // chain loses its topmost names.
  for (const SceneObject* o = &object; o && !o->is_root && depth < static_cast<int>(kSceneNameSize); o = o->parent) {
    chain[depth++] = o;
  }
  out[0] = 0;
  std::string name;
  for (int i = depth - 1; i >= 0; --i) {
    if (!name.empty()) name += '/';
    name += chain[i]->name;
  }
  CopyText(out, sizeof out, name.c_str());
}

}  // namespace vm
