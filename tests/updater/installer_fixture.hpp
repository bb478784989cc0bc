// What the installer's tests share: the installer's two scripts in the
// checkout, a folder laid out as the installer's header leaves it after
// unpacking (setup.sh beside payload/), and a program started in the
// background that the test collects itself.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_env.hpp"

namespace zem::test {

inline std::filesystem::path setup_script() { return source_dir() / "tools/installer/setup.sh"; }
inline std::filesystem::path make_installer() { return source_dir() / "tools/installer/make-installer"; }

// Runs a shell command line; throws when it fails.
inline ProcessOutput shell(const std::string& line, const std::map<std::string, std::string>& env = {}) {
  auto out = run_program({"/bin/sh", "-c", line}, env.empty() ? std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}} : env);
  if (out.exit_code != 0) throw std::runtime_error(line + ": " + out.err);
  return out;
}

inline std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// setup.sh beside payload/ holding `program` as zemora, VERSION and the
// checksum list, as the installer of `version` unpacks itself.
inline std::filesystem::path unpacked_installer(const std::filesystem::path& root, const std::string& version,
                                                const std::string& program) {
  namespace fs = std::filesystem;
  const fs::path dir = root / ("unpacked-" + version);
  fs::remove_all(dir);
  fs::create_directories(dir / "payload" / "share");
  fs::copy_file(setup_script(), dir / "setup.sh");
  write_file(dir / "payload" / "zemora", program);
  ::chmod((dir / "payload" / "zemora").c_str(), 0755);
  write_file(dir / "payload" / "VERSION", version + "\n");
  write_file(dir / "payload" / "share" / "notes.txt", "Zemora " + version + "\n");
  shell("cd " + quoted(dir / "payload") +
        " && find . -type f ! -name .manifest.sha256 | LC_ALL=C sort | xargs sha256sum > .manifest.sha256");
  return dir;
}

// A program in the background; killed (if it still runs) and collected when
// the object goes.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    ExecArrays arrays(argv, env);
    if (posix_spawn(&pid_, argv[0].c_str(), nullptr, nullptr, arrays.argv(), arrays.envp()) != 0)
      throw std::runtime_error("cannot start " + argv[0]);
  }
  ~Background() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    collect();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  int pid() const { return pid_; }
  // Waits for it to end and collects it.
  void collect() {
    int status;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace zem::test
