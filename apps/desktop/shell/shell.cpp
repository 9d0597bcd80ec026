/*
 * Turns an event into JSON, adding the data key only when set.
 */
#include "shell/shell.h"

namespace velkor::desktop {

json::Json toJSON(const Event& e) {
  json::Json j = json::Json::object();
  j["name"] = e.name;
  if (e.data) j["data"] = *e.data;
  return j;
}

}  // namespace velkor::desktop
