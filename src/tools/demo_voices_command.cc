// vmtool demo-voices: speaks the voice lines of the demo's scripts with
// espeak-ng and encodes them as Ogg Vorbis, so that the repository holds no
// recordings.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/demo_sounds.h"
#include "tools/demo_voices.h"
#include "tools/text_codec.h"
#include "tools/tool_common.h"

// Turns scripts into spoken Ogg Vorbis files in two passes. The first reads the scripts as UTF-8
// text, gathers their voice lines and prints the problems found, and it ends the command before
// anything is written if there were some. The second takes the accepted lines one at a time: the
// words go into a text file, espeak-ng makes a WAVE file of it, the samples are read back and
// tidied, and the encoder writes the target. Both work files are reused from line to line, so one
// line must be finished before the next begins.
extern char** environ;

namespace vm::tool {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: vmtool demo-voices [--espeak PROGRAM] OUTDIR SCRIPT...\n"
    "\n"
    "Finds the <VOICE NAME=... SRC=...> lines of the scripts' text blocks (UTF-8\n"
    "or CP932), speaks each one in Japanese with espeak-ng (PROGRAM, default\n"
    "espeak-ng found on PATH) and writes it as Ogg Vorbis to OUTDIR/voice/SRC\n"
    "(\".ogg\" added when SRC has no extension). A line is read from its tag to\n"
    "the next voice, page end or entry, with the ruby's readings in place of\n"
    "their kanji; a kanji without a reading is an error, since the speech\n"
    "engine reads kanji badly. The same scripts always give the same bytes.\n";

// How each character sounds: espeak-ng's pitch (0..99) and speed (words per
// minute). Hoshi is small and quick, Kumo slow and low.
struct Speaker {
  const char* name;
  // Pitch and speed stay text because they go straight into the argument list of espeak-ng.
  const char* pitch;
  const char* speed;
};
constexpr Speaker kSpeakers[] = {{"ホシ", "82", "160"}, {"クモ", "22", "125"}};
constexpr Speaker kNarrator = {"", "50", "150"};

// The name must match byte for byte in UTF-8; an empty or unlisted name gets the narrator. The
// result refers to a constant table, so it stays valid after the call.
const Speaker& SpeakerFor(const std::string& name) {
  for (const Speaker& s : kSpeakers)
    if (name == s.name) return s;
  return kNarrator;
}

bool ReadFile(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The leading bits give the length of the character: 0xE3 >> 4 is 14, so three bytes. A
    // continuation byte in this place gives 0 and fails the text.
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The script as UTF-8: taken as it is when it is UTF-8, else read as CP932.
bool ScriptText(const fs::path& path, std::string* utf8, std::string* error) {
  std::string bytes;
  if (!ReadFile(path, &bytes)) {
    *error = path.string() + ": cannot be read";
    return false;
  }
  if (ValidUtf8(bytes)) {
    *utf8 = std::move(bytes);
    return true;
  }
  // Reached when the bytes failed as UTF-8. A failed decoding is reported with the line of its
  // first problem.
  std::vector<TextProblem> problems;
  if (!DecodeCp932(bytes, utf8, &problems)) {
    *error = path.string() + ":" + std::to_string(problems.front().line) + ": neither UTF-8 nor CP932 text";
    return false;
  }
  return true;
}

// Runs the program with these arguments (no shell) and waits for it.
bool Run(const std::vector<std::string>& argv, std::string* error) {
  // The pointers lead into the strings of argv, which must stay unchanged until the program has
  // been started; the list has to end with a null pointer.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so the message is made from rc and not from
  // errno.
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    *error = argv[0] + " could not be started: " + std::strerror(rc);
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait with EINTR while the child still runs, so the wait is
  // repeated.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = argv[0] + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = argv[0] + " failed (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

// Little-endian: the loop starts at the highest byte, so 34 12 becomes 0x1234. The caller makes
// sure that at + bytes lies inside b.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The 16-bit mono PCM that espeak-ng writes, as samples in -1..1.
bool ReadMonoWave(const fs::path& path, std::vector<float>* samples, int* rate, std::string* error) {
  std::string b;
  if (!ReadFile(path, &b) || b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    *error = path.string() + ": espeak-ng wrote no WAVE file";
    return false;
  }
  int channels = 0, bits = 0;
  // Walks the chunks after the 12-byte RIFF header. Unknown ones are stepped over by their size,
  // plus one padding byte when the size is odd.
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    size_t size = Le(b, at + 4, 4);
    const size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= b.size()) {
      channels = static_cast<int>(Le(b, body + 2, 2));
      *rate = static_cast<int>(Le(b, body + 4, 4));
      bits = static_cast<int>(Le(b, body + 14, 2));
    } else if (id == "data") {
      // Both values are still 0 if no usable format chunk came before the data, so that order is
      // refused here too.
      if (channels != 1 || bits != 16) {
        *error = path.string() + ": not 16-bit mono";
        return false;
      }
      size = std::min(size, b.size() - body);  // a streamed file may give no length
      // Two bytes make a sample; an odd last byte is dropped.
      samples->resize(size / 2);
      for (size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = static_cast<int16_t>(Le(b, body + 2 * i, 2)) / 32768.0f;
      return true;
    }
    at = body + size + (size & 1);
  }
  *error = path.string() + ": no sound data";
  return false;
}

// Silence trimmed to a short breath at both ends, the peak brought to a
// common level, and short fades so that nothing clicks.
void Tidy(std::vector<float>* s, int rate) {
  const float quiet = 0.01f;
  size_t first = 0, last = s->size();
  while (first < last && std::fabs((*s)[first]) < quiet) ++first;
  while (last > first && std::fabs((*s)[last - 1]) < quiet) --last;
  // A fiftieth of a second: at 22050 Hz a breath is 441 samples. One is kept before the first loud
  // sample and three after the last, as far as the recording reaches.
  const size_t breath = static_cast<size_t>(rate / 50);
  first = first > breath ? first - breath : 0;
  last = std::min(s->size(), last + 3 * breath);
  std::vector<float> out(s->begin() + static_cast<std::ptrdiff_t>(first), s->begin() + static_cast<std::ptrdiff_t>(last));
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  // The loudest sample lands on 0.8; a peak of 0 keeps the gain at 1 and avoids dividing by zero.
  const float gain = peak > 0 ? 0.8f / peak : 1.0f;
  // At most half the sound, so that the two fades of a very short one do not overlap. At 22050 Hz
  // a fade is 110 samples.
  const size_t fade = std::min(out.size() / 2, static_cast<size_t>(rate / 200));
  for (size_t i = 0; i < out.size(); ++i) {
    float v = out[i] * gain;
    if (i < fade) v *= static_cast<float>(i) / fade;
    // The last sample has out.size() - i == 1 and so is multiplied by 0, as the first one is by
    // the other fade.
    if (out.size() - i <= fade) v *= static_cast<float>(out.size() - i - 1) / fade;
    out[i] = v;
  }
  *s = std::move(out);
}

}  // namespace

int RunDemoVoicesCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  std::string espeak = "espeak-ng";
  size_t first = 0;
  if (args.size() >= 2 && args[0] == "--espeak") {
    espeak = args[1];
    first = 2;
  }
  // At least OUTDIR and one script must follow the option.
  if (args.size() < first + 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const fs::path out = args[first];
  std::vector<VoiceLine> lines;
  bool bad = false;
  // Kept across the scripts, so two of them cannot claim the same voice file.
  std::map<std::string, std::string> made;  // voice file -> where it was written
  for (size_t i = first + 1; i < args.size(); ++i) {
    std::string text, error;
    if (!ScriptText(args[i], &text, &error)) return Fail(kExitFailure, error);
    std::vector<VoiceProblem> problems;
    for (VoiceLine& line : FindVoiceLines(text, &problems)) {
      const std::string where = args[i] + ":" + std::to_string(line.line);
      const fs::path file(line.file);
      if (file.has_extension() && file.extension() != ".ogg") {
        problems.push_back({line.line, "SRC \"" + line.file + "\": the voices are made as Ogg Vorbis (.ogg)"});
        continue;
      }
      // The extension is added before the duplicate check, so "a" and "a.ogg" count as the same
      // file.
      if (!file.has_extension()) line.file += ".ogg";
      if (!made.emplace(line.file, where).second) {
        problems.push_back({line.line, "SRC \"" + line.file + "\" is already the voice of " + made[line.file]});
        continue;
      }
      lines.push_back(std::move(line));
    }
    for (const VoiceProblem& p : problems) {
      std::fprintf(stderr, "vmtool: %s:%d: %s\n", args[i].c_str(), p.line, p.message.c_str());
      bad = true;
    }
  }
  // Problems of the scripts are gathered first, so one run shows them together and espeak-ng is
  // not started for a set with a bad line.
  if (bad) return kExitFailure;

  const fs::path work = out / ".speech";
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return Fail(kExitFailure, work.string() + ": " + ec.message());
  for (const VoiceLine& line : lines) {
    const fs::path target = out / "voice" / line.file;
    // SRC may name subfolders, so the folder is made for the line's own target.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Fail(kExitFailure, target.parent_path().string() + ": " + ec.message());
    const fs::path words = work / "line.txt", wave = work / "line.wav";
    std::string error;
    if (!WriteWholeFile(words.string(), reinterpret_cast<const uint8_t*>(line.reading.data()), line.reading.size(), &error))
      return Fail(kExitFailure, error);
    const Speaker& who = SpeakerFor(line.name);
    // The words are passed in a file, so their content cannot be taken for an option; "-b 1" tells
    // espeak-ng that the file is UTF-8.
    if (!Run({espeak, "-v", "ja", "-p", who.pitch, "-s", who.speed, "-b", "1", "-w", wave.string(), "-f", words.string()},
             &error))
      return Fail(kExitFailure, error);
    std::vector<float> samples;
    int rate = 0;
    if (!ReadMonoWave(wave, &samples, &rate, &error)) return Fail(kExitFailure, error);
    Tidy(&samples, rate);
    const std::string title = line.name + ": " + line.reading;
    if (!WriteOggVorbis(target.string(), 1, rate, samples, {}, title.c_str(), &error)) return Fail(kExitFailure, error);
  }
  // An error from removing the work folder is ignored, since the voices are already written.
  fs::remove_all(work, ec);
  std::printf("demo-voices: %zu voice lines in %s\n", lines.size(), (out / "voice").string().c_str());
  return kExitOk;
}

}  // namespace vm::tool
