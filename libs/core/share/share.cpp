/*
 * Turns addon IDs into share links and reads such links back into a SharePayload. The list
 * builders run sanitizeIDList, then encodeListQuery, which calls compressIDs for long lists; the
 * single-addon builders need only a canonical ID. Parse goes the other way: it undoes escaping,
 * tells web links from scheme links, and hands lists to parseListQuery, which ends in
 * sanitizeIDList again. The functions share no state, and failures travel back as Result errors.
 */
#include "share/share.h"
#include "base/unicode.h"

#include <fmt/format.h>

#include <unordered_set>

#include "base/json.h"
#include "base/text.h"
#include "buildconfig/share_url.h"
#include "manager/id_parser.h"
#include "share/share_internal.h"

namespace velkor::share {

using detail::FormValues;

void to_json(nlohmann::ordered_json& j, const SharePayload& v) {
  // Replaces whatever j held, so keys from an earlier value do not survive.
  j = nlohmann::ordered_json::object();
  json::put(j, "kind", v.Kind);
  json::putOmitEmpty(j, "addon_id", v.AddonID);
  json::putOmitEmpty(j, "addon_ids", v.AddonIDs);
}

void from_json(const nlohmann::ordered_json& j, SharePayload& v) {
  json::get(j, "kind", v.Kind);
  json::get(j, "addon_id", v.AddonID);
  json::get(j, "addon_ids", v.AddonIDs);
}

namespace {

using unicode::trimSpace;

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && asciiLower(s.substr(0, prefix.size())) == prefix;
}

// Trailing slashes go from the default base as well as a given one, because the callers append
// "/a/" or "/l#" and would otherwise produce a double slash.
std::string webBase(std::string_view baseURL) {
  std::string base = baseURL.empty() ? buildconfig::GetShareBaseURL() : std::string(baseURL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Result<std::string> canonicalAddonID(std::string_view addonID) {
  std::string id = manager::ParseAddonID(addonID);
  if (id.empty()) return fail("invalid or empty addon ID", ErrorKind::InvalidArgument);
  return id;
}

std::string joinIDs(const std::vector<std::string>& ids) {
  std::string joined;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined += ids[i];
  }
  return joined;
}

// Keeps empty pieces: "1,,2" gives "1", "" and "2", and an empty text gives one empty piece. For
// the last piece comma is npos, and substr(0, npos) takes all that is left.
std::vector<std::string> splitAtComma(std::string_view s) {
  std::vector<std::string> parts;
  while (true) {
    auto comma = s.find(',');
    parts.emplace_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s = s.substr(comma + 1);
  }
  return parts;
}

// Returns at least one segment: "/" and "" both give a single empty one, which is why parseWebLink
// can call segments.back() without a check. Doubled slashes inside the path leave empty segments.
std::vector<std::string> splitPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> segments;
  while (true) {
    auto slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path = path.substr(slash + 1);
  }
  return segments;
}

// The host is not compared with the configured base; the path alone decides what kind of link this
// is.
Result<SharePayload> parseWebLink(const std::string& text) {
  auto url = detail::parseURL(text);
  if (!url) return failWrap("invalid URL: ", url.error(), ErrorKind::InvalidArgument);

  std::vector<std::string> segments = splitPath(url->path);
  // Looks for the first "a" that has something after it, so a site served below a prefix works
  // too: "/x/a/7" gives "7". An "a" in last place has no ID and is passed over.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i] != "a") continue;
    // The path arrives unescaped and was split at every slash, so an ID that holds slashes is put
    // together again here: "/a/x/y" gives "x/y".
    std::string rest;
    for (size_t k = i + 1; k < segments.size(); ++k) {
      if (k > i + 1) rest.push_back('/');
      rest += segments[k];
    }
    std::string id = manager::ParseAddonID(rest);
    if (id.empty()) return fail("invalid addon ID in web link", ErrorKind::InvalidArgument);
    return SharePayload{.Kind = std::string(KindAddon), .AddonID = id};
  }
  if (segments.back() == "l") {
    // BuildListWebLink puts the list in the fragment; the query string is read only when the
    // fragment is empty.
    return parseListQuery(url->fragment.empty() ? url->rawQuery : url->fragment);
  }
  return fail(fmt::format("unrecognized Velkor web link path: {}", text::quoted(url->path)), ErrorKind::InvalidArgument);
}

}  // namespace

Result<std::string> BuildAddonURI(std::string_view addonID) {
  auto id = canonicalAddonID(addonID);
  if (!id) return fail(id.error());
  return fmt::format("{}://install/{}", Scheme, *id);
}

Result<std::string> BuildAddonWebLink(std::string_view baseURL, std::string_view addonID) {
  std::string base = webBase(baseURL);
  auto id = canonicalAddonID(addonID);
  if (!id) return fail(id.error());
  return base + "/a/" + *id;
}

ShareableAddons FilterShareableAddons(const std::vector<domain::Addon>& addons) {
  ShareableAddons result;
  std::unordered_set<std::string> seen;
  for (const auto& addon : addons) {
    // An addon inside another addon's folder travels with its top-level folder.
    if (!addon.Parent.empty()) continue;
    // Addons that yield no ID are counted as skipped; nested addons and repeats of an ID already
    // taken are left out without being counted.
    std::string id = manager::ParseAddonID(addon.Metadata.ID);
    if (id.empty()) {
      ++result.skippedCount;  // no source manages it, so there is nothing to share
      continue;
    }
    // insert copies id into the set first, so moving it into the result afterwards is fine; the
    // order of the two must stay.
    if (seen.insert(id).second) result.ids.push_back(std::move(id));
  }
  return result;
}

Result<std::string> BuildListURI(const std::vector<std::string>& addonIDs) {
  auto ids = sanitizeIDList(addonIDs);
  if (!ids) return fail(ids.error());
  auto query = encodeListQuery(*ids);
  if (!query) return fail(query.error());
  return fmt::format("{}://import?{}", Scheme, *query);
}

Result<std::string> BuildListWebLink(std::string_view baseURL, const std::vector<std::string>& addonIDs) {
  std::string base = webBase(baseURL);
  auto ids = sanitizeIDList(addonIDs);
  if (!ids) return fail(ids.error());
  auto query = encodeListQuery(*ids);
  if (!query) return fail(query.error());
  // Browsers do not send the part after "#" to the server, so the list stays out of the page
  // request.
  return base + "/l#" + *query;
}

Result<std::vector<std::string>> sanitizeIDList(const std::vector<std::string>& addonIDs) {
  if (addonIDs.empty()) return fail("no addon IDs provided", ErrorKind::InvalidArgument);
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const auto& raw : addonIDs) {
    std::string id = manager::ParseAddonID(raw);
    // Repeats are judged on the canonical ID, so two spellings of one addon count once, and the
    // first one fixes its position.
    if (id.empty() || !seen.insert(id).second) continue;
    ids.push_back(std::move(id));
  }
  if (ids.empty()) return fail("no valid addon IDs found", ErrorKind::InvalidArgument);
  // The limit applies to what remains: 600 entries with 200 repeats leave 400 and pass.
  if (ids.size() > MaxListIDs) {
    return fail(fmt::format("addon list exceeds maximum limit of {} addons", MaxListIDs), ErrorKind::InvalidArgument);
  }
  return ids;
}

// Expects IDs that have been through sanitizeIDList; it checks neither their form nor the upper
// limit.
Result<std::string> encodeListQuery(const std::vector<std::string>& ids) {
  std::string joined = joinIDs(ids);
  FormValues values;
  // Either limit is enough to switch. Thirty IDs of 6 characters join to 209 bytes and stay plain;
  // thirty of 40 characters join to 1229 and are compressed, as are 31 IDs of any length.
  if (ids.size() > MaxPlainIDs || joined.size() > MaxPlainBytes) {
    auto data = compressIDs(ids);
    if (!data) return failWrap("failed to compress addon IDs: ", data.error());
    values["data"] = {std::move(*data)};
  } else {
    values["ids"] = {std::move(joined)};
  }
  // parseListQuery does not look at "v", so a link without it is read as well.
  values["v"] = {"1"};
  return detail::encodeForm(values);
}

Result<std::string> compressIDs(const std::vector<std::string>& ids) {
  json::Json array = json::Json::array();
  for (const auto& id : ids) array.push_back(id);
  std::string text = json::dump(array);  // compact: no blanks
  auto gz = detail::gzipCompress(text);
  if (!gz) return fail(gz.error());
  // This alphabet without padding uses only letters, digits, "-" and "_", which neither form
  // encoding nor the unescaping in Parse changes.
  return detail::base64Encode(*gz, detail::Base64Alphabet::URLSafe, false);
}

Result<std::vector<std::string>> decompressIDs(std::string_view encoded) {
  // Checked before decoding, so an oversized text costs no further work.
  if (encoded.size() > MaxEncodedChars) {
    return fail("encoded payload exceeds maximum size limit", ErrorKind::InvalidArgument);
  }
  // Our own links carry unpadded URL-safe Base64; other encoders pad, and some
  // use the standard alphabet.
  using detail::Base64Alphabet;
  auto bytes = detail::base64Decode(encoded, Base64Alphabet::URLSafe, false);
  if (!bytes) bytes = detail::base64Decode(encoded, Base64Alphabet::URLSafe, true);
  // If all three attempts fail, the error reported is the one from this last attempt.
  if (!bytes) bytes = detail::base64Decode(encoded, Base64Alphabet::Standard, true);
  if (!bytes) return failWrap("invalid base64 encoding: ", bytes.error(), ErrorKind::Parse);
  if (bytes->size() > MaxPayloadBytes) {
    return fail("payload data exceeds maximum size limit", ErrorKind::InvalidArgument);
  }

  bool headerError = false;
  // One byte more than is read tells a payload that ends at the limit from
  // one that runs past it.
  auto text = detail::gzipDecompress(*bytes, MaxDecompressedBytes + 1, &headerError);
  if (!text) {
    if (headerError) return failWrap("invalid gzip data: ", text.error(), ErrorKind::Parse);
    return failWrap("failed to decompress data: ", text.error(), ErrorKind::Parse);
  }
  const bool cut = text->size() > MaxDecompressedBytes;
  if (cut) text->resize(MaxDecompressedBytes);

  // A cut text is still tried: if the JSON value ends within the limit it is accepted, and only a
  // failed parse is blamed on the size.
  auto parsed = json::parse(*text);
  if (!parsed && cut) {
    // What was read is a list cut off at the limit: say so rather than
    // report the end of input the cut made.
    return fail(Error::withCause(
        fmt::format("failed to parse decompressed JSON: the payload is larger than the limit of {} bytes",
                    MaxDecompressedBytes),
        parsed.error(), ErrorKind::TooLarge));
  }
  std::vector<std::string> ids;
  if (parsed) {
    // The empty list is no success for a link: sanitizeIDList, called next by parseListQuery,
    // rejects it.
    if (parsed->is_null()) return ids;  // "null" is an empty list
    auto list = json::fromJson<std::vector<std::string>>(*parsed);
    if (list) return std::move(*list);
    // Carries the type error over into parsed, so bad JSON and JSON of the wrong shape share the
    // message below.
    parsed = std::unexpected(list.error());
  }
  return failWrap("failed to parse decompressed JSON: ", parsed.error(), ErrorKind::Parse);
}

Result<SharePayload> parseListQuery(std::string_view rawQuery) {
  if (rawQuery.starts_with('?')) rawQuery.remove_prefix(1);
  if (rawQuery.starts_with('#')) rawQuery.remove_prefix(1);

  auto values = detail::parseForm(rawQuery);
  if (!values) return failWrap("failed to parse share query parameters: ", values.error(), ErrorKind::InvalidArgument);
  // A missing key and an empty value both come back as an empty text; of a repeated parameter only
  // the first value counts.
  auto first = [&](const char* key) -> std::string {
    auto it = values->find(key);
    return it == values->end() || it->second.empty() ? std::string() : it->second.front();
  };

  std::vector<std::string> ids;
  // "data" wins when a link has both parameters, and "ids" is then not read.
  if (std::string data = first("data"); !data.empty()) {
    auto list = decompressIDs(data);
    if (!list) return failWrap("failed to decompress share payload: ", list.error(), ErrorKind::InvalidArgument);
    ids = std::move(*list);
  } else {
    std::string joined = first("ids");
    if (joined.empty()) return fail("missing 'ids' or 'data' parameter in share link", ErrorKind::InvalidArgument);
    ids = splitAtComma(joined);
  }
  // Neither branch has canonicalised anything yet; this step gives the payload its 1 to MaxListIDs
  // distinct IDs.
  auto clean = sanitizeIDList(ids);
  if (!clean) return fail(clean.error());
  return SharePayload{.Kind = std::string(KindList), .AddonIDs = std::move(*clean)};
}

Result<SharePayload> Parse(std::string_view rawInput) {
  std::string text(trimSpace(rawInput));
  if (text.empty()) return fail("empty share link", ErrorKind::InvalidArgument);

  // Chat programs and web pages sometimes escape a link once or twice.
  for (int pass = 0; pass < 2; ++pass) {
    // For example "velkor%253Ainstall%252F7" becomes "velkor%3Ainstall%2F7", then
    // "velkor:install/7". A malformed escape or an unchanged text ends the loop, and the last good
    // text is used.
    auto unescaped = detail::queryUnescape(text);
    if (!unescaped) break;
    std::string next(trimSpace(*unescaped));
    if (next == text) break;
    text = std::move(next);
  }

  if (startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://")) return parseWebLink(text);

  // A view into text, which must not change from here on.
  std::string_view rest = text;
  if (startsWithNoCase(rest, "velkor://")) {
    rest.remove_prefix(9);
  } else if (startsWithNoCase(rest, "velkor:")) {
    rest.remove_prefix(7);
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);

  // The scheme is optional by now, so a bare "install/7" gets here too. Matching folds a copy, so
  // the ID keeps its letter case.
  if (startsWithNoCase(rest, "install/")) {
    std::string_view idPart = trimSpace(rest.substr(8));
    while (idPart.starts_with('/')) idPart.remove_prefix(1);
    while (idPart.ends_with('/')) idPart.remove_suffix(1);
    std::string id = manager::ParseAddonID(idPart);
    if (id.empty()) return fail("invalid addon ID in install URI", ErrorKind::InvalidArgument);
    return SharePayload{.Kind = std::string(KindAddon), .AddonID = id};
  }
  if (startsWithNoCase(rest, "import?") || startsWithNoCase(rest, "import#")) {
    return parseListQuery(rest.substr(7));
  }
  // Quotes the input as it was given, not the unescaped text.
  return fail(fmt::format("unknown Velkor URI or link format: {}", text::quoted(rawInput)), ErrorKind::InvalidArgument);
}

}  // namespace velkor::share
