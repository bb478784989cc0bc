// Result<T>: a value or a user-facing error message. Failures are values
// throughout the program; a command answers its Error's message verbatim.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace zem {

// What kind of failure an Error is, for the few callers that act on the
// kind rather than show the message. Messages stay the user-facing text;
// code never branches on their wording.
enum class ErrorKind {
  kGeneral,
  kJsonDuplicateKey,  // well-formed JSON that repeats a key
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kGeneral;

  Error() = default;
  explicit Error(std::string m) : message(std::move(m)) {}
  explicit Error(const char* m) : message(m) {}
  Error(ErrorKind k, std::string m) : message(std::move(m)), kind(k) {}
  bool operator==(const Error&) const = default;
};

// fail("Blocked {}: {}", a, b) builds an Error from a format string.
template <typename... Args>
Error fail(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}
inline Error fail(std::string message) { return Error(std::move(message)); }

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <typename U,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::decay_t<U>, T> &&
                                        !std::is_same_v<std::decay_t<U>, Error> &&
                                        !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }
  const std::string& message() const { return error().message; }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(failed_); return error_; }
  Error&& error() && { assert(failed_); return std::move(error_); }
  const std::string& message() const { return error_.message; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;
inline Status ok_status() { return {}; }

}  // namespace zem

// ZEM_TRY(expr): evaluates a Result; on failure returns its Error from the
// enclosing function, otherwise yields the value (GNU statement expression).
#define ZEM_TRY(...)                                          \
  ({                                                          \
    auto&& zem_try_result_ = (__VA_ARGS__);                   \
    if (!zem_try_result_.ok())                                \
      return std::move(zem_try_result_).error();              \
    std::move(zem_try_result_).value();                       \
  })

// ZEM_CHECK(expr): for Status-valued expressions.
#define ZEM_CHECK(...)                                        \
  do {                                                        \
    auto&& zem_check_result_ = (__VA_ARGS__);                 \
    if (!zem_check_result_.ok())                              \
      return std::move(zem_check_result_).error();            \
  } while (0)
