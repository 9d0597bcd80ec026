/*
 * Checks calls from the page and routes them to the registered handlers. HandleRequest validates
 * the request's shape, copies its id into the reply and passes method and arguments to
 * MethodTable::Dispatch, which checks the argument count and runs the handler. The handler reads
 * its values through Args, whose accessors turn a wrong type into an error result. Every failure
 * on this path, including a standard exception from a handler, becomes error text in the reply.
 * Methods must be added before dispatching starts, since the table has no lock.
 */
#include "bridge/method_table.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace velkor::desktop {

namespace {

// A static value, because at() returns a reference and needs something that outlives the call for
// positions past the end.
const Json& nullJson() {
  static const Json v = nullptr;
  return v;
}

}  // namespace

const Json& Args::at(size_t i) const { return i < values_.size() ? values_[i] : nullJson(); }

Error Args::argError(size_t i, std::string_view what) const {
  return errorf(ErrorKind::InvalidArgument, "{}: argument {} must be {}", method_, i + 1, what);
}

Result<std::string> Args::string(size_t i) const {
  const Json& v = at(i);
  if (!v.is_string()) return fail(argError(i, "a string"));
  return v.get<std::string>();
}

Result<bool> Args::boolean(size_t i) const {
  const Json& v = at(i);
  if (!v.is_boolean()) return fail(argError(i, "a boolean"));
  return v.get<bool>();
}

Result<int64_t> Args::integer(size_t i) const {
  const Json& v = at(i);
  // Accepts only numbers stored as integers: 2 passes, while 2.0 and "2" are refused.
  if (!v.is_number_integer()) return fail(argError(i, "an integer"));
  return v.get<int64_t>();
}

Result<std::optional<std::vector<std::string>>> Args::strings(size_t i) const {
  const Json& v = at(i);
  // Null gives an absent list and [] a present but empty one, so a handler can tell them apart.
  if (v.is_null()) return std::optional<std::vector<std::string>>();
  if (!v.is_array()) return fail(argError(i, "a list of strings"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    // One element that is not a string, null included, refuses the whole list.
    if (!e.is_string()) return fail(argError(i, "a list of strings"));
    out.push_back(e.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

Result<std::optional<std::string>> Args::optionalString(size_t i) const {
  const Json& v = at(i);
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return fail(argError(i, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

void MethodTable::add(const std::string& name, size_t minArgs, size_t maxArgs, Handler handler) {
  // Checked in every build, unlike an assert. An empty handler is refused here because calling it
  // later would throw.
  if (methods_.contains(name) || minArgs > maxArgs || !handler) {
    // Registration runs once at start from fixed code: a clash is a bug in the build.
    std::fprintf(stderr, "bridge: bad registration of method %s\n", name.c_str());
    std::abort();
  }
  methods_.emplace(name, Entry{minArgs, maxArgs, std::move(handler)});
}

std::vector<std::string> MethodTable::names() const {
  std::vector<std::string> out;
  out.reserve(methods_.size());
  // The map is ordered, so the names come out sorted and not in order of registration.
  for (const auto& [name, entry] : methods_) out.push_back(name);
  return out;
}

Result<Json> MethodTable::Dispatch(App& app, const std::string& method, const Json& args) const {
  auto it = methods_.find(method);
  if (it == methods_.end()) return fail(Error("unknown method: " + method, ErrorKind::InvalidArgument));
  // Static so that `list` can refer to it without a copy. Null arguments thus count as none.
  static const Json noArgs = Json::array();
  const Json& list = args.is_null() ? noArgs : args;
  if (!list.is_array()) {
    return fail(errorf(ErrorKind::InvalidArgument, "{}: arguments must be a list", method));
  }
  const Entry& e = it->second;
  if (list.size() < e.minArgs || list.size() > e.maxArgs) {
    // A method taking 0 to 1 arguments and called with 2 answers "expected 0 to 1 argument, got
    // 2"; the plural follows the upper limit.
    std::string expected = e.minArgs == e.maxArgs ? std::to_string(e.minArgs)
                                                  : fmt::format("{} to {}", e.minArgs, e.maxArgs);
    return fail(errorf(ErrorKind::InvalidArgument, "{}: expected {} argument{}, got {}", method, expected,
                       e.maxArgs == 1 ? "" : "s", list.size()));
  }
  try {
    // Args refers to `list` instead of copying it, so a handler must copy whatever a queued task
    // needs later.
    return e.handler(app, Args(method, list));
  } catch (const std::exception& ex) {
    return fail(errorf("{}: internal error: {}", method, ex.what()));
  }
}

Result<Json> Dispatch(App& app, const std::string& method, const Json& args) {
  return Methods().Dispatch(app, method, args);
}

Json HandleRequest(const MethodTable& table, App& app, const Json& request, bool* malformed) {
  Json reply = Json::object();
  auto bad = [&](const std::string& why) {
    if (malformed != nullptr) *malformed = true;
    reply["error"] = why;
    return reply;
  };
  if (malformed != nullptr) *malformed = false;
  if (!request.is_object()) return bad("request must be a JSON object");
  auto id = request.find("id");
  if (id == request.end() || !(id->is_number() || id->is_string())) {
    return bad("request needs an \"id\" (number or string)");
  }
  // Set before the method and arguments are checked, so later errors can still be matched to their
  // request. The two checks above answer without an id.
  reply["id"] = *id;
  auto method = request.find("method");
  if (method == request.end() || !method->is_string()) return bad("request needs a \"method\" (string)");
  Json args = Json::array();
  if (auto a = request.find("args"); a != request.end() && !a->is_null()) {
    if (!a->is_array()) return bad("\"args\" must be a list");
    args = *a;
  }
  // From here on the request is well formed. An unknown method or a failing handler fills "error"
  // but leaves `malformed` false.
  auto result = table.Dispatch(app, method->get<std::string>(), args);
  if (result) {
    reply["result"] = std::move(*result);
  } else {
    reply["error"] = result.error().message();
  }
  return reply;
}

// The indent of -1 keeps the text on one line, and valid non-ASCII characters stay as UTF-8
// instead of being escaped.
std::string dumpJSON(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace velkor::desktop
