// The crash-safe write path: a writer killed at any step, a full file
// system, names taken by links, FIFOs and hard links, and sets of files
// renamed together.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "res/atomic_write.h"
#include "res/file_object.h"
#include "res/path_settings.h"
#include "res_test_util.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using res_test::Bytes;
using res_test::Pattern;
using res_test::ReadFile;
using res_test::TempDir;
using res_test::WriteFile;

// The content a wrapped engine file holds, or "<none>".
std::string LoadWrapped(const std::string& path) {
  FileObject f;
  if (!FileObjectInit(path.c_str(), &f) || !f.Load()) return "<none>";
  return std::string(reinterpret_cast<const char*>(f.data), f.size);
}

bool Store(const std::string& path, const std::string& content) {
  return StoreFile(path.c_str(), content.data(), content.size(), StoreOptions{.wrap = true});
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

AtomicWriteStage g_kill_at;
void KillAt(AtomicWriteStage stage, const std::string&) {
  if (stage == g_kill_at) raise(SIGKILL);
}

// kill -9 at each step of a replacement: before the rename the old file is
// there whole, after it the new one; never a torn or empty file.
TEST(AtomicWrite, AWriterKilledAtAnyStepLeavesTheOldOrTheNewFile) {
  TempDir dir;
  const std::string path = dir / "val.vmf";
  const std::string old_content(5000, 'o');
  const std::string new_content(9000, 'n');
  struct Case {
    AtomicWriteStage stage;
    const std::string* expected;
  } const cases[] = {
      {AtomicWriteStage::kTemporaryWritten, &old_content},
      {AtomicWriteStage::kRenamed, &new_content},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Store(path, old_content));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_kill_at = c.stage;
      SetAtomicWriteHookForTesting(KillAt);
      Store(path, new_content);
      _exit(0);  // not reached: the hook kills the writer
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer reached the chosen step";
    EXPECT_EQ(LoadWrapped(path), *c.expected) << "killed at stage " << static_cast<int>(c.stage);
  }
  // The writer killed before its rename left its temporary; it goes once no
  // process of that number runs. Others' files stay.
  WriteFile(dir / ".notes.txt", "mine");
  WriteFile(dir / (".val.vmf." + std::to_string(getpid()) + ".99.tmp"), "a live writer's");
  EXPECT_EQ(Names(dir.path()).size(), 4u);
  EXPECT_EQ(RemoveStaleTemporaries(dir.path()), 1);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{".notes.txt", ".val.vmf." + std::to_string(getpid()) + ".99.tmp",
                                                        "val.vmf"}));
}

// What a full disk does to a replacement, in a child that has a small
// file system of its own (a private mount namespace; the mount goes with
// the child). Exit codes: 0 as it should be, 77 no such file system here.
int FullDiskChild(const std::string& mount_point) {
  if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) return 77;
  const std::string path = mount_point + "/val.vmf";
  const std::string old_content = "the player's globals";
  if (!Store(path, old_content)) return 10;
  // Fill what is left of the file system.
  {
    std::FILE* filler = std::fopen((mount_point + "/filler").c_str(), "wb");
    if (filler == nullptr) return 11;
    const std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
  }
  // Random bytes do not compress: the image cannot fit.
  std::vector<uint8_t> noise = Pattern(200000);
  uint32_t x = 12345;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  const bool stored = StoreFile(path.c_str(), noise.data(), noise.size(), StoreOptions{.wrap = true});
  if (stored) return 12;                             // a failure reported as success
  if (LoadWrapped(path) != old_content) return 13;  // the old file damaged
  if (Names(mount_point) != std::vector<std::string>{"filler", "val.vmf"}) return 14;  // a temporary left
  return 0;
}

TEST(AtomicWrite, AFullFileSystemKeepsTheOldFileAndReportsTheFailure) {
  TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(FullDiskChild(dir.path()));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this machine lets no test mount a small tmpfs";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 first write, 12 success reported, 13 old file damaged, 14 temporary left";
}

// The same failure by a file-size limit, which every machine has.
TEST(AtomicWrite, AWriteCutShortByTheSizeLimitKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir / "val.vmf";
  const std::string old_content = "kept";
  ASSERT_TRUE(Store(path, old_content));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(77);
    const std::string big(20000, 'b');
    // Unwrapped: the whole 20000 bytes must reach the file.
    _exit(StoreFile(path.c_str(), big.data(), big.size(), StoreOptions{}) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no file-size limit can be set";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write was reported as success";
  EXPECT_EQ(LoadWrapped(path), old_content);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"val.vmf"});
}

// What stands at the name is never opened: a FIFO does not hang the
// writer, a link or a hard link does not carry the write to a file
// elsewhere.
TEST(AtomicWrite, NamesTakenByLinksFifosAndHardLinksAreNotWrittenThrough) {
  TempDir dir, outside;
  const std::string target = outside / "victim.txt";
  WriteFile(target, "outside");
  ASSERT_EQ(mkfifo((dir / "fifo.vmf").c_str(), 0644), 0);
  fs::create_symlink(target, dir / "link.vmf");
  fs::create_hard_link(target, dir / "hard.vmf");
  for (const char* name : {"fifo.vmf", "link.vmf", "hard.vmf"}) {
    EXPECT_FALSE(Store(dir / name, "new")) << name;
  }
  EXPECT_EQ(ReadFile(target), Bytes("outside"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.vmf"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.vmf"));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"fifo.vmf", "hard.vmf", "link.vmf"})) << "no temporary left";

  // A plain file is replaced and keeps its permissions.
  WriteFile(dir / "plain.vmf", "old");
  ASSERT_EQ(chmod((dir / "plain.vmf").c_str(), 0600), 0);
  EXPECT_TRUE(Store(dir / "plain.vmf", "new"));
  EXPECT_EQ(LoadWrapped(dir / "plain.vmf"), "new");
  struct stat st;
  ASSERT_EQ(stat((dir / "plain.vmf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The engine-file sequence keeps its meaning: a stream closed after a
// failed write, or dropped, leaves the old file.
TEST(AtomicWrite, OnlyACleanCloseReplacesTheFile) {
  TempDir dir;
  const std::string path = dir / "window.txt";
  WriteFile(path, "old");
  {
    FileObject f;
    ASSERT_TRUE(FileObjectInit(path.c_str(), &f));
    ASSERT_TRUE(f.Create());
    EXPECT_EQ(ReadFile(path), Bytes("old")) << "the old file stays readable while the new one is written";
    ASSERT_EQ(f.Write("new!", 1, 4), 4u);
    f.Discard();
  }
  EXPECT_EQ(ReadFile(path), Bytes("old"));
  {
    FileObject f;
    ASSERT_TRUE(FileObjectInit(path.c_str(), &f));
    ASSERT_TRUE(f.Create());
    ASSERT_EQ(f.Write("new!", 1, 4), 4u);
    EXPECT_EQ(f.Close(), 0);
  }
  EXPECT_EQ(ReadFile(path), Bytes("new!"));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"window.txt"});
}

TEST(FileTransactionTest, StagedFilesAppearOnlyAtCommit) {
  TempDir dir;
  WriteFile(dir / "val.vmf", "old val");
  WriteFile(dir / "script.vmf", "old script");
  {
    FileTransaction t;
    ASSERT_TRUE(t.Stage(dir / "val.vmf", Bytes("new val")));
    ASSERT_TRUE(t.Stage(dir / "script.vmf", Bytes("new script")));
    EXPECT_EQ(ReadFile(dir / "val.vmf"), Bytes("old val"));
    ASSERT_TRUE(t.Commit()) << t.error();
  }
  EXPECT_EQ(ReadFile(dir / "val.vmf"), Bytes("new val"));
  EXPECT_EQ(ReadFile(dir / "script.vmf"), Bytes("new script"));

  // A Stage that fails fails the set: nothing is renamed, nothing is left.
  {
    FileTransaction t;
    ASSERT_TRUE(t.Stage(dir / "val.vmf", Bytes("newer val")));
    EXPECT_FALSE(t.Stage(dir / "missing/thum.vmf", Bytes("x")));
    EXPECT_FALSE(t.Commit());
    EXPECT_NE(t.error().find("thum.vmf"), std::string::npos) << t.error();
  }
  // Dropped without Commit.
  {
    FileTransaction t;
    ASSERT_TRUE(t.Stage(dir / "script.vmf", Bytes("dropped")));
  }
  EXPECT_EQ(ReadFile(dir / "val.vmf"), Bytes("new val"));
  EXPECT_EQ(ReadFile(dir / "script.vmf"), Bytes("new script"));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"script.vmf", "val.vmf"}));
}

uint64_t Inode(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

bool StageThroughSpare(const std::string& path, const std::string& content) {
  FileTransaction t;
  return t.Stage(path, Bytes(content), FileTransaction::Temporary::kSpare) && t.Commit();
}

// A file written again and again through its spare: the spare takes the
// new content and changes places with the file, so that no file is made or
// freed once the spare is there, and the spare holds the content before.
// A writer killed before the exchange leaves the old file, after it the new.
TEST(FileTransactionTest, AFileReplacedThroughItsSpareChangesPlacesWithIt) {
  TempDir dir;
  const std::string path = dir / "val.vmf";
  const std::string spare = dir / AtomicFile::SpareName("val.vmf");
  WriteFile(path, "first content");
  ASSERT_TRUE(StageThroughSpare(path, "second"));
  EXPECT_EQ(ReadFile(path), Bytes("second"));
  EXPECT_EQ(ReadFile(spare), Bytes("first content"));
  const uint64_t file_inode = Inode(path), spare_inode = Inode(spare);
  ASSERT_TRUE(StageThroughSpare(path, "3"));
  EXPECT_EQ(ReadFile(path), Bytes("3")) << "nothing is left of the longer content the spare held";
  EXPECT_EQ(ReadFile(spare), Bytes("second"));
  EXPECT_EQ(Inode(path), spare_inode) << "the spare became the file";
  EXPECT_EQ(Inode(spare), file_inode) << "the file became the spare";
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{".val.vmf.spare", "val.vmf"}));

  struct Case {
    AtomicWriteStage stage;
    const char* expected;
  } const cases[] = {
      {AtomicWriteStage::kTemporaryWritten, "3"},
      {AtomicWriteStage::kRenamed, "killed writer's"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(StageThroughSpare(path, "3"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_kill_at = c.stage;
      SetAtomicWriteHookForTesting(KillAt);
      StageThroughSpare(path, "killed writer's");
      _exit(0);  // not reached: the hook kills the writer
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer reached the chosen step";
    EXPECT_EQ(ReadFile(path), Bytes(c.expected)) << "killed at stage " << static_cast<int>(c.stage);
  }
}

// A spare that is a link, a hard link or a FIFO is not written through: the
// file is replaced all the same, with a temporary of its own.
TEST(FileTransactionTest, ASpareThatIsNoPlainFileOfItsOwnIsNotWrittenThrough) {
  TempDir dir, outside;
  const std::string target = outside / "victim.txt";
  WriteFile(target, "outside");
  struct Case {
    const char* name;
    void (*make)(const std::string& spare, const std::string& target);
  } const cases[] = {
      {"link.vmf", [](const std::string& spare, const std::string& target) { fs::create_symlink(target, spare); }},
      {"hard.vmf", [](const std::string& spare, const std::string& target) { fs::create_hard_link(target, spare); }},
      {"fifo.vmf", [](const std::string& spare, const std::string&) { ASSERT_EQ(mkfifo(spare.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    WriteFile(path, "old");
    c.make(dir / AtomicFile::SpareName(c.name), target);
    EXPECT_TRUE(StageThroughSpare(path, "new"));
    EXPECT_EQ(ReadFile(path), Bytes("new"));
  }
  EXPECT_EQ(ReadFile(target), Bytes("outside"));
}

std::vector<std::string> g_events;
void Record(AtomicWriteStage stage, const std::string& path) {
  const char* what = stage == AtomicWriteStage::kTemporaryWritten ? "on disk "
                     : stage == AtomicWriteStage::kRenamed        ? "rename "
                                                                  : "flush ";
  g_events.push_back(what + fs::path(path).parent_path().filename().string() + "/" + fs::path(path).filename().string());
}

// Every staged file is on the disk before the first rename (their flushes
// overlap; none waits for a rename). A rename is durable once its folder is
// flushed: every folder is flushed after the last rename into it and before
// anything is renamed into the next one, so the folders reach the disk in
// the order staged.
TEST(FileTransactionTest, EachFolderIsFlushedAfterItsRenamesAndBeforeTheNextFolders) {
  TempDir dir;
  fs::create_directories(dir / "images");
  fs::create_directories(dir / "0001");
  FileTransaction t;
  g_events.clear();
  SetAtomicWriteHookForTesting(&Record);
  for (const char* name : {"images/a.vmf", "images/b.vmf", "0001/val.vmf", "0001/frames.vmf", "images/c.vmf"})
    ASSERT_TRUE(t.Stage(dir / name, Bytes(name))) << name;
  const bool committed = t.Commit();
  SetAtomicWriteHookForTesting(nullptr);
  ASSERT_TRUE(committed) << t.error();
  EXPECT_EQ(g_events, (std::vector<std::string>{"on disk images/a.vmf", "on disk images/b.vmf", "on disk 0001/val.vmf",
                                                "on disk 0001/frames.vmf", "on disk images/c.vmf", "rename images/a.vmf", "rename images/b.vmf", "flush images/b.vmf",
                                                "rename 0001/val.vmf", "rename 0001/frames.vmf",
                                                "flush 0001/frames.vmf", "rename images/c.vmf",
                                                "flush images/c.vmf"}));
  EXPECT_EQ(ReadFile(dir / "0001/frames.vmf"), Bytes("0001/frames.vmf"));
}

}  // namespace
}  // namespace vm
