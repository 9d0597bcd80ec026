#include "base/json.h"

#include <fmt/format.h>

namespace velkor::json {

namespace {
struct TooDeep {};
}  // namespace

Result<Json> parse(std::string_view text) {
  // The parser itself keeps its state on the heap; the callback stops it at
  // the first container past the limit, before any deep tree exists.
  auto limitDepth = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      throw TooDeep{};
    }
    return true;
  };
  // The parser takes a NUL byte for the end of the input and would ignore
  // whatever follows it; JSON holds none outside strings, nor inside them
  // unescaped.
  if (text.find('\0') != std::string_view::npos) {
    return fail(Error("invalid JSON: NUL byte in the text", ErrorKind::Parse));
  }
  try {
    return Json::parse(text.begin(), text.end(), limitDepth);
  } catch (const TooDeep&) {
    return fail(Error(fmt::format("invalid JSON: nested deeper than {} levels", kMaxDepth), ErrorKind::Parse));
  } catch (const std::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what(), ErrorKind::Parse);
  }
}

std::string dump(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velkor::json
