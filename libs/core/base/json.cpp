#include "base/json.h"

namespace velkor::json {

Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what(), ErrorKind::Parse);
  }
}

std::string dump(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velkor::json
