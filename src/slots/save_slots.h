// Save slots: the running game into a numbered folder of the save folder
// and back. A slot is written as a whole or not at all: every file goes to
// a temporary beside its name, and only when all of them are on the disk
// are they renamed over the old ones, the completeness marker last. A load
// reads and checks every file before it changes anything.
//
//   "<save>/%04d/"   script.vmf frames.vmf bklg.vmf val.vmf thum.vmf done.vmf
//   "<save>/images/" the pictures objects made at run time, "*_%04d.vmf"
//   "<save>/common/" val.vmf (the global variables), bkmk.vmf
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vm {

inline constexpr int kBackSlot = 9999;
inline constexpr char kSlotMarkerFile[] = "done.vmf";
inline constexpr char kLoadingPicture[] = "cg/sys/load/loading.png";

// "<save folder>/%04d"; empty when no save folder is chosen.
std::string SlotFolder(int slot);
std::string SlotFolder(const std::string& save_folder, int slot);

// Saves the game into the slot. True when saving is disabled (nothing is
// written); false, with the previous slot exactly as it was and the reason
// on stderr, when anything cannot be built or written.
bool SaveSlot(int slot);
// The reason the last SaveSlot or LoadSlot failed on this thread.
const std::string& LastSlotError();

// Every file of the slot is there (thum.vmf not asked of slot 9999) and the
// common val.vmf too.
bool SlotComplete(int slot);
bool SlotComplete(const std::string& save_folder, int slot);

// Removes the slot's files and its pictures in "images".
void DeleteSlot(int slot);

// The slot's files read whole, unwrapped and checked, before anything of
// the running game is touched.
struct SlotFiles;
struct SlotFilesDeleter {
  void operator()(SlotFiles* files) const;
};
using SlotFilesPtr = std::unique_ptr<SlotFiles, SlotFilesDeleter>;
SlotFilesPtr ReadSlotFiles(const std::string& save_folder, int slot, std::string* why);

// A load of the slot as the main thread runs it (EngineState 513): the
// loading picture, the files read and checked (a slot that fails here
// changes nothing, and the back slot is kept), the game cleared, the
// variables, processes and objects rebuilt, the back slot removed. A
// failure while rebuilding shows message 113 and ends the program.
enum class LoadOutcome { kLoaded, kNotLoaded, kFailedRebuilding };
// fades: the loading picture fades in and out and the load waits its
// second (off for measuring the load itself).
LoadOutcome LoadSlot(int slot, bool fades = true);

// The slot a Load command asked for; the main loop takes it.
void RequestSlotLoad(int slot);
int PendingSlotLoad();
// The main loop's part for EngineState 513.
void RunRequestedLoad();
// The main loop's loads skip the fades and the wait (the tests of what a
// load restores).
void SetLoadFadesForTesting(bool on);

// The tests stop a save between its files.
using SlotSaveHook = void (*)(const std::string& stage);
void SetSlotSaveHookForTesting(SlotSaveHook hook);

}  // namespace vm
