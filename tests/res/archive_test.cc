// Archives: the format against hand-made bytes, mounting with damaged
// neighbours, the lookup with its selector and second pass, whole loads and
// streamed reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "res/archive.h"
#include "res/file_object.h"
#include "res/scramble.h"
#include "res_test_util.h"

namespace vm {
namespace {

using res_test::Bytes;
using res_test::Entry;
using res_test::MakeArchive;
using res_test::Pattern;
using res_test::ReadFile;
using res_test::TempDir;
using res_test::WriteFile;

// Least significant byte first: 0x01020304 is appended as 04 03 02 01.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Patch32(std::vector<uint8_t>* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Offset of the index record `record` in an archive whose names are given.
size_t RecordOffset(const std::vector<std::string>& names, size_t record) {
  size_t at = kArchiveHeaderSize;
  // A record is a 4-byte name length, the name, a kind byte and four 32-bit fields, 17 bytes after
  // the name. With one.txt and two.txt, record 1 starts 4 + 7 + 17 = 28 bytes after the header.
  // The names must be in stored order.
  for (size_t i = 0; i < record; ++i) at += 4 + names[i].size() + 17;
  return at;
}

// A null buffer and an empty entry both give an empty string, so the tests check Load before
// comparing.
std::string Loaded(FileObject& f) {
  return f.data == nullptr ? std::string() : std::string(reinterpret_cast<char*>(f.data), f.size);
}

// An archive written byte by byte from the format's arithmetic, with
// key1 = 1 and key2 = 2, so that B(key1 * key2) = 2 and B(record) = record.
TEST(ArchiveFormat, ReadsHandMadeArchive) {
  TempDir dir;
  const std::string small = "xyz";
  std::vector<uint8_t> large = Pattern(4200);  // runs past L = 2 + 4096
  std::vector<uint8_t> file;
  file.insert(file.end(), {'V', 'M', 'A'});
  Put32(&file, 1);
  Put32(&file, 1);
  Put32(&file, 2);
  file.push_back(0);  // not compressed
  file.push_back(1);  // encrypted
  Put32(&file, 2);
  for (int i = 0; i < 4; ++i) Put32(&file, 0xDEADBEEF);  // reserved, ignored
  // Size of the index: two records of 23 bytes, 46 in all. With this field the header comes to 41
  // bytes.
  Put32(&file, 2 * (4 + 2 + 17));
  // "ab" as record 0: byte i stored as plain + 4i + 2 + 0.
  Put32(&file, 2);
  file.insert(file.end(), {'a' + 2, 'b' + 4 + 2});
  file.push_back(7);
  Put32(&file, 0);
  Put32(&file, 0);
  Put32(&file, 3);
  Put32(&file, 3);
  // "cd" as record 1: plain + 4i + 2 + 1.
  Put32(&file, 2);
  file.insert(file.end(), {'c' + 3, 'd' + 4 + 3});
  file.push_back(0);
  Put32(&file, 0);
  // Offsets count from the start of the data, so this entry begins at 3, right after the three
  // bytes of xyz.
  Put32(&file, 3);
  Put32(&file, static_cast<uint32_t>(large.size()));
  Put32(&file, static_cast<uint32_t>(large.size()));
  // Data: stored = S[(plain + K + p) mod 256] below L.
  auto key = [](const char* name, uint32_t full) {
    // The hash is spelled out instead of calling NameHash, so a mistake there cannot cancel itself
    // out. The full size goes into the key as well, and only the low byte of the product is kept.
    const uint32_t hash = (kNameHashStart - static_cast<uint8_t>(name[0]) - static_cast<uint8_t>(name[1])) * 2;
    return static_cast<uint8_t>((1u * 2u + hash) * full);
  };
  for (size_t p = 0; p < small.size(); ++p) {
    file.push_back(kSubstitutionTable[static_cast<uint8_t>(small[p] + key("ab", 3) + p)]);
  }
  for (size_t p = 0; p < large.size(); ++p) {
    // Scrambling stops at the name's 2 bytes plus 4096, so the last 102 of the 4200 bytes are
    // stored plain and both sides of the boundary get tested.
    file.push_back(p < 4098 ? kSubstitutionTable[static_cast<uint8_t>(large[p] + key("cd", 4200) + p)] : large[p]);
  }
  WriteFile(dir / "hand.vma", file);

  ArchiveIndex index;
  ASSERT_TRUE(index.Mount(dir.path()));
  ASSERT_EQ(index.archives().size(), 1u);
  const Archive& archive = *index.archives()[0];
  EXPECT_EQ(archive.file_name, "hand.vma");
  ASSERT_EQ(archive.entries.size(), 2u);
  EXPECT_EQ(archive.entries[0].name, "ab");
  EXPECT_EQ(archive.entries[0].kind, 7);
  EXPECT_EQ(archive.entries[1].name, "cd");
  EXPECT_EQ(archive.entries[1].scramble_length, 4098u);

  FileObject f;
  ASSERT_TRUE(FileObjectInit("ab", &f, index));
  ASSERT_TRUE(f.Load());
  EXPECT_EQ(Loaded(f), small);
  // Load leaves a zero byte after the contents, not counted in size.
  EXPECT_EQ(f.data[f.size], 0);
  ASSERT_TRUE(FileObjectInit("cd", &f, index));
  ASSERT_TRUE(f.Load());
  EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), large);
}

TEST(ArchiveFormat, NameHashIsStartMinusBytesTimesLength) {
  EXPECT_EQ(NameHash("ab"), (kNameHashStart - 'a' - 'b') * 2u);
  EXPECT_EQ(NameHash(""), 0u);
  // The byte has to be read as unsigned: as a signed char it would be -1 and raise the key by one.
  EXPECT_EQ(FileKey("\xff"), kFileKeyStart - 0xFFu);
}

TEST(ArchivePath, NormalisesAndSplits) {
  struct Case {
    const char* path;
    const char* normalized;
    const char* selector;
    const char* name;
  };
  const Case cases[] = {
      {"./Data/ctrl/cs01.png", ".\\data\\ctrl\\cs01.png", "data", "ctrl\\cs01.png"},
      {"Main.TXT", "main.txt", "", "main.txt"},
      {"./main.txt", ".\\main.txt", "", ".\\main.txt"},
      {"..//x", "..\\\\x", "", "..\\\\x"},
      {"a\\", "a\\", "a", ""},
      {"SYSTEM/System.INI", "system\\system.ini", "system", "system.ini"},
      // Capitals after a byte of 0x81 or more keep their case.
      {"\x81X/\xB1" "AB", "\x81X\\\xB1" "Ab", "\x81X", "\xB1" "Ab"},
      // 0x5C as the second byte of a two-byte character is no separator.
      {"\x95\x5C.txt", "\x95\x5C.txt", "", "\x95\x5C.txt"},
      {"\x95\x5C\x8E\xA6/A.png", "\x95\x5C\x8E\xA6\\a.png", "\x95\x5C\x8E\xA6", "a.png"},
  };
  for (const Case& c : cases) {
    // NormalizePath changes the text in place, so each case is copied into a writable buffer; a
    // new case must fit its 64 bytes with the terminator.
    char buffer[64] = {};
    std::strcpy(buffer, c.path);
    NormalizePath(buffer);
    EXPECT_STREQ(buffer, c.normalized) << c.path;
    const ArchivePath split = SplitArchivePath(buffer);
    EXPECT_EQ(split.selector, c.selector) << c.path;
    EXPECT_EQ(split.name, c.name) << c.path;
  }
}

TEST(ArchiveMount, EmptyFolderMountsNothingAndOnlyOnce) {
  TempDir dir;
  ArchiveIndex index;
  EXPECT_TRUE(index.Mount(dir.path()));
  EXPECT_TRUE(index.archives().empty());
  MakeArchive(dir / "late.vma", {Entry("a", Bytes("a"))});
  // Mounting an empty folder counts as mounted, so the second call fails and the archive added in
  // between stays unseen.
  EXPECT_FALSE(index.Mount(dir.path()));
  EXPECT_TRUE(index.archives().empty());
}

TEST(ArchiveMount, KeepsGoodArchivesAndDropsDamagedOnes) {
  TempDir dir;
  const std::vector<std::string> names = {"one.txt", "two.txt"};
  MakeArchive(dir / "good1.vma", {Entry(names[0], Bytes("1")), Entry(names[1], Bytes("2"))});
  const std::vector<uint8_t> good = ReadFile(dir / "good1.vma");
  MakeArchive(dir / "Good2.vma", {Entry("two.txt", Bytes("second"))});

  // Ends 10 bytes into the second record, so the count promises more than the index holds.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + RecordOffset(names, 1) + 10);
  WriteFile(dir / "bad_truncated.vma", truncated);
  std::vector<uint8_t> long_name = good;
  // The name length opens the record, so this makes it claim a name of 260 bytes.
  Patch32(&long_name, RecordOffset(names, 1), 260);
  WriteFile(dir / "bad_long_name.vma", long_name);
  std::vector<uint8_t> huge_count = good;
  // The entry count sits at 17, after 3 magic bytes, three 32-bit fields and two flag bytes.
  Patch32(&huge_count, 17, 0xFFFFFFFFu);
  WriteFile(dir / "bad_count.vma", huge_count);
  std::vector<uint8_t> version2 = good;
  Patch32(&version2, 3, 2);
  WriteFile(dir / "not_version1.vma", version2);
  WriteFile(dir / "not_archive.vma", Bytes("VMB not an archive at all, but long enough to hold a header"));
  // 40 bytes, one fewer than the header takes.
  WriteFile(dir / "short.vma", std::vector<uint8_t>(good.begin(), good.begin() + 40));
  WriteFile(dir / "empty.vma", std::vector<uint8_t>());
  MakeArchive(dir / "sub/inside.vma", {Entry("two.txt", Bytes("nested"))});
  std::filesystem::create_directory(dir / "folder.vma");
  // Opening a FIFO for reading normally waits for a writer, so a mount that tried it would hang
  // here.
  ASSERT_EQ(mkfifo((dir / "fifo.vma").c_str(), 0600), 0);

  ArchiveIndex index;
  ASSERT_TRUE(index.Mount(dir.path()));
  std::vector<std::string> mounted;
  for (const auto& a : index.archives()) mounted.push_back(a->file_name);
  // The listing order ignores ASCII case, as an NTFS folder lists names.
  EXPECT_EQ(mounted, (std::vector<std::string>{"good1.vma", "Good2.vma"}));
  FileObject f;
  ASSERT_TRUE(FileObjectInit("two.txt", &f, index));
  ASSERT_TRUE(f.Load());
  // Both good archives hold two.txt, and the first in the chain wins. In plain byte order G comes
  // before g, and Good2.vma would have answered with "second".
  EXPECT_EQ(Loaded(f), "2");
}

class ArchiveLookup : public ::testing::Test {
 protected:
  // Builds a chain of two archives, data.vma before voice.vma, that share one name.
  void SetUp() override {
    const std::vector<std::string> names = {"ctrl\\cs01.png", "shared.txt", "main.txt", "sharee.txt"};
    MakeArchive(dir_ / "data.vma", {Entry(names[0], Bytes("cs01")), Entry(names[1], Bytes("data-shared")),
                                    Entry(names[2], Bytes("main")), Entry(names[3], Bytes("never"))});
    // The writer refuses repeated names; turn "sharee.txt" into a second
    // "shared.txt" in the stored (scrambled) bytes.
    std::vector<uint8_t> bytes = ReadFile(dir_ / "data.vma");
    // Each stored name byte is the plain byte plus a value that depends on its place, so taking 1
    // off the stored byte takes 1 off the plain one. The 4 skips the length field and 5 is the
    // second e of sharee. Lookups must not reach this record's content, "never".
    bytes[RecordOffset(names, 3) + 4 + 5] -= 'e' - 'd';
    WriteFile(dir_ / "data.vma", bytes);
    MakeArchive(dir_ / "voice.vma", {Entry("shared.txt", Bytes("voice-shared")), Entry("a\\b.ogg", Bytes("ogg"))},
                true, true);
    ASSERT_TRUE(index_.Mount(dir_.path()));
  }
  TempDir dir_;
  ArchiveIndex index_;
};

TEST_F(ArchiveLookup, SelectorThenSecondPass) {
  struct Case {
    const char* path;
    const char* content;  // null: no entry
  };
  // ./v/a/b.ogg goes straight to voice.vma, whose name begins with v. ./d/A/B.OGG picks data.vma,
  // which has no a\b.ogg, so the second pass over the chain finds it in voice.vma. An entry name
  // that contains a folder therefore needs a selector in front of it, even one that matches no
  // archive.
  const Case cases[] = {
      {"./Data/ctrl/cs01.png", "cs01"},
      {"./voice/shared.txt", "voice-shared"},  // the selector picks the second archive
      {"./x/shared.txt", "data-shared"},       // no archive begins with x: first in the chain
      {"shared.txt", "data-shared"},           // no selector: first in the chain, first in index order
      {"Main.TXT", "main"},
      {"./main.txt", nullptr},  // the entry name is .\main.txt
      {"./voice/main.txt", "main"},
      {"./v/a/b.ogg", "ogg"},
      {"./d/A/B.OGG", "ogg"},
      {"a/b.ogg", nullptr},  // "a" is taken as the selector
      {"./data/ctrl/cs02.png", nullptr},
      {"./data/ctrl/cs01.pn", nullptr},
  };
  for (const Case& c : cases) {
    FileObject f;
    // Initialising succeeds even if no archive has the name; a null entry is what tells the
    // caller.
    ASSERT_TRUE(FileObjectInit(c.path, &f, index_)) << c.path;
    if (c.content == nullptr) {
      EXPECT_EQ(f.entry, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(f.entry, nullptr) << c.path;
    ASSERT_TRUE(f.Load()) << c.path;
    EXPECT_EQ(Loaded(f), c.content) << c.path;
  }
}

TEST_F(ArchiveLookup, ArchiveEntriesAreReadOnly) {
  const std::vector<uint8_t> before = ReadFile(dir_ / "data.vma");
  FileObject f;
  ASSERT_TRUE(FileObjectInit("main.txt", &f, index_));
  ASSERT_NE(f.entry, nullptr);
  EXPECT_FALSE(f.Create());
  EXPECT_EQ(f.Write("x", 1, 1), 0u);
  EXPECT_FALSE(f.Remove());
  EXPECT_EQ(ReadFile(dir_ / "data.vma"), before);
  // The refused Create must not have left a loose file in the working folder either.
  EXPECT_FALSE(std::filesystem::exists("main.txt"));
}

TEST(ArchiveLoad, RoundTripsEveryFlagCombination) {
  // Sizes around the scramble length of the name "d\x.bin" (7 + 4096).
  const size_t sizes[] = {0, 1, 100, 4102, 4103, 4104, 70000};
  for (const bool compress : {false, true}) {
    for (const bool encrypt : {false, true}) {
      TempDir dir;
      std::vector<ArchiveSource> entries;
      for (size_t i = 0; i < std::size(sizes); ++i) {
        entries.push_back(Entry("d\\" + std::to_string(i) + ".bin", Pattern(sizes[i], static_cast<uint32_t>(i))));
      }
      MakeArchive(dir / "data.vma", entries, compress, encrypt);
      ArchiveIndex index;
      ASSERT_TRUE(index.Mount(dir.path()));
      for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(::testing::Message() << "compress " << compress << " encrypt " << encrypt << " size " << sizes[i]);
        FileObject f;
        ASSERT_TRUE(FileObjectInit(("./data/d/" + std::to_string(i) + ".bin").c_str(), &f, index));
        ASSERT_TRUE(f.Open());
        // Open already gives the full size for a compressed entry and the stored size for a raw
        // one.
        EXPECT_EQ(f.size, sizes[i] == 0 && !compress ? 0u : (compress ? sizes[i] : f.entry->stored_size));
        ASSERT_TRUE(f.Load());
        ASSERT_EQ(f.size, sizes[i]);
        EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), entries[i].data);
        EXPECT_EQ(f.data[f.size], 0);
      }
    }
  }
}

// A damaged entry fails its own load; its neighbours still load.
TEST(ArchiveLoad, DamagedEntriesFailAlone) {
  const std::vector<std::string> names = {"ok.bin", "bad.bin"};
  const std::vector<uint8_t> payload = Pattern(3000);
  struct Case {
    const char* what;
    bool compress;
    std::function<void(std::vector<uint8_t>*, size_t record)> damage;
  };
  // r + 4 + 7 skips the length field and the seven letters of bad.bin. Counted from there the kind
  // is at 0, the data offset at 5, the stored size at 9 and the full size at 13. Byte 15 of the
  // file is the compressed flag.
  const Case cases[] = {
      {"offset past the end", false, [](auto* b, size_t r) { Patch32(b, r + 4 + 7 + 5, 0x7FFFFFF0u); }},
      {"stored size past the end", false, [](auto* b, size_t r) { Patch32(b, r + 4 + 7 + 9, 0xFFFFFFF0u); }},
      {"full size one short", true, [&](auto* b, size_t r) { Patch32(b, r + 4 + 7 + 13, 2999); }},
      {"full size one over", true, [&](auto* b, size_t r) { Patch32(b, r + 4 + 7 + 13, 3001); }},
      {"full size impossible", true, [&](auto* b, size_t r) { Patch32(b, r + 4 + 7 + 13, 0xFFFFFFFFu); }},
      {"stream damaged", true, [&](auto* b, size_t) { (*b)[b->size() - 10] ^= 0x55; }},
      {"compressed flag on a raw entry", false, [&](auto* b, size_t) { (*b)[15] = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Encryption stays off: the full size is part of the key, so patching it would otherwise
    // change the unscrambling as well as the size.
    MakeArchive(dir / "a.vma", {Entry(names[0], Bytes("fine")), Entry(names[1], payload)}, c.compress, false);
    std::vector<uint8_t> bytes = ReadFile(dir / "a.vma");
    c.damage(&bytes, RecordOffset(names, 1));
    WriteFile(dir / "a.vma", bytes);
    ArchiveIndex index;
    ASSERT_TRUE(index.Mount(dir.path()));
    ASSERT_EQ(index.archives().size(), 1u);
    FileObject bad;
    ASSERT_TRUE(FileObjectInit("bad.bin", &bad, index));
    ASSERT_NE(bad.entry, nullptr);
    EXPECT_FALSE(bad.Load());
    EXPECT_EQ(bad.data, nullptr);
    // The compressed flag covers the whole archive, so setting it on a raw one spoils ok.bin too;
    // in that case, with byte 15 set and c.compress false, the neighbour is not checked.
    if (bytes[15] == 0 || c.compress) {
      FileObject ok;
      ASSERT_TRUE(FileObjectInit("ok.bin", &ok, index));
      ASSERT_TRUE(ok.Load());
      EXPECT_EQ(Loaded(ok), "fine");
    }
  }
}

TEST(ArchiveLoad, EmptyEntryLoadsOnlyWithoutCompression) {
  TempDir dir;
  MakeArchive(dir / "a.vma", {Entry("empty", {})});
  std::vector<uint8_t> bytes = ReadFile(dir / "a.vma");
  for (const uint8_t compressed : {0, 1}) {
    // Only the flag changes; the entry still stores no bytes, which leaves no compressed stream to
    // unpack. The writer's own compressed empty entries do load, as the round trip shows.
    bytes[15] = compressed;
    WriteFile(dir / "a.vma", bytes);
    ArchiveIndex index;
    ASSERT_TRUE(index.Mount(dir.path()));
    FileObject f;
    ASSERT_TRUE(FileObjectInit("empty", &f, index));
    if (compressed) {
      EXPECT_FALSE(f.Load());
    } else {
      ASSERT_TRUE(f.Load());
      EXPECT_EQ(f.size, 0u);
      ASSERT_NE(f.data, nullptr);
      EXPECT_EQ(f.data[0], 0);
    }
  }
}

class ArchiveStream : public ::testing::TestWithParam<bool> {};

TEST_P(ArchiveStream, ReadsSeeksAndTells) {
  const bool encrypt = GetParam();
  TempDir dir;
  const std::vector<uint8_t> data = Pattern(10000);  // L = 5 + 4096 = 4101 for "s.bin"
  MakeArchive(dir / "a.vma", {Entry("before", Pattern(77, 9)), Entry("s.bin", data), Entry("after", Pattern(50, 3))},
              false, encrypt);
  ArchiveIndex index;
  ASSERT_TRUE(index.Mount(dir.path()));
  FileObject f;
  ASSERT_TRUE(FileObjectInit("s.bin", &f, index));
  ASSERT_TRUE(f.Open());
  EXPECT_EQ(f.size, data.size());
  struct Case {
    int64_t at;
    size_t item_size, item_count;
    size_t expected_items;
  };
  const Case cases[] = {
      {0, 1, 100, 100},    {4000, 1, 200, 200},  // across L
      {4101, 1, 50, 50},   {4200, 1, 100, 100},  // at and after L
      {9950, 1, 100, 50},                        // stops at the end of the entry
      {9990, 8, 4, 1},     {10000, 1, 10, 0},    // whole items only; nothing at the end
      {4100, 3, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "at " << c.at << " items " << c.item_count << "x" << c.item_size);
    ASSERT_EQ(f.Seek(c.at, 0), 0);
    EXPECT_EQ(f.Tell(), c.at);
    std::vector<uint8_t> buffer(c.item_size * c.item_count, 0xEE);
    ASSERT_EQ(f.Read(buffer.data(), c.item_size, c.item_count), c.expected_items);
    // Read counts whole items but copies what is left of the entry, as fread does. From 9990, four
    // items of 8 ask for 32 bytes and get 10: the count is 1, yet all 10 are compared and Tell
    // moves to 10000.
    const size_t got = std::min<size_t>(buffer.size(), data.size() - static_cast<size_t>(c.at));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + got),
              std::vector<uint8_t>(data.begin() + c.at, data.begin() + c.at + got));
    EXPECT_EQ(f.Tell(), c.at + static_cast<int64_t>(got));
  }
  // The second argument is the origin: 0 the start of the entry, 1 the current position, 2 its
  // end. So -10 from 10000 gives 9990, and -90 from there 9900.
  EXPECT_EQ(f.Seek(-10, 2), 0);
  EXPECT_EQ(f.Tell(), 9990);
  EXPECT_EQ(f.Seek(-90, 1), 0);
  EXPECT_EQ(f.Tell(), 9900);
  EXPECT_EQ(f.Seek(0, 3), -1);
  EXPECT_EQ(f.Seek(-1, 0), -1);  // before the entry: another entry's bytes
  EXPECT_EQ(f.Seek(-10001, 2), -1);
  // Refused seeks leave the position where it was.
  EXPECT_EQ(f.Tell(), 9900);
  EXPECT_EQ(f.Close(), 0);
  // Once closed, an object has no position and refuses a second close, and Load as well.
  EXPECT_EQ(f.Tell(), -1);
  EXPECT_EQ(f.Seek(0, 0), -1);
  EXPECT_EQ(f.Close(), -1);
  EXPECT_FALSE(f.Load());
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, ArchiveStream, ::testing::Bool());

// Each object streams through a stream of its own, so threads share only
// the read-only chain.
TEST(ArchiveLoad, ThreadsReadOneArchiveAtOnce) {
  TempDir dir;
  std::vector<ArchiveSource> entries;
  for (uint32_t i = 0; i < 8; ++i) entries.push_back(Entry("e" + std::to_string(i), Pattern(20000 + i, i)));
  MakeArchive(dir / "a.vma", entries, true, true);
  MakeArchive(dir / "b.vma", {Entry("s", Pattern(30000, 99))}, false, true);
  ArchiveIndex index;
  ASSERT_TRUE(index.Mount(dir.path()));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it; the rest is by reference and outlives
    // the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Threads start one entry apart and walk round all eight, so they share entries: thread 0
        // in round 1 and thread 1 in round 0 both take e1.
        const size_t i = static_cast<size_t>(t + round) % entries.size();
        FileObject f;
        if (!FileObjectInit(("e" + std::to_string(i)).c_str(), &f, index) || !f.Load() ||
            std::vector<uint8_t>(f.data, f.data + f.size) != entries[i].data) {
          ++wrong;
        }
        FileObject s;
        std::vector<uint8_t> streamed(30000);
        if (!FileObjectInit("s", &s, index) || !s.Open() || s.Seek(0, 0) != 0 ||
            s.Read(streamed.data(), 1, streamed.size()) != streamed.size() || streamed != Pattern(30000, 99)) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The process's own chain: the working folder, mounted once.
TEST(ArchiveMount, MountArchivesUsesTheWorkingFolderOnce) {
  TempDir dir;
  MakeArchive(dir / "data.vma", {Entry("system\\x.ini", Bytes("[x]"))}, true, true);
  const std::filesystem::path previous = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  if (MountedArchives().mounted()) GTEST_SKIP() << "the process's archives were mounted by another test";
  const bool first = MountArchives();
  const bool second = MountArchives();
  FileObject f;
  // A non-null entry shows that the data came from the archive, not from a loose file. The results
  // are kept and checked after the working folder is restored, because a failing ASSERT returns at
  // once and would leave the process in the temporary folder.
  const bool found = FileObjectInit("./Data/System/X.ini", &f) && f.entry != nullptr && f.Load();
  ASSERT_EQ(chdir(previous.c_str()), 0);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  ASSERT_TRUE(found);
  EXPECT_EQ(Loaded(f), "[x]");
  EXPECT_STREQ(f.path, ".\\data\\system\\x.ini");
}

}  // namespace
}  // namespace vm
