// Broken invariants. `panic` never returns: it formats the fatal-error
// description ("panicked at src/x.cpp:12:5:\nmessage") and hands it to the
// installed fatal-error handler, which reports it and ends the process.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace zem {

struct FatalErrorInfo {
  std::string location;  // "file:line:column", empty when unknown
  std::string message;   // may be empty
};

// "panicked at {location}" and, when there is a message, ":\n{message}".
std::string describe_fatal_error(const FatalErrorInfo& info);

using FatalErrorHandler = void (*)(const FatalErrorInfo&);
// The handler must not return; if it does, the process aborts.
void set_fatal_error_handler(FatalErrorHandler handler);

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());
[[noreturn]] void raise_fatal_error(const FatalErrorInfo& info);

// Source path relative to the repository, as locations are shown.
std::string short_source_path(const char* file);

}  // namespace zem
