#include "support/engine_harness.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/engine_state.h"
#include "app/autoplay.h"
#include "core/sync.h"

namespace vm::testing {
namespace fs = std::filesystem;

namespace {
void RealSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

EngineHarness::EngineHarness() {
  std::string pattern = (fs::temp_directory_path() / "vmengine-game-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data())) game_dir_ = buffer.data();
  RecordAudioTo("");
}

void EngineHarness::RecordAudioTo(const std::string& wav_path) {
  PlatformOptions options;
  options.headless = true;
  options.audio_out = wav_path;
  auto platform = CreateHeadlessPlatform(options);
  platform_.reset(static_cast<HeadlessPlatformControl*>(platform.release()));
}

void EngineHarness::SetAnswer(MessageBoxResult answer) {
  if (main_.joinable()) return;
  PlatformOptions options;
  options.headless = true;
  options.headless_answer = answer;
  auto platform = CreateHeadlessPlatform(options);
  platform_.reset(static_cast<HeadlessPlatformControl*>(platform.release()));
}

EngineHarness::~EngineHarness() {
  if (main_.joinable()) Quit();
  // The process is left as it was before any engine ran: a quit flag left
  // set would cut short what the next test of the same process does (a
  // LoadFont, a wait) while no engine runs.
  if (started_once_) ResetEngineStateAtStartup();
  if (!previous_dir_.empty()) (void)::chdir(previous_dir_.c_str());
  std::error_code ec;
  if (!game_dir_.empty()) fs::remove_all(game_dir_, ec);
}

void EngineHarness::WriteFile(const std::string& path, std::string_view bytes) {
  fs::path full = fs::path(game_dir_) / path;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void EngineHarness::WriteText(const std::string& path, std::string_view text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  WriteFile(path, crlf);
}

void EngineHarness::WriteSystemIni(const std::string& start, std::string_view extra) {
  // [スクリプト] in CP932.
  std::string ini = "[\x83\x58\x83\x4e\x83\x8a\x83\x76\x83\x67]\nstart=" + start + "\n";
  ini += extra;
  WriteText("system/System.ini", ini);
}

void EngineHarness::Start(EngineParts parts, EngineOptions options) {
  char cwd[4096];
  if (previous_dir_.empty() && ::getcwd(cwd, sizeof cwd)) previous_dir_ = cwd;
  if (::chdir(game_dir_.c_str()) != 0) return;
  if (options.instance_name == "VMS-0001") options.instance_name = "vmengine-harness-" + std::to_string(::getpid());
  if (!options.cpu_override) options.virtual_clock = true;
  finished_ = false;
  // Settle waits for the state to leave start-up; a state left over from an
  // earlier run in this process must not count.
  ResetEngineStateAtStartup();
  // A new harness stands for a new process: no variable of another
  // harness's run is left over. A second Start of the same harness keeps
  // them, as the tests of a next run expect.
  if (!started_once_) {
    ClearTable(VariableTable::kGlobal);
    ClearTable(VariableTable::kLocal);
    started_once_ = true;
  }
  if (script_host_) parts.hosts.script = script_host_;
  main_ = std::thread([this, parts, options] {
    exit_code_ = RunEngine(*platform_, parts, options);
    finished_ = true;
  });
}

bool EngineHarness::Running() const { return main_.joinable() && !finished_; }

bool EngineHarness::Settle(uint32_t timeout_ms) { return WaitUntilSettled(*platform_, timeout_ms, &finished_); }

bool EngineHarness::Advance(uint32_t ms) {
  // Until the engine's main thread takes part in the clock, an engine in
  // start-up would look at rest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DefaultSettleTimeoutMs());
  while (GetEngineState() == kStateStartup && !finished_) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    RealSleep(2);
  }
  return AdvanceVirtualClock(ms, DefaultSettleTimeoutMs());
}

uint32_t EngineHarness::Now() const { return TimeGetTime(); }

int EngineHarness::WaitForExit(uint32_t timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The engine holds its clock at the end of start-up; a release before
  // that would be undone.
  while (GetEngineState() == kStateStartup && !finished_ && std::chrono::steady_clock::now() < deadline) RealSleep(2);
  ReleaseVirtualClock();
  while (!finished_ && std::chrono::steady_clock::now() < deadline) RealSleep(2);
  if (!finished_) return -1;
  main_.join();
  return exit_code_;
}

int EngineHarness::Quit() {
  if (!main_.joinable()) return exit_code_;
  RequestQuit();
  main_.join();
  return exit_code_;
}

std::optional<VariableValue> EngineHarness::Variable(std::string_view name) const {
  VariableValue v;
  if (!FindVariable(name, &v)) return std::nullopt;
  return v;
}

std::optional<std::string> EngineHarness::VariableText(std::string_view name) const { return VariableDisplayValue(name); }

std::vector<uint32_t> EngineHarness::Frame() const { return platform_->GrabFrame(); }

void EngineHarness::KeyDown(int vk) { PostKeyDown(*platform_, vk); }
void EngineHarness::KeyUp(int vk) { PostKeyUp(*platform_, vk); }
bool EngineHarness::Key(int vk) {
  const bool settled = KeySettled(*platform_, vk, DefaultSettleTimeoutMs(), &finished_);
  EXPECT_TRUE(settled) << "the engine did not settle after key " << vk << " went down";
  return settled;
}
bool EngineHarness::Click(int x, int y) {
  const bool settled = ClickSettled(*platform_, x, y, false, DefaultSettleTimeoutMs(), &finished_);
  EXPECT_TRUE(settled) << "the engine did not settle during a click at " << x << ", " << y;
  return settled;
}
bool EngineHarness::RightClick(int x, int y) {
  const bool settled = ClickSettled(*platform_, x, y, true, DefaultSettleTimeoutMs(), &finished_);
  EXPECT_TRUE(settled) << "the engine did not settle during a right click at " << x << ", " << y;
  return settled;
}
void EngineHarness::KeyAtOnce(int vk) {
  KeyDown(vk);
  KeyUp(vk);
}
void EngineHarness::ClickAtOnce(int x, int y) { PostClick(*platform_, x, y); }
void EngineHarness::Move(int x, int y) { PostMouseMove(*platform_, x, y); }
void EngineHarness::Wheel(int notches) { PostWheel(*platform_, notches); }

}  // namespace vm::testing
