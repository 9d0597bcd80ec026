// Steps of building and reading share links, exposed for the tests and the
// fuzz targets. Not for use outside the share package.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "share/share.h"

namespace velkor::share {

// Canonicalises, drops empty results and repeats, checks the count.
Result<std::vector<std::string>> sanitizeIDList(const std::vector<std::string>& addonIDs);
// "ids=<joined>&v=1" or "data=<compressed>&v=1".
Result<std::string> encodeListQuery(const std::vector<std::string>& ids);
Result<SharePayload> parseListQuery(std::string_view rawQuery);
// JSON array -> gzip -> URL-safe Base64 without padding.
Result<std::string> compressIDs(const std::vector<std::string>& ids);
// The reverse, with every size limit; the IDs are not canonicalised.
Result<std::vector<std::string>> decompressIDs(std::string_view encoded);

namespace detail {

// ---- form encoding (HTML forms) ----
// Keeps A-Z a-z 0-9 - _ . ~, writes a blank as "+", every other byte as %XX.
std::string queryEscape(std::string_view s);
// Decodes %XX and "+"; a malformed escape fails with `invalid URL escape "%.."`.
Result<std::string> queryUnescape(std::string_view s);
// Pairs joined with "&", keys in alphabetical order.
using FormValues = std::map<std::string, std::vector<std::string>>;
std::string encodeForm(const FormValues& values);
// Splits at "&" and the first "=" of each pair; ";" in a key or a malformed escape fails.
Result<FormValues> parseForm(std::string_view query);

// ---- URLs ----
struct URL {
  std::string scheme;
  std::string host;
  std::string path;      // unescaped
  std::string rawQuery;  // as written, without "?"
  std::string fragment;  // unescaped, without "#"
};
Result<URL> parseURL(std::string_view raw);

// ---- Base64 (RFC 4648) ----
enum class Base64Alphabet { Standard, URLSafe };
std::string base64Encode(std::string_view data, Base64Alphabet alphabet, bool padded);
Result<std::string> base64Decode(std::string_view text, Base64Alphabet alphabet, bool padded);

// ---- gzip (RFC 1952) ----
Result<std::string> gzipCompress(std::string_view data);
// Decompresses at most `limit` bytes; what follows is not read.
// Header errors come back with ErrorKind::Parse and a "header" flag set in
// `headerError`, stream errors without it.
Result<std::string> gzipDecompress(std::string_view data, size_t limit, bool* headerError);

}  // namespace detail
}  // namespace velkor::share
