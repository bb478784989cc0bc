// Helpers shared by the test suites.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zem::test {

// A fresh folder under the build tree, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The environment a child of the tests gets: HOME, XDG_* and TMPDIR under
// `root`, PATH and a few essentials kept, ZEMORA_* from the caller dropped.
std::map<std::string, std::string> isolated_env(const std::filesystem::path& root);

struct ProcessOutput {
  int exit_code = -1;    // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program with argv and env, feeding `input` on stdin, and collects
// its output (for tests only; the product uses the child-process layer).
ProcessOutput run_program(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::string& input = {});

// One piece of a program's standard input, and texts that must have come
// out on its standard output before the next piece is written.
struct InputStage {
  std::string input;
  std::vector<std::string> await_output;
};

struct StagedOutput : ProcessOutput {
  bool killed = false;   // the deadline passed: the program's group was killed
  long peak_rss_kb = 0;  // the program's peak resident memory
};

// Whether the process runs: a zombie counts as gone, since it no longer does.
bool process_running(int pid);

// run_program with input fed in stages, and a deadline after which the
// program (started in its own process group) is killed with its group.
StagedOutput run_program_staged(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env, std::vector<InputStage> stages,
                                std::chrono::steady_clock::time_point deadline);

// argv and an environment as the NUL-terminated arrays exec and posix_spawn
// take; the arrays point into this object.
class ExecArrays {
 public:
  ExecArrays(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_, envs_;
  std::vector<char*> argv_, envp_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

std::filesystem::path source_dir();            // the checkout
std::filesystem::path test_source_dir();       // tests/ of the checkout
std::filesystem::path build_dir();             // the build folder
std::filesystem::path cli_path();              // build/zemora-cli
std::filesystem::path app_path();              // build/zemora
std::filesystem::path test_program(const std::string& name);  // build/test-programs/NAME

std::vector<std::string> split_lines(const std::string& text);

}  // namespace zem::test
