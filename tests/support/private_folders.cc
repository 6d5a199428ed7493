// Linked into every test binary: before any test runs, the process gets
// folders of its own for temporary files (TMPDIR), save data
// (XDG_DATA_HOME), settings (XDG_CONFIG_HOME) and the single-instance lock
// (XDG_RUNTIME_DIR), all inside one fresh folder that is removed when the
// process ends. Tests and the engines they start thus leave nothing in the
// user's folders or in the shared temporary folder, and every run starts
// from no save data at all.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateFolders {
 public:
  PrivateFolders() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vmengine-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    root_ = pattern;
    for (const char* name : {"tmp", "data", "config", "runtime"}) ::mkdir((root_ + "/" + name).c_str(), 0700);
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
    owner_ = ::getpid();
  }
  ~PrivateFolders() {
    // A child that was forked and exits normally must not take the folder
    // from its parent.
    if (root_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string root_;
  pid_t owner_ = 0;
};

const PrivateFolders g_private_folders;

}  // namespace
