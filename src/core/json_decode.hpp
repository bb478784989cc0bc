// Typed reading of JSON values with the JSON reader's wording for mismatches:
//   "invalid type: integer `5`, expected a string"
//   "invalid value: integer `70000`, expected u16"
//   "missing field `name`"
//
// Supported: std::string, std::string_view (a view into the value, for a
// large text read where it lies), bool, the fixed-width integers, float/double,
// std::vector<T>, std::optional<T> (null or absent → nullopt),
// std::map<std::string, T>, Json (taken unchanged), and records that
// specialise JsonDecode with a RecordReader.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace zem {

// The primary template has no body, so decoding a type without a specialisation fails at compile
// time. Enable is there for the enable_if specialisations below, which each cover a family of
// types; a record's own specialisation leaves it at void.
template <typename T, typename Enable = void>
struct JsonDecode;  // specialise: static Result<T> decode(const Json&); static std::string expected();

// T appears only in the return type, so callers must name it, as in decode_json<std::uint16_t>(v).
template <typename T>
Result<T> decode_json(const Json& value) {
  return JsonDecode<T>::decode(value);
}

// For a value of the wrong JSON kind. A number of the right kind that does not fit its target goes
// to json_invalid_value instead.
inline Error json_invalid_type(const Json& got, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe_json_value(got), expected);
}
inline Error json_invalid_value(const Json& got, std::string_view expected) {
  return fail("invalid value: {}, expected {}", describe_json_value(got), expected);
}

template <>
struct JsonDecode<std::string> {
  static std::string expected() { return "a string"; }
  static Result<std::string> decode(const Json& v) {
    if (!v.is_string()) return json_invalid_type(v, expected());
    return v.get<std::string>();
  }
};

template <>
struct JsonDecode<std::string_view> {
  static std::string expected() { return "a string"; }
  static Result<std::string_view> decode(const Json& v) {
    if (!v.is_string()) return json_invalid_type(v, expected());
    // get_ref gives a reference to the string inside v where get would copy it, so the view
    // dangles once v is destroyed or its string changes.
    return std::string_view(v.get_ref<const std::string&>());
  }
};

template <>
struct JsonDecode<bool> {
  static std::string expected() { return "a boolean"; }
  static Result<bool> decode(const Json& v) {
    if (!v.is_boolean()) return json_invalid_type(v, expected());
    return v.get<bool>();
  }
};

namespace detail {
template <typename T>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

// C++ counts bool as integral, so it is excluded here; its own specialisation takes JSON booleans
// and no numbers.
template <typename T>
struct JsonDecode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string expected() { return detail::integer_name<T>(); }
  static Result<T> decode(const Json& v) {
    // This test comes first because is_number_integer is also true for unsigned values, and one
    // above the int64 maximum would not survive the signed read below. A number such as 5.0
    // matches neither test and ends as a wrong type.
    if (v.is_number_unsigned()) {
      std::uint64_t u = v.get<std::uint64_t>();
      // For u16 the limit is 65535, so 70000 is reported as an invalid value instead of being cut
      // down to 4464.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return json_invalid_value(v, expected());
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      std::int64_t i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        // The sign is tested before the cast: -1 would become 18446744073709551615 and pass the
        // range test for u64. Positive values can get here too, since a Json built from a signed
        // C++ integer is stored as signed.
        if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
          return json_invalid_value(v, expected());
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return json_invalid_value(v, expected());
      }
      return static_cast<T>(i);
    }
    return json_invalid_type(v, expected());
  }
};

template <typename T>
struct JsonDecode<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::string expected() { return sizeof(T) == 4 ? "f32" : "f64"; }
  static Result<T> decode(const Json& v) {
    // Integers count as numbers, so 5 reads as 5.0.
    if (!v.is_number()) return json_invalid_type(v, expected());
    return static_cast<T>(v.get<double>());
  }
};

template <>
struct JsonDecode<Json> {
  static std::string expected() { return "any valid JSON value"; }
  static Result<Json> decode(const Json& v) { return v; }
};

template <typename T>
struct JsonDecode<std::optional<T>> {
  static std::string expected() { return "option"; }
  static Result<std::optional<T>> decode(const Json& v) {
    // Only null becomes nullopt. Anything else must decode as T, and a mismatch is reported in T's
    // words: a boolean read as an optional u16 gets "expected u16", not "expected option".
    if (v.is_null()) return std::optional<T>();
    auto inner = JsonDecode<T>::decode(v);
    if (!inner) return std::move(inner).error();
    return std::optional<T>(std::move(*inner));
  }
};

template <typename T>
struct JsonDecode<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Result<std::vector<T>> decode(const Json& v) {
    if (!v.is_array()) return json_invalid_type(v, expected());
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      // The first bad element ends the read and its error is passed on unchanged, without an
      // index: [1, 70000] as u16 gives the message for 70000 and drops the 1.
      auto one = JsonDecode<T>::decode(item);
      if (!one) return std::move(one).error();
      out.push_back(std::move(*one));
    }
    return out;
  }
};

template <typename T>
struct JsonDecode<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static Result<std::map<std::string, T>> decode(const Json& v) {
    if (!v.is_object()) return json_invalid_type(v, expected());
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto one = JsonDecode<T>::decode(it.value());
      if (!one) return std::move(one).error();
      out.insert_or_assign(it.key(), std::move(*one));
    }
    return out;
  }
};

// Reads the fields of a record. Unknown members are ignored; a missing
// required field is "missing field `x`"; a missing optional one is nullopt.
//
//   static Result<Foo> decode(const Json& v) {
//     auto r = ZEM_TRY(RecordReader::open(v, expected()));   // "struct Foo"
//     Foo f;
//     f.name = ZEM_TRY(r.field<std::string>("name"));
//     f.port = ZEM_TRY(r.optional_field<std::uint16_t>("port"));
//     return f;
//   }
class RecordReader {
 public:
  // The reader keeps a pointer to v and copies nothing, so v must outlive it.
  static Result<RecordReader> open(const Json& v, std::string_view expected) {
    if (!v.is_object()) return json_invalid_type(v, expected);
    return RecordReader(v);
  }

  // Also true for a member that is present but null, which optional_field gives as nullopt.
  bool has(std::string_view key) const { return v_->contains(std::string(key)); }

  template <typename T>
  Result<T> field(std::string_view key) const {
    auto it = v_->find(std::string(key));
    if (it == v_->end()) {
      // Absence is settled here because JsonDecode needs a value to look at. With the null case in
      // the optional decoder, an absent member and a null one both come out as nullopt.
      if constexpr (is_optional<T>::value) return T();
      return fail("missing field `{}`", key);
    }
    return JsonDecode<T>::decode(*it);
  }

  template <typename T>
  Result<std::optional<T>> optional_field(std::string_view key) const {
    return field<std::optional<T>>(key);
  }

 private:
  template <typename U>
  struct is_optional : std::false_type {};
  template <typename U>
  struct is_optional<std::optional<U>> : std::true_type {};

  explicit RecordReader(const Json& v) : v_(&v) {}
  const Json* v_;
};

}  // namespace zem
