// Records of the ESOUI API. They keep the site's own JSON keys ("UID",
// "UICATID", ...). The site sends several numbers as strings and some texts as
// numbers, so text fields accept strings and numbers, and "UIDate" accepts a
// number or a decimal string; null leaves a field empty.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/types.h"

namespace velkor::esoui {

struct APICompatibility {
  std::string Version;  // "version"
  std::string Name;     // "name"
  bool operator==(const APICompatibility&) const = default;
};

struct APIAddon {
  std::string UIID;             // "UID"
  std::string UIName;           // "UIName"
  std::string UIAuthorName;     // "UIAuthorName"
  std::string UIVersion;        // "UIVersion"
  std::string UIDescription;    // "UIDescription"
  std::string UICategory;       // "UICATID"
  std::vector<APICompatibility> UICompatibility;  // "UICompatibility"
  int64_t UIDate = 0;           // "UIDate", milliseconds since the epoch
  std::string UIDownloadTotal;  // "UIDownloadTotal"
  std::string UIFileInfoURL;    // "UIFileInfoURL"
  std::string UIDownload;       // "UIDownload"
  std::vector<std::string> UIDir;  // "UIDir"
  std::string UIChangeLog;      // "UIChangeLog" ("None" when there is none)
  // "UIMD5": the archive's MD5 digest in hexadecimal (details only); empty
  // when the answer carries none, which means unknown.
  std::string UIMD5;

  // The shared metadata record for this entry (ID without prefix, colour
  // codes removed, page and change-log addresses, provider "esoui").
  domain::AddonMetadata ToAddonMetadata() const;

  bool operator==(const APIAddon&) const = default;
};

struct APICategory {
  std::string ID;         // "UICATID"
  std::string Title;      // "UICATTitle" (may carry blanks around it)
  std::string Icon;       // "UICATICON"
  std::string FileCount;  // "UICATFileCount"
  std::vector<std::string> ParentIDs;  // "UICATParentIDs"
  bool operator==(const APICategory&) const = default;
};

// The shared, read-only lists the client hands out.
using FileList = std::shared_ptr<const std::vector<APIAddon>>;
using CategoryList = std::shared_ptr<const std::vector<APICategory>>;

// Parses API bodies: a JSON array of the record. Malformed JSON or a wrong
// type is an error of kind Parse.
Result<std::vector<APIAddon>> parseAddonList(std::string_view body);
Result<std::vector<APICategory>> parseCategoryList(std::string_view body);

void to_json(nlohmann::ordered_json& j, const APICompatibility& v);
void to_json(nlohmann::ordered_json& j, const APIAddon& v);
// Reads one record as the API sends it (the same lenient field rules as the
// lists); a wrong type throws nlohmann's exceptions (use json::fromJson).
void from_json(const nlohmann::ordered_json& j, APIAddon& v);
void to_json(nlohmann::ordered_json& j, const APICategory& v);

}  // namespace velkor::esoui
