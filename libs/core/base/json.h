// JSON helpers shared by every record: ordered output (keys in field order),
// absent versus empty lists, "omit when empty" fields, and decoding that
// ignores unknown keys, leaves missing ones at their zero value and reports a
// wrong type as an error.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace velkor::json {

using Json = nlohmann::ordered_json;

// ---- writing ----

template <class T>
void put(Json& j, const char* key, const T& v) {
  j[key] = v;
}
// A list that is written as null when absent and as [] when empty.
template <class T>
void put(Json& j, const char* key, const std::optional<std::vector<T>>& v) {
  if (v) {
    j[key] = *v;
  } else {
    j[key] = nullptr;
  }
}
template <class T>
void put(Json& j, const char* key, const std::optional<T>& v) {
  if (v) {
    j[key] = *v;
  } else {
    j[key] = nullptr;
  }
}

inline bool isEmptyValue(const std::string& v) { return v.empty(); }
inline bool isEmptyValue(bool v) { return !v; }
inline bool isEmptyValue(int64_t v) { return v == 0; }
inline bool isEmptyValue(int v) { return v == 0; }
inline bool isEmptyValue(double v) { return v == 0; }
template <class T>
bool isEmptyValue(const std::optional<std::vector<T>>& v) {
  return !v || v->empty();
}
template <class T>
bool isEmptyValue(const std::vector<T>& v) {
  return v.empty();
}
template <class K, class V>
bool isEmptyValue(const std::map<K, V>& v) {
  return v.empty();
}
template <class T>
bool isEmptyValue(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
bool isEmptyValue(const std::shared_ptr<T>& v) {
  return !v;
}

// Writes the field unless it is empty (empty text, zero, false, absent, empty list).
template <class T>
void putOmitEmpty(Json& j, const char* key, const T& v) {
  if (isEmptyValue(v)) return;
  if constexpr (requires { *v; } && !std::is_same_v<T, std::string>) {
    j[key] = *v;
  } else {
    j[key] = v;
  }
}

// ---- reading ----

// A record is read from an object; null reads as an empty record, anything
// else (a list, a number, a text) throws nlohmann::json::type_error.
inline bool isRecord(const Json& j) {
  if (j.is_object()) return true;
  if (j.is_null()) return false;
  throw Json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
}

// False when `v` is a number an integer of type T cannot hold (1e20 for a
// 64-bit date, -1 for an unsigned count, 2^64 - 1 for a signed one, NaN);
// true for every other value. A fraction counts by its whole part.
template <class T>
bool integerHolds(const Json& v) {
  using Limits = std::numeric_limits<T>;
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(Limits::max());
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    return Limits::is_signed ? (i >= static_cast<int64_t>(Limits::min()) &&
                                (Limits::digits >= 63 || i <= static_cast<int64_t>(Limits::max())))
                             : (i >= 0 && static_cast<uint64_t>(i) <= static_cast<uint64_t>(Limits::max()));
  }
  if (v.is_number_float()) {
    // The bounds are powers of two, so they are exact as doubles.
    const double d = v.get<double>();
    const double bound = std::ldexp(1.0, Limits::digits);
    return std::isfinite(d) && d < bound && (Limits::is_signed ? d >= -bound : d > -1.0);
  }
  return true;
}

// Reads a number into an integer field. A value the field cannot hold (see
// integerHolds) throws nlohmann::json::type_error: converting it would wrap
// it or, for a floating value, have no defined result at all.
template <class T>
T readValue(const Json& v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (!integerHolds<T>(v)) throw Json::type_error::create(302, "number " + v.dump() + " is out of range", &v);
  }
  return v.template get<T>();
}

// Missing or null keys leave `out` unchanged; a value of the wrong type throws
// nlohmann::json::type_error, which decode() turns into an Error.
template <class T>
void get(const Json& j, const char* key, T& out) {
  if (!isRecord(j)) return;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out = readValue<T>(*it);
}
template <class T>
void get(const Json& j, const char* key, std::optional<std::vector<T>>& out) {
  if (!isRecord(j)) {
    out.reset();
    return;
  }
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  out = it->template get<std::vector<T>>();
}
template <class T>
void get(const Json& j, const char* key, std::optional<T>& out) {
  if (!isRecord(j)) {
    out.reset();
    return;
  }
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  out = readValue<T>(*it);
}
template <class T>
void get(const Json& j, const char* key, std::shared_ptr<T>& out) {
  if (!isRecord(j)) {
    out.reset();
    return;
  }
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  out = std::make_shared<T>(it->template get<T>());
}

// Deepest nesting of objects and arrays any JSON read from a file, a server
// or a link may have. Every record of the program is a few levels deep; the
// limit keeps hostile input from driving the recursive code that walks a
// tree (copies, key folding, decoding, writing) into a stack overflow.
inline constexpr int kMaxDepth = 128;

// Parses text into a Json value; malformed input, and input nested deeper
// than kMaxDepth (refused before the tree is built), give a Parse error. A
// UTF-8 byte-order mark at the start is skipped.
Result<Json> parse(std::string_view text);

// Serialises; invalid UTF-8 in texts is replaced rather than failing.
std::string dump(const Json& j, int indent = -1);

template <class T>
Result<T> decode(std::string_view text) {
  auto j = parse(text);
  if (!j) return std::unexpected(j.error());
  try {
    return j->template get<T>();
  } catch (const std::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what(), ErrorKind::Parse);
  }
}

template <class T>
Result<T> fromJson(const Json& j) {
  try {
    return j.template get<T>();
  } catch (const std::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what(), ErrorKind::Parse);
  }
}

template <class T>
std::string encode(const T& v, int indent = -1) {
  Json j = v;
  return dump(j, indent);
}

}  // namespace velkor::json
