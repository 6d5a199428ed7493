// vmtool lint over a 10 MB game (40 script files reached from the start
// script), in memory; the goal is under a second. A memchr scan of the same
// bytes is timed beside it as the anchor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/cp932.h"
#include "tools/lint.h"

namespace {

constexpr int kFiles = 40;

// Builds the game on the first call and returns the same map afterwards. Its text must stay free
// of lint errors and warnings, or the benchmark reports an error.
const std::map<std::string, std::string>& TenMegabyteGame() {
  static const std::map<std::string, std::string> game = [] {
    std::map<std::string, std::string> files;
    files["./system/System.ini"] = vm::Utf8ToCp932("[スクリプト]\r\nstart=script/start.txt\r\n");
    std::string start = "\nchapter main\n{\n";
    // Each script is named here once, which is how the linter reaches all of them from the start
    // script.
    for (int f = 0; f < kFiles; ++f) start += "\tcall_scene script/s" + std::to_string(f) + ".txt->s0;\n";
    start += "}\n";
    files["script/start.txt"] = start;
    files["bg/bg.png"] = "x";
    char buffer[4096];
    for (int f = 0; f < kFiles; ++f) {
      std::string s;
      // The size is tested before a block is added: each file grows to at least 10,485,760 / 40 =
      // 262,144 bytes and overshoots by less than one block.
      for (int i = 0; s.size() < (10u << 20) / kFiles; ++i) {
        // The four numbers are all i. Each scene thus calls itself, so the target exists even in a
        // file's last block, and scene and function names don't repeat within a file.
        std::snprintf(buffer, sizeof buffer,
                      "\nscene s%d {\n"
                      "  CreateTexture(\"bg\", 0, 0, 0, \"bg/bg.png\"); // background\n"
                      "  $count = $count + 1;\n"
                      "  if ($count > 3) { Wait(100); } else { Fade(\"bg\", 300, 0, 0, TRUE); }\n"
                      "  Move(\"bg\", 500, 10, 20, 0, TRUE);\n"
                      "  /* a comment { with braces } */\n"
                      "  <PRE t%d>\n"
                      "  [win] \x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x42{ $seen = 1; }<K>\n"
                      "  The weather is fine today, <RUBY TEXT=x>isn't</RUBY> it?\n"
                      "  [win] Second line of the entry.\n"
                      "  </PRE>\n"
                      "  call_scene @->s%d;\n"
                      "  WaitKey();\n"
                      "}\n"
                      "function f%d($a, label) { SetVolume(label, 300, $a, 0); }\n",
                      i, i, i, i);
        s += buffer;
        for (int k = 0; k < 8; ++k) s += "  Wait(16); $x = $x * 2 + 1; Draw();\n";
      }
      files["script/s" + std::to_string(f) + ".txt"] = s;
    }
    return files;
  }();
  return game;
}

size_t GameBytes() {
  size_t n = 0;
  for (const auto& [name, text] : TenMegabyteGame()) n += text.size();
  return n;
}

// After the final newline p equals end; memchr over zero bytes returns null and ends the loop.
size_t MemchrLines() {
  size_t lines = 0;
  for (const auto& [name, text] : TenMegabyteGame()) {
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
      ++lines;
      ++p;
    }
  }
  return lines;
}

void BM_LintTenMegabyteGame(benchmark::State& state) {
  const auto& game = TenMegabyteGame();
  vm::lint::Files files;
  files.exists = [&](const std::string& path) { return game.count(path) > 0; };
  // Copies the text out of the map, so the measured lint time includes that copy. A path not in
  // the map returns false and leaves data alone.
  files.read = [&](const std::string& path, std::string* data) {
    auto it = game.find(path);
    if (it == game.end()) return false;
    *data = it->second;
    return true;
  };
  // Timed by hand beside the library's own clock, because the ratio to memchr needs the seconds
  // per lint.
  double seconds = 0;
  vm::lint::Report report;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    report = vm::lint::LintGame(files);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Expects 40 scripts plus the start script, 41 in all. This catches a run that looks fast only
  // because files weren't reached. Only the last iteration's report is checked.
  if (report.errors + report.warnings != 0 || report.scripts != kFiles + 1) {
    state.SkipWithError("the generated game should lint clean, every file read");
  }
  auto start = std::chrono::steady_clock::now();
  constexpr int kScans = 20;
  // The mean of 20 scans steadies a short measurement. The map was already built above, so its
  // construction isn't counted.
  for (int i = 0; i < kScans; ++i) benchmark::DoNotOptimize(MemchrLines());
  const double memchr_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kScans;
  const double per_lint = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * GameBytes()));
  state.counters["script_MB"] = static_cast<double>(report.script_bytes) / 1e6;
  state.counters["seconds"] = per_lint;
  state.counters["goal_seconds"] = 1.0;
  // A lint of 0.2 s beside a scan of 0.002 s would show 100.
  state.counters["x_memchr_time"] = per_lint / memchr_seconds;
}
BENCHMARK(BM_LintTenMegabyteGame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
