// Share links: a link to one addon or to a whole list of addons, each as a
// URI in the program's own "velkor" scheme and as a web link on the product's
// site. Building and reading them; every ID passes through
// manager::ParseAddonID on the way in and out.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/types.h"

namespace velkor::share {

// What a link carries: "addon" or "list".
using Kind = std::string;
inline constexpr std::string_view KindAddon = "addon";
inline constexpr std::string_view KindList = "list";

// The result of reading a link.
struct SharePayload {
  share::Kind Kind;
  std::string AddonID;                // for "addon"
  std::vector<std::string> AddonIDs;  // for "list": 1 to MaxListIDs distinct IDs
  bool operator==(const SharePayload&) const = default;
};
// JSON form: "kind", "addon_id" and "addon_ids" (both left out when empty).
void to_json(nlohmann::ordered_json& j, const SharePayload& v);
void from_json(const nlohmann::ordered_json& j, SharePayload& v);

inline constexpr std::string_view Scheme = "velkor";
// The most IDs a list link may carry.
inline constexpr size_t MaxListIDs = 500;
// Lists with more IDs, or whose joined IDs are longer, are compressed.
inline constexpr size_t MaxPlainIDs = 30;
inline constexpr size_t MaxPlainBytes = 1000;
// Largest compressed text read, its decoded bytes, and the decompressed JSON read.
inline constexpr size_t MaxEncodedChars = 65536;
inline constexpr size_t MaxPayloadBytes = 65536;
inline constexpr size_t MaxDecompressedBytes = 65536;

// "velkor://install/<id>"; fails with "invalid or empty addon ID".
Result<std::string> BuildAddonURI(std::string_view addonID);
// base + "/a/<id>"; an empty baseURL means buildconfig::GetShareBaseURL().
Result<std::string> BuildAddonWebLink(std::string_view baseURL, std::string_view addonID);

struct ShareableAddons {
  std::vector<std::string> ids;  // canonical IDs in first-seen order, no repeats
  int skippedCount = 0;          // addons without a recognisable ID
};
ShareableAddons FilterShareableAddons(const std::vector<domain::Addon>& addons);

// "velkor://import?<list query>".
Result<std::string> BuildListURI(const std::vector<std::string>& addonIDs);
// base + "/l#<list query>" (the query travels in the fragment).
Result<std::string> BuildListWebLink(std::string_view baseURL, const std::vector<std::string>& addonIDs);

// Reads any link the builders produce, plus looser forms: "velkor:install/1",
// "install/1", upper-case scheme or keywords, trailing slashes, links escaped
// once or twice, web links on any host.
Result<SharePayload> Parse(std::string_view rawInput);

}  // namespace velkor::share
