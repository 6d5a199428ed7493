// Archive benchmarks, each timed against a peer in the same run:
//   mount of a 20 000-entry archive    vs reading the same file whole
//   lookup of every one of its entries vs std::unordered_map on the names
//   load of an 8 MB compressed entry   vs zlib's uncompress of the same stream
//   streamed reads of an encrypted entry vs the same entry unencrypted
// The "ratio" counter is peer time / engine time for the first three and
// encrypted / plain for the last.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "res/archive.h"
#include "res/archive_writer.h"
#include "res/file_object.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kEntryCount = 20000;
constexpr size_t kLargeEntrySize = 8u << 20;
// StreamWhole asks for this many one-byte items per Read, and its caller sizes the buffer by the
// same constant. At 4096, the 8 388 608-byte entry takes 2048 full reads, then one that returns 0.
constexpr size_t kStreamChunk = 4096;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Text-like bytes: words drawn from a small vocabulary, so that they
// compress about as well as scripts and settings do.
std::vector<uint8_t> TextLike(size_t n) {
  static const char* const kWords[] = {"the ", "engine ", "scene ", "window ", "text ", "voice ", "\x82\xA0", "\x82\xA2",
                                       "\x8E\x84", "Move(", "\"bg/ev01\", ", "300, ", "TRUE);\r\n", "{", "}", "0x7F"};
  std::vector<uint8_t> out;
  out.reserve(n);
  // A fixed seed gives the same bytes on each run, so sizes and timings stay comparable between
  // runs.
  uint32_t x = 12345;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    // The index comes from the upper bits because the low bits of a generator modulo 2^32 repeat
    // after short periods.
    const char* w = kWords[(x >> 16) % std::size(kWords)];
    for (const char* p = w; *p != '\0' && out.size() < n; ++p) out.push_back(static_cast<uint8_t>(*p));
    // Roughly one word in eleven is followed by a stray byte. The size test here and in the loop
    // above makes the result exactly n bytes, even if the last word is cut short.
    if ((x >> 8) % 11 == 0 && out.size() < n) out.push_back(static_cast<uint8_t>(x >> 24));  // some noise
  }
  return out;
}

// Owns a temporary tree with one directory per kind of test, so that each mount sees just the
// archives its benchmark needs. The mount benchmark depends on this, as it expects exactly one
// archive in many_dir.
struct Fixture {
  std::string root;
  std::string many_dir, large_dir, stream_dir;
  std::vector<std::string> names;  // the engine paths of the 20 000 entries
  std::vector<uint8_t> large;      // the 8 MB entry's content
  std::vector<uint8_t> large_stream;  // and its zlib stream as stored

  Fixture() {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and root is
    // copied from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vmres-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    many_dir = root + "/many";
    large_dir = root + "/large";
    stream_dir = root + "/stream";
    for (const std::string& d : {many_dir, large_dir, stream_dir}) std::filesystem::create_directories(d);
    std::string error;

    std::vector<vm::ArchiveSource> entries;
    for (size_t i = 0; i < kEntryCount; ++i) {
      vm::ArchiveSource s;
      char name[64];
      // The five-digit index keeps each name unique, and i % 200 spreads the entries over 200
      // folders of 100. For i = 1234 the name is ev034\cg01234_46.png, since 1234 * 7919 ends in
      // 046.
      std::snprintf(name, sizeof(name), "ev%03zu\\cg%05zu_%zu.png", i % 200, i, i * 7919 % 1000);
      s.name = name;
      s.data.assign(16, static_cast<uint8_t>(i));
      // The prefix "./data/" is seven characters long. The lookup benchmark strips it with the
      // literal 7, so the two must change together.
      names.push_back(std::string("./data/") + name);
      entries.push_back(std::move(s));
    }
    vm::ArchiveWriteOptions options{true, true, 0x1234567, 0x89ABCDE};
    if (!vm::WriteArchive(many_dir + "/data.vma", options, entries, &error)) std::abort();

    large = TextLike(kLargeEntrySize);
    vm::ArchiveSource big;
    big.name = "big.bin";
    big.data = large;
    options = {true, false, 1, 2};
    if (!vm::WriteArchive(large_dir + "/data.vma", options, {big}, &error)) std::abort();
    // Encoded with the same name, bytes and options as the archive just written, so that zlib is
    // timed on the same stream. This has to come before options is reassigned below.
    if (!vm::EncodeEntry("big.bin", large.data(), large.size(), options, &large_stream)) std::abort();

    // Both stream archives hold the same bytes, left uncompressed, and differ in the encryption
    // flag. They share a directory so that one mount finds both, which is why the entries need
    // different names.
    options = {false, false, 1, 2};
    big.name = "plain.bin";
    if (!vm::WriteArchive(stream_dir + "/plain.vma", options, {big}, &error)) std::abort();
    options = {false, true, 1, 2};
    big.name = "crypt.bin";
    if (!vm::WriteArchive(stream_dir + "/crypt.vma", options, {big}, &error)) std::abort();
  }
  // Runs at normal program exit, as the fixture is a function static. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// Built on the first call and shared by the benchmarks. Each calls it before its timing loop, so
// writing the archives is never measured.
Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

// Takes total seconds summed over all iterations. With 0.5 s for the engine and 1.0 s for the peer
// over 100 iterations it reports 5 ms, 10 ms and a ratio of 2; above 1 the engine is the faster.
void Report(benchmark::State& state, double engine, double peer, const char* ratio_name = "ratio") {
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_ms"] = engine / n * 1e3;
  state.counters["peer_ms"] = peer / n * 1e3;
  state.counters[ratio_name] = peer / engine;
}

void BM_Mount20000Entries(benchmark::State& state) {
  Fixture& d = Data();
  const std::string file = d.many_dir + "/data.vma";
  std::vector<uint8_t> buffer(std::filesystem::file_size(file));
  double engine = 0, peer = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // A new index per iteration makes each mount start from nothing. It is destroyed at the end of
    // the loop body, after t2, so its teardown counts for neither side.
    vm::ArchiveIndex index;
    if (!index.Mount(d.many_dir) || index.archives().size() != 1) state.SkipWithError("mount failed");
    benchmark::DoNotOptimize(index.archives()[0]->entries.data());
    const auto t1 = Clock::now();
    std::FILE* f = std::fopen(file.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(buffer.data(), 1, buffer.size(), f));
    std::fclose(f);
    const auto t2 = Clock::now();
    engine += Seconds(t0, t1);
    peer += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  Report(state, engine, peer, "read_file_over_mount");
}
// Manual time makes the library use the value given to SetIterationTime; otherwise the peer's work
// in the same loop would count towards the reported time.
BENCHMARK(BM_Mount20000Entries)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LookupEvery20000Entries(benchmark::State& state) {
  Fixture& d = Data();
  vm::ArchiveIndex index;
  if (!index.Mount(d.many_dir)) state.SkipWithError("mount failed");
  std::unordered_map<std::string, size_t> map;
  for (size_t i = 0; i < d.names.size(); ++i) map.emplace(d.names[i].substr(7), i);
  double engine = 0, peer = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    size_t found = 0;
    char path[vm::kMaxPath];
    for (const std::string& name : d.names) {
      // The path is copied afresh for each lookup, terminator included, and the peer loop makes
      // the same copy, so its cost falls on both sides.
      std::memcpy(path, name.c_str(), name.size() + 1);
      found += index.Lookup(path) != nullptr;
    }
    const auto t1 = Clock::now();
    size_t peer_found = 0;
    for (const std::string& name : d.names) {
      std::memcpy(path, name.c_str(), name.size() + 1);
      // The peer's time includes building a std::string key from the path after its
      // seven-character prefix.
      peer_found += map.find(std::string(path + 7)) != map.end();
    }
    const auto t2 = Clock::now();
    if (found != d.names.size() || peer_found != d.names.size()) state.SkipWithError("lookup missed");
    engine += Seconds(t0, t1);
    peer += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  Report(state, engine, peer, "unordered_map_over_lookup");
}
BENCHMARK(BM_LookupEvery20000Entries)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadCompressed8MB(benchmark::State& state) {
  Fixture& d = Data();
  vm::ArchiveIndex index;
  if (!index.Mount(d.large_dir)) state.SkipWithError("mount failed");
  std::vector<uint8_t> out(d.large.size());
  double engine = 0, peer = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      // The inner block ends this object's life before t1, so the engine's time covers its
      // destruction as well as finding and loading the entry.
      vm::FileObject f;
      if (!vm::FileObjectInit("big.bin", &f, index) || !f.Load() || f.size != d.large.size()) {
        state.SkipWithError("load failed");
      }
      benchmark::DoNotOptimize(f.data);
    }
    const auto t1 = Clock::now();
    // uncompress reads this as the capacity and overwrites it with the length produced, so it is
    // set again in each iteration.
    uLongf out_size = out.size();
    if (uncompress(out.data(), &out_size, d.large_stream.data(), d.large_stream.size()) != Z_OK) {
      state.SkipWithError("zlib failed");
    }
    benchmark::DoNotOptimize(out.data());
    const auto t2 = Clock::now();
    engine += Seconds(t0, t1);
    peer += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  Report(state, engine, peer, "zlib_over_load");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.large.size()));
}
BENCHMARK(BM_LoadCompressed8MB)->UseManualTime()->Unit(benchmark::kMillisecond);

// Rewinds first, so one open object can serve every iteration, then reads until Read returns 0. A
// total other than the full entry size aborts, so a short read never passes for a fast one.
double StreamWhole(vm::FileObject& f, std::vector<uint8_t>* buffer) {
  const auto t0 = Clock::now();
  f.Seek(0, 0);
  size_t total = 0, got;
  while ((got = f.Read(buffer->data(), 1, kStreamChunk)) > 0) {
    total += got;
    benchmark::DoNotOptimize(buffer->data());
  }
  const auto t1 = Clock::now();
  if (total != kLargeEntrySize) std::abort();
  return Seconds(t0, t1);
}

void BM_StreamEncryptedVsPlain(benchmark::State& state) {
  Fixture& d = Data();
  vm::ArchiveIndex index;
  if (!index.Mount(d.stream_dir)) state.SkipWithError("mount failed");
  // Opened once, ahead of the loop, so the figures cover seeking and reading but not opening.
  // Being declared after the index, both objects are destroyed before it.
  vm::FileObject plain, crypt;
  if (!vm::FileObjectInit("plain.bin", &plain, index) || !plain.Open() ||
      !vm::FileObjectInit("crypt.bin", &crypt, index) || !crypt.Open()) {
    state.SkipWithError("open failed");
  }
  std::vector<uint8_t> buffer(kStreamChunk);
  double encrypted = 0, unencrypted = 0;
  for (auto _ : state) {
    const double e = StreamWhole(crypt, &buffer);
    const double p = StreamWhole(plain, &buffer);
    encrypted += e;
    unencrypted += p;
    state.SetIterationTime(e);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["encrypted_ms"] = encrypted / n * 1e3;
  state.counters["plain_ms"] = unencrypted / n * 1e3;
  // Here lower is better: 1.25 would mean that the encrypted entry takes a quarter longer to
  // stream than the plain one.
  state.counters["encrypted_over_plain"] = encrypted / unencrypted;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeEntrySize));
}
BENCHMARK(BM_StreamEncryptedVsPlain)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
