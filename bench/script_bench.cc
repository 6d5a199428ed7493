// Script core speed: indexing a 10 MB script (beside a plain memchr scan of
// the same text), one `$i=$i+1` statement, and matching a command name at
// the cursor (beside a single strncmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "script/dispatch.h"
#include "script/expression.h"
#include "script/parser.h"
#include "script/script_types.h"
#include "script/variables.h"

namespace {

// Scenes of ordinary statements, text blocks with embedded statements and
// functions, repeated up to the size.
const std::string& TenMegabyteScript() {
  // The lambda runs once, on the first call, and the string lives until the program ends. The
  // memchr scan and the indexer therefore read identical bytes, and their times can be compared
  // directly.
  static const std::string text = [] {
    std::string s;
    // 10u << 20 is 10 485 760 bytes. The loop tests the size only between rounds, so the text ends
    // a little past that, after a complete round.
    s.reserve(10u << 20);
    char buffer[4096];
    for (int i = 0; s.size() < (10u << 20); ++i) {
      // The arguments fill, in order, the scene name, the picture number, the text name, the
      // LoadText name and the function name. With i = 123 that gives s123, bg23, t123, t123 and
      // f123, so block names stay distinct while the picture numbers repeat after 100 rounds.
      std::snprintf(buffer, sizeof buffer,
                    "\nscene s%d {\n"
                    "  CreateTexture(\"bg\", 0, 0, 0, \"bg/bg%02d.png\"); // background\n"
                    "  $count = $count + 1;\n"
                    "  if ($count > 3) { Wait(100); } else { Fade(\"bg\", 300, 0, 0, TRUE); }\n"
                    "  Move(\"bg\", 500, 10, 20, 0, TRUE);\n"
                    "  /* a comment { with braces } */\n"
                    "  <PRE t%d>\n"
                    "  [win] \x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x42{ $seen = 1; }<K>\n"
                    "  The weather is fine today, \"isn't it\"?\n"
                    "  [win] Second line of the entry.\n"
                    "  </PRE>\n"
                    "  LoadText(\"main.txt\", \"t%d\");\n"
                    "  WaitKey();\n"
                    "}\n"
                    "function f%d($a, label) { SetVolume(label, 300, $a, 0); }\n",
                    i, i % 100, i, i, i);
      s += buffer;
      for (int k = 0; k < 8; ++k) s += "  Wait(16); $x = $x * 2 + 1; Draw();\n";
      s += "cut c";
      s += std::to_string(i);
      s += " { Move(\"a\", 1, 2, 3, 0, FALSE); }\n";
    }
    return s;
  }();
  return text;
}

size_t MemchrLines(const std::string& text) {
  size_t lines = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  // A newline as the last byte leaves p equal to end. The next call then searches zero bytes and
  // returns null, which ends the loop without reading past the text.
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
    ++lines;
    ++p;
  }
  return lines;
}

void BM_MemchrScan(benchmark::State& state) {
  const std::string& text = TenMegabyteScript();
  for (auto _ : state) benchmark::DoNotOptimize(MemchrLines(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrScan)->Unit(benchmark::kMillisecond);

void BM_IndexScript(benchmark::State& state) {
  const std::string& text = TenMegabyteScript();
  double index_seconds = 0;
  size_t blocks = 0;
  for (auto _ : state) {
    // A fresh process for each iteration keeps the blocks of earlier loads from piling up. Its
    // allocation falls within the framework's time but before the start of index_seconds.
    auto process = std::make_unique<vm::ScriptProcess>();
    auto start = std::chrono::steady_clock::now();
    int slot = vm::LoadScriptText(process.get(), "main.txt", text.data(), text.size());
    index_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (slot < 0) state.SkipWithError("the script did not load");
    // The count must be read before process.reset() below frees the blocks.
    blocks = process->blocks.size();
    state.PauseTiming();  // freeing the process is not indexing
    process.reset();
    state.ResumeTiming();
  }
  // The anchor: a memchr scan of the same text, timed here in the same run.
  auto start = std::chrono::steady_clock::now();
  // One scan is short, so the anchor averages twenty of them to steady the ratio.
  constexpr int kScans = 20;
  for (int i = 0; i < kScans; ++i) benchmark::DoNotOptimize(MemchrLines(text));
  double memchr_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kScans;
  double per_index = index_seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["memchr_MBps"] = static_cast<double>(text.size()) / memchr_seconds / 1e6;
  // How many memchr scans one indexing costs: 30 ms per load against 2 ms per scan would show as
  // 15.
  state.counters["x_memchr_time"] = per_index / memchr_seconds;
}
BENCHMARK(BM_IndexScript)->Unit(benchmark::kMillisecond);

void BM_IncrementStatement(benchmark::State& state) {
  vm::ClearTable(vm::VariableTable::kLocal);
  // The 200 other variables make the lookup of $i work in a filled table rather than an almost
  // empty one.
  for (int i = 0; i < 200; ++i) vm::SetVariableNumber("$other" + std::to_string(i), i);
  vm::SetVariableNumber("$i", 0);
  for (auto _ : state) benchmark::DoNotOptimize(vm::Evaluate(nullptr, "$i=$i+1"));
  vm::VariableValue v;
  vm::FindVariable("$i", &v);
  // $i started at 0 and each iteration adds one, so 1000 iterations must leave exactly 1000. A
  // double holds such counts exactly up to 2^53.
  if (v.number != static_cast<double>(state.iterations())) state.SkipWithError("the count is wrong");
}
BENCHMARK(BM_IncrementStatement);

// The statement as the interpreter meets it: collected from the text, then evaluated.
void BM_IncrementStatementFromText(benchmark::State& state) {
  vm::ClearTable(vm::VariableTable::kLocal);
  static const char text[] = " scene s { $i = $i + 1; }";
  vm::ScriptProcess process;
  // The size leaves out the terminating NUL of the array.
  vm::LoadScriptText(&process, "b.txt", text, sizeof text - 1);
  vm::ScriptBlock* block = process.blocks[0].get();
  const char* statement = std::strchr(block->body_start, '$');
  for (auto _ : state) {
    // Putting the cursor back on the '$' makes each iteration evaluate the same statement,
    // wherever the previous call left it.
    block->cursor = statement;
    vm::ExpressionStatement(block);
  }
}
BENCHMARK(BM_IncrementStatementFromText);

const char* const kCursors[] = {
    "WaitMove(\"a\");", "SetVolume(\"bgm\", 1);", "CreateTexture(\"x\");", "Waiting(1);",
    "hello world", "MoveCamera(\"c\");", "Draw();", "\x82\xb1\x82\xf1",
};

void BM_MatchCommand(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vm::MatchCommand(kCursors[i]));
    // The index wraps over the eight cursors, 7 going back to 0, so the reported time is an
    // average over matching and non-matching text.
    i = (i + 1) % (sizeof kCursors / sizeof kCursors[0]);
  }
}
BENCHMARK(BM_MatchCommand);

// The peer: one strncmp against one name, the least any matcher must do.
void BM_SingleStrncmp(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    // Eight is the length of "WaitMove". The first cursor matches in full, "Waiting(1);" differs
    // at the fifth character and the rest differ at the first.
    benchmark::DoNotOptimize(std::strncmp(kCursors[i], "WaitMove", 8));
    i = (i + 1) % (sizeof kCursors / sizeof kCursors[0]);
  }
}
BENCHMARK(BM_SingleStrncmp);

}  // namespace

BENCHMARK_MAIN();
