// Fuzz target: reading share links. Any input must come back as a payload or
// an error, never a crash; a payload must be well formed, and when its IDs
// are already canonical, building a link from it must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "manager/id_parser.h"
#include "share/share.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool canonical(const std::string& id) { return !id.empty() && velkor::manager::ParseAddonID(id) == id; }

void checkAddon(const velkor::share::SharePayload& p) {
  check(!p.AddonID.empty() && p.AddonIDs.empty());
  if (!canonical(p.AddonID)) return;
  for (auto link : {velkor::share::BuildAddonURI(p.AddonID),
                    velkor::share::BuildAddonWebLink("https://h.example/velkor/s", p.AddonID)}) {
    check(link.has_value());
    auto again = velkor::share::Parse(*link);
    check(again.has_value() && *again == p);
  }
}

void checkList(const velkor::share::SharePayload& p) {
  check(p.AddonID.empty() && !p.AddonIDs.empty() && p.AddonIDs.size() <= velkor::share::MaxListIDs);
  check(std::set<std::string>(p.AddonIDs.begin(), p.AddonIDs.end()).size() == p.AddonIDs.size());
  for (const auto& id : p.AddonIDs) {
    if (!canonical(id)) return;
  }
  for (auto link : {velkor::share::BuildListURI(p.AddonIDs),
                    velkor::share::BuildListWebLink("https://h.example/velkor/s", p.AddonIDs)}) {
    check(link.has_value());
    auto again = velkor::share::Parse(*link);
    // Long, badly compressible IDs can make a link that is over the reading limit.
    if (!again && again.error().message().ends_with("encoded payload exceeds maximum size limit")) continue;
    check(again.has_value() && *again == p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto payload = velkor::share::Parse(input);
  if (!payload) {
    check(!payload.error().message().empty());
    return 0;
  }
  if (payload->Kind == velkor::share::KindAddon) {
    checkAddon(*payload);
  } else {
    check(payload->Kind == velkor::share::KindList);
    checkList(*payload);
  }
  return 0;
}
