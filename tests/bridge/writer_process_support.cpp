// Runs one test of this binary as a separate process, for the suites that
// kill a writer at random moments.
#include <fcntl.h>
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/writer_process.hpp"

// Starts a second copy of the running binary, limited to one test and given the parent's
// environment plus one variable. It returns without waiting, so the caller has to end and reap the
// child.
extern char** environ;

namespace zem::test {

pid_t spawn_test_process(const std::string& test_name, const std::string& variable, const std::string& value) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(variable + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, because a growing vector moves its strings
  // and would leave earlier pointers dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test_name;
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  // posix_spawn returns its error code directly; callers see -1.
  return rc == 0 ? pid : -1;
}

}  // namespace zem::test
