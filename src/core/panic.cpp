/*
 * Turns a broken invariant into the end of the process: location and message are packed, passed to
 * the handler held in an atomic pointer, and an abort follows if that handler returns. The pointer
 * starts at a default that prints to stderr.
 */
#include "core/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace zem {

namespace {

void default_handler(const FatalErrorInfo& info) {
  std::string text = describe_fatal_error(info) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  // `_Exit` skips static destructors and atexit handlers and need not flush stdio, hence the
  // explicit flush before it.
  std::_Exit(101);
}

std::atomic<FatalErrorHandler> g_handler{&default_handler};

}  // namespace

std::string describe_fatal_error(const FatalErrorInfo& info) {
  std::string out = "panicked at ";
  out += info.location.empty() ? "<unknown>" : info.location;
  if (!info.message.empty()) {
    out += ":\n";
    out += info.message;
  }
  return out;
}

void set_fatal_error_handler(FatalErrorHandler handler) {
  // Null restores the default, so the unchecked call in `raise_fatal_error` always has a target.
  g_handler.store(handler ? handler : &default_handler);
}

std::string short_source_path(const char* file) {
  std::string_view path(file);
#ifdef ZEM_SOURCE_DIR
  std::string_view root(ZEM_SOURCE_DIR);
  if (path.substr(0, root.size()) == root) {
    // With root "/a/b", "/a/b/src/x.cpp" becomes "/src/x.cpp" here, and the loop then drops the
    // slash.
    path.remove_prefix(root.size());
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  }
#endif
  // The compiler cache names sources relative to the build folder.
  while (path.substr(0, 3) == "../") path.remove_prefix(3);
  return std::string(path);
}

void raise_fatal_error(const FatalErrorInfo& info) {
  g_handler.load()(info);
  std::abort();
}

void panic(std::string_view message, std::source_location where) {
  raise_fatal_error(FatalErrorInfo{
      fmt::format("{}:{}:{}", short_source_path(where.file_name()), where.line(), where.column()),
      std::string(message)});
}

}  // namespace zem
