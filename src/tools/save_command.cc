// vmtool save: what a save folder and its slots hold, for players and
// authors chasing a broken save. Reads only; never writes into the save.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "render/picture.h"
#include "render/png_write.h"
#include "save/engine_file.h"
#include "script/process.h"
#include "script/script_io.h"
#include "script/script_types.h"
#include "script/snapshot.h"
#include "script/variables.h"
#include "slots/save_slots.h"
#include "slots/slot_format.h"
#include "tools/tool_common.h"

namespace vm::tool {

namespace {

namespace fs = std::filesystem;

// Turns a save folder or one slot folder into text on standard output, or its thumbnail into a
// PNG. RunSaveCommand picks List, Dump or Thumb by the first argument and the argument count, and
// their return value is the exit status. Dump unpacks the slot's files one by one, keeps the
// script, frame and variable contents, and prints them in separate passes, so a slot that does not
// load can still be looked into. Those passes read fixed offsets through Le32 and stop or skip
// where the data falls short. Script processes come last, because listing them means restoring
// them into the script system's shared state, which DumpProcesses stops again.
const char kUsage[] =
    "usage: vmtool save list SAVEDIR\n"
    "       vmtool save dump SLOTDIR\n"
    "       vmtool save thumb SLOTDIR OUT.png\n"
    "\n"
    "list shows every slot folder of the save folder SAVEDIR (the folder that\n"
    "holds common/ and images/): its number, when it was saved, whether all its\n"
    "files are there and whether it loads. dump shows a slot folder's files\n"
    "(header and size), its variables, its objects with their names and\n"
    "commands, and its script processes. thumb writes the slot's thumbnail as\n"
    "a PNG picture.\n";

// Dump indexes this with the numeric value of a frame record's kind, so the order here must follow
// that enum, and a new kind needs its name at the matching place.
const char* kKindNames[] = {"plain", "picture", "window", "mask", "scrollbar", "camera",
                            "process", "text", "sound", "movie"};

// Reads four bytes, lowest first: 10 02 00 00 gives 0x210, or 528. A read past the end gives 0, so
// a header cut short shows as count 0 or a wrong tag instead of reading outside the buffer.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  // The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or more
  // would be shifted into the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The slot number of a folder named with four digits, or 0.
int SlotNumberOf(const std::string& name) {
  // The fixed length and the digit check below keep std::stoi from throwing or overflowing: its
  // largest input is 9999. The name "0000" also yields 0 and so counts as no slot.
  if (name.size() != 4) return 0;
  for (char c : name)
    if (c < '0' || c > '9') return 0;
  return std::stoi(name);
}

// Gives the file's modification time in local time, or "-" when the file cannot be queried, so an
// incomplete slot still gets its row in the list.
std::string TimeOf(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "-";
  char text[32];
  std::tm tm;
  localtime_r(&st.st_mtime, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Slots that are incomplete or fail to load are reported in their rows and do not change the exit
// status; it is a failure when SAVEDIR is no folder.
int List(const std::string& save) {
  std::error_code ec;
  if (!fs::is_directory(save, ec)) return Fail(kExitFailure, save + ": not a folder");
  std::vector<int> slots;
  for (const auto& entry : fs::directory_iterator(save, ec))
    if (entry.is_directory())
      if (const int n = SlotNumberOf(entry.path().filename().string())) slots.push_back(n);
  // Directory iteration has no defined order, so the rows are sorted by slot number.
  std::sort(slots.begin(), slots.end());
  std::printf("%-5s %-19s %-10s %s\n", "slot", "saved", "files", "load");
  for (int n : slots) {
    const fs::path folder = SlotFolder(save, n);
    std::string why;
    const bool complete = SlotComplete(save, n);
    // The files are read only when the slot is complete. So why is filled either by ReadSlotFiles
    // or by the next line, and the two never overwrite each other.
    const bool loads = complete && ReadSlotFiles(save, n, &why) != nullptr;
    if (!complete) why = "files are missing";
    // The strings built inside this call live until the whole call ends, which is what makes their
    // c_str() pointers valid here.
    std::printf("%04d  %-19s %-10s %s\n", n, TimeOf(folder / "frames.vmf").c_str(),
                complete ? "complete" : "incomplete", loads ? "loads" : ("fails: " + why).c_str());
  }
  if (slots.empty()) std::printf("(no slots)\n");
  return kExitOk;
}

// The block has its count at byte 12 and records of 1024 bytes from byte 16. A record is a kind
// byte, a name ending in NUL, a double and a text, and the last two move with the name's length.
// For a three-letter name the double starts at byte 8 and the text at byte 16.
void DumpVariables(const std::vector<uint8_t>& block) {
  const uint32_t count = Le32(block, 12);
  std::printf("variables: %u\n", count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 16 + static_cast<size_t>(i) * 1024;
    // The count comes from the file and may promise more than is there. With 1040 bytes, record 0
    // ends exactly at the end and is shown, while record 1 would need 2064 and stops the loop.
    if (at + 1024 > block.size()) {
      std::printf("  (cut short after %u)\n", i);
      break;
    }
    const char* rec = reinterpret_cast<const char*>(block.data() + at);
    // The limit of 130 keeps a name without its NUL from running on, and leaves the number and the
    // start of the text inside the record whatever the bytes are.
    const size_t name_length = strnlen(rec + 1, 130);
    double number = 0;
    // Copied rather than read through a pointer, since the name's length can put the double at an
    // unaligned address.
    std::memcpy(&number, rec + name_length + 5, sizeof number);
    // The length limit is what remains of the record after the name and number, so a text without
    // a NUL ends with its record and does not run into the next one.
    const std::string text(rec + name_length + 13, strnlen(rec + name_length + 13, 1024 - name_length - 13));
    const std::string name = DisplayName(std::string(rec + 1, name_length));
    if (rec[0] == static_cast<char>(VariableKind::kString))
      std::printf("  %s = \"%s\"\n", name.c_str(), DisplayName(text).c_str());
    else
      std::printf("  %s = %g\n", name.c_str(), number);
  }
}

// Script file reader for restoring a snapshot here: it refuses each request, so the listing takes
// nothing from game files through it.
bool ReadNothing(const char*, std::vector<char>*) { return false; }

void DumpProcesses(const std::vector<uint8_t>& script) {
  // Has to be set before the restore below, which could otherwise ask whatever reader was in
  // place.
  SetScriptFileReader(&ReadNothing);
  std::vector<uint8_t> trailer;
  // Restoring puts the processes into the script system and hands back the bytes after the script
  // state in trailer, where the default font is decoded from.
  if (!RestoreScriptSnapshot(script.data(), script.size(), false, nullptr, &trailer)) {
    std::printf("processes: the script state does not restore\n");
    return;
  }
  std::optional<SavedDefaultFont> font;
  std::string why;
  // There are three outcomes: the part is damaged and why says how, it holds a font, or it decodes
  // well but holds none.
  if (!DecodeDefaultFontPart(trailer.data(), trailer.size(), &font, &why))
    std::printf("default font: %s\n", why.c_str());
  else if (font)
    std::printf("default font: \"%s\" size %d, weight %d, fill %06X, outline %06X, directions %d\n",
                DisplayName(font->face).c_str(), font->font.size, font->font.weight, font->font.fill,
                font->font.outline, font->font.directions);
  else
    std::printf("default font: not kept (the loading game's stays)\n");
  const std::vector<ScriptProcess*> processes = RootProcesses(kNormalRoot);
  std::printf("processes: %zu\n", processes.size());
  for (size_t i = 0; i < processes.size(); ++i) {
    const ScriptProcess* p = processes[i];
    // A process may have no current block, and then "-" is shown in place of its name.
    std::printf("  [%zu] %s, at block \"%s\"\n", i, p->running.load() ? "running" : "stopped",
                p->current ? DisplayName(p->current->name).c_str() : "-");
    for (const ScriptFile& f : p->files)
      if (f.InUse()) std::printf("      file %s (%u bytes)%s\n", DisplayName(f.path).c_str(), f.size, f.included ? ", included" : "");
  }
  // The processes belong to the script system, not to the list above, so they are stopped once
  // printing is done. The pointers in processes are not used after this.
  StopAllProcesses();
}

// Shows the files first, then whether the slot loads as a whole, then the contents. Once the
// folder's name is accepted the result is success even for a broken slot, since showing the damage
// is the purpose.
int Dump(const std::string& slot_dir) {
  const fs::path folder = fs::path(slot_dir).lexically_normal();
  // A trailing slash leaves an empty last part after normalizing, so "save/0007/" steps up to
  // "save/0007" and the number can be read from its name.
  const fs::path named = folder.filename().empty() ? folder.parent_path() : folder;
  const int slot = SlotNumberOf(named.filename().string());
  if (!slot) return Fail(kExitFailure, slot_dir + ": not a slot folder (its name is four digits, 0001 to 9999)");
  // A bare "0007" has no parent part; its save folder is then the current one.
  const std::string save = named.parent_path().empty() ? "." : named.parent_path().string();
  std::printf("slot %04d in %s\n", slot, save.c_str());
  std::vector<uint8_t> script, frames, variables;
  for (const char* name : {"script.vmf", "frames.vmf", "bklg.vmf", "val.vmf", "thum.vmf", "done.vmf"}) {
    const fs::path path = named / name;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      std::printf("  %-10s missing\n", name);
      continue;
    }
    auto content = ReadEngineFile(path.string());
    if (!content) {
      std::printf("  %-10s does not unpack\n", name);
      continue;
    }
    // Content shorter than four bytes gives a shorter magic instead of a read past its end.
    const std::string magic(reinterpret_cast<const char*>(content->data()), std::min<size_t>(4, content->size()));
    std::printf("  %-10s %8ju bytes on disk, %8zu unpacked, magic \"%s\", tag %s", name,
                static_cast<uintmax_t>(fs::file_size(path, ec)), content->size(), DisplayName(magic).c_str(),
                Le32(*content, 4) == kSlotContentTag ? "ok" : "WRONG");
    // A raw picture has its format where the contents have their size.
    if (std::strcmp(name, "thum.vmf") == 0)
      std::printf(", %u x %u pixels\n", Le32(*content, 14), Le32(*content, 22));
    else
      std::printf(", size %u\n", Le32(*content, 8));
    // Moving must come after the printing above, which still reads the content. The name matches
    // at most one of these three lines, so the content is moved at most once.
    if (std::strcmp(name, "script.vmf") == 0) script = std::move(*content);
    if (std::strcmp(name, "frames.vmf") == 0) frames = std::move(*content);
    if (std::strcmp(name, "val.vmf") == 0) variables = std::move(*content);
  }
  std::string why;
  // Loads the slot again as a whole, because files that unpack one by one may still fail together.
  // The answer does not stop the dump below.
  if (ReadSlotFiles(save, slot, &why))
    std::printf("the slot loads\n");
  else
    std::printf("the slot does not load: %s\n", why.c_str());
  if (!variables.empty()) DumpVariables(variables);
  if (!frames.empty()) {
    const uint32_t count = Le32(frames, 12);
    std::printf("objects: %u\n", count);
    for (uint32_t i = 0; i < count; ++i) {
      // Records have a fixed size, so each position follows from the index alone and a damaged
      // record can be skipped without losing the ones after it.
      const size_t at = kFramesHeaderSize + static_cast<size_t>(i) * kFrameRecordSize;
      if (at + kFrameRecordSize > frames.size()) {
        std::printf("  (cut short after %u)\n", i);
        break;
      }
      // Made anew for each record, so optional parts of one object cannot show up under the next.
      FrameRecord r;
      std::string reason;
      if (!DecodeFrameRecord(frames.data() + at, kFrameRecordSize, &r, &reason)) {
        std::printf("  [%u] damaged: %s\n", i + 1, reason.c_str());
        continue;
      }
      // Objects are numbered from 1 here, while the cut-short message above gives the number of
      // records passed before the end.
      std::printf("  [%u] %s \"%s\" under \"%s\"%s%s, process %d: %s\n", i + 1,
                  kKindNames[static_cast<uint32_t>(r.kind)], DisplayName(r.name).c_str(),
                  DisplayName(r.parent).c_str(), r.alias.empty() ? "" : ", alias ",
                  DisplayName(r.alias).c_str(), r.process_index, DisplayName(r.command).c_str());
      if (!r.animations.empty()) std::printf("      %zu running animation(s)\n", r.animations.size());
      if (r.drawn) std::printf("      picture %s\n", r.drawn->reference.c_str());
      // What an object shows is printed by case: nothing, another object's picture known by its
      // saved identity, or a picture with its own reference.
      if (r.shown && r.shown->how == FrameRecord::Shown::kNothing)
        std::printf("      shows nothing (the object it was made from went)\n");
      if (r.shown && r.shown->how == FrameRecord::Shown::kSourceObject && r.source)
        std::printf("      shows (or was made from) the picture of the object saved as identity %u\n", *r.source);
      if (r.shown && r.shown->picture) std::printf("      shows %s\n", r.shown->picture->reference.c_str());
      if (r.second) std::printf("      its effect works from %s\n", r.second->reference.c_str());
      // States 1 and 4096 both print as playing and 256 as paused; any other value, such as 0,
      // prints as stopped.
      if (r.movie)
        std::printf("      movie %s at %llu ms%s%s\n",
                    r.movie->state == 1 || r.movie->state == 4096 ? "playing"
                    : r.movie->state == 256                      ? "paused"
                                                                 : "stopped",
                    static_cast<unsigned long long>(r.movie->position), r.movie->loop ? ", looping" : "",
                    r.movie->alpha ? ", alpha mask" : "");
      if (r.filter)
        std::printf("      filter: shade %d, tone %d%s%s\n", r.filter->shade_code, r.filter->tone_code,
                    r.filter->unfiltered ? ", original " : "",
                    r.filter->unfiltered ? r.filter->unfiltered->reference.c_str() : "");
      if (r.drawn_effect)
        std::printf("      effect %s by DrawEffect (time %d, %d to %d)\n", DisplayName(r.drawn_effect->name).c_str(),
                    r.drawn_effect->time, r.drawn_effect->from, r.drawn_effect->to);
      if (r.transition)
        std::printf("      transition, rule %s\n",
                    r.transition->rule_file.empty() ? "(none)" : DisplayName(r.transition->rule_file).c_str());
      if (!r.text_values.empty()) std::printf("      text shows %zu value(s)\n", r.text_values.size());
    }
  }
  if (!script.empty()) DumpProcesses(script);
  return kExitOk;
}

// Takes the folder as given and does not ask for a four-digit name, so a renamed or copied slot
// folder works as well.
int Thumb(const std::string& slot_dir, const std::string& out) {
  const fs::path path = fs::path(slot_dir) / "thum.vmf";
  PicturePtr picture = ReadPicture(path.string());
  if (!picture || !picture->pixels) return Fail(kExitFailure, path.string() + ": no thumbnail (missing or damaged)");
  // Rows in the picture start buffer_width pixels apart, which may be more than width. They are
  // copied into a buffer without gaps, since WritePng gets only width and height.
  std::vector<uint32_t> pixels(static_cast<size_t>(picture->width) * picture->height);
  for (int y = 0; y < picture->height; ++y)
    std::memcpy(&pixels[static_cast<size_t>(y) * picture->width],
                picture->pixels + static_cast<size_t>(y) * picture->buffer_width,
                static_cast<size_t>(picture->width) * 4);
  std::string error;
  if (!WritePng(out, pixels.data(), picture->width, picture->height, false, &error)) return Fail(kExitFailure, error);
  return kExitOk;
}

}  // namespace

// Help is looked for first, so "save dump --help" prints the usage and does not take "--help" for
// a folder. A wrong name or argument count prints the same text on standard error and returns the
// usage status.
int RunSaveCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (args.size() == 2 && args[0] == "list") return List(args[1]);
  if (args.size() == 2 && args[0] == "dump") return Dump(args[1]);
  if (args.size() == 3 && args[0] == "thumb") return Thumb(args[1], args[2]);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

}  // namespace vm::tool
