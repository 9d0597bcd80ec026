/*
 * Packs arguments and folder into one JSON text and strictly unpacks it, both under one size cap,
 * so the decoder accepts whatever the encoder returns.
 */
#include "shell/instance_message.h"

#include "base/json.h"

namespace velkor::desktop {

Result<std::string> encodeInstanceMessage(const InstanceMessage& message) {
  json::Json doc = {{"args", message.args}, {"cwd", message.cwd}};
  // The default handler would throw on invalid UTF-8.
  std::string data = doc.dump(-1, ' ', false, json::Json::error_handler_t::replace);
  if (data.size() > kMaxInstanceMessage) return fail("the arguments are too long to hand over");
  return data;
}

std::optional<InstanceMessage> decodeInstanceMessage(std::string_view data) {
  if (data.size() > kMaxInstanceMessage) return std::nullopt;
  // Bad JSON gives a discarded value, not an exception; the object check below rejects it.
  json::Json doc = json::Json::parse(data, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto args = doc.find("args");
  auto cwd = doc.find("cwd");
  if (args == doc.end() || !args->is_array() || cwd == doc.end() || !cwd->is_string()) return std::nullopt;
  InstanceMessage m;
  for (const auto& a : *args) {
    // One non-text argument drops the whole message, not just that entry.
    if (!a.is_string()) return std::nullopt;
    m.args.push_back(a.get<std::string>());
  }
  m.cwd = cwd->get<std::string>();
  return m;
}

}  // namespace velkor::desktop
