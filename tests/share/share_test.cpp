/*
 * Checks that share links for one addon or a list of addons are built correctly, read back to the
 * same IDs, and refused with exact messages when malformed. Builders turn IDs into canonical form
 * and write either a velkor: link or a web link; Parse accepts both and yields one payload type.
 * Short lists travel as plain text in "ids", longer ones as gzipped JSON in "data", and the
 * decompression tests feed that second path with hand-made payloads. Parsing is driven by tables
 * of inputs, while the web base tests change the process environment and restore it afterwards.
 */
#include "share/share.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/json.h"
#include "buildconfig/share_url.h"
#include "share/share_internal.h"
#include "support/test_support.h"

namespace velkor::share {
namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // The old value is copied before the variable changes, because the pointer from getenv may not
  // survive setenv. A null value removes the variable, which differs from setting it to an empty
  // string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the earlier value, or removes the variable if there was none, so later tests in the
  // same process see the environment they started with.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Stays empty when the variable was not set, which keeps "unset" apart from "set to an empty
  // string".
  std::optional<std::string> old_;
};

// Gives n consecutive decimal IDs starting at first: numberedIDs(3, 7) is "7", "8", "9". They are
// distinct and already canonical, so they can be compared directly with what Parse returns.
std::vector<std::string> numberedIDs(size_t n, size_t first = 1) {
  std::vector<std::string> ids;
  for (size_t i = 0; i < n; ++i) ids.push_back(std::to_string(first + i));
  return ids;
}

// Readable, ctest-safe labels for the table rows.
std::string label(std::string_view s) {
  std::string out;
  // Works on bytes and stops after 48 of them, which keeps the 65537-character input printable. A
  // non-ASCII character turns into one underscore per byte, so a UTF-8 no-break space gives "__".
  // Different inputs can share a label.
  for (char c : s.substr(0, 48)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '/' ||
                c == '.' || c == '-';
    out.push_back(keep ? c : '_');
  }
  return out.empty() ? "(empty)" : out;
}

// Returns what follows the first "?". Without one, find gives npos, adding 1 wraps to 0, and the
// whole text comes back, so the prefix checks then fail and print the link.
std::string queryOf(const std::string& uri) { return uri.substr(uri.find('?') + 1); }

// ---------------------------------------------------------------- builders

TEST(ShareBuild, AddonLinks) {
  EXPECT_EQ(BuildAddonURI("1234").value(), "velkor://install/1234");
  EXPECT_EQ(BuildAddonWebLink("https://h.example/velkor/s", "1234").value(), "https://h.example/velkor/s/a/1234");
  // IDs are canonicalised on the way out.
  EXPECT_EQ(BuildAddonURI("https://www.esoui.com/downloads/info77-Foo.html").value(), "velkor://install/77");
  // A bare "velkor-" name is recognised and gains the "velkor:" prefix in the link.
  EXPECT_EQ(BuildAddonURI("velkor-foo").value(), "velkor://install/velkor:velkor-foo");
  // Every trailing slash of the base goes.
  EXPECT_EQ(BuildAddonWebLink("https://h.example/velkor/s///", "velkor:x").value(),
            "https://h.example/velkor/s/a/velkor:x");

  // Both builders must refuse the same inputs with the same text, whether the ID is empty, blank
  // or merely not recognised.
  for (const char* bad : {"", "   ", "abc", "not an id"}) {
    auto uri = BuildAddonURI(bad);
    ASSERT_FALSE(uri.has_value()) << bad;
    EXPECT_EQ(uri.error().message(), "invalid or empty addon ID");
    auto web = BuildAddonWebLink("https://h.example", bad);
    ASSERT_FALSE(web.has_value()) << bad;
    EXPECT_EQ(web.error().message(), "invalid or empty addon ID");
  }
}

TEST(ShareBuild, WebBaseComesFromEnvironmentThenBuildSetting) {
  {
    ScopedEnv env("VELKOR_SHARE_URL", "http://127.0.0.1:9/velkor/s/");
    EXPECT_EQ(buildconfig::GetShareBaseURL(), "http://127.0.0.1:9/velkor/s/");
    // An empty base asks for the configured one. Its trailing slash is dropped before "/a/12" is
    // added, although the getter above returns the value unchanged.
    EXPECT_EQ(BuildAddonWebLink("", "12").value(), "http://127.0.0.1:9/velkor/s/a/12");
    // An explicit base wins over the environment.
    EXPECT_EQ(BuildAddonWebLink("https://other.example", "12").value(), "https://other.example/a/12");
  }
  {
    // A variable that is set but empty counts as not set, so the build setting applies.
    ScopedEnv env("VELKOR_SHARE_URL", "");
    EXPECT_EQ(buildconfig::GetShareBaseURL(), buildconfig::CloudflareShareURL);
    EXPECT_TRUE(buildconfig::CloudflareShareURL.ends_with("/velkor/s")) << buildconfig::CloudflareShareURL;
    auto web = BuildListWebLink("", {"12"});
    ASSERT_OK(web);
    // List parameters go after "#" in web links. Browsers do not send the fragment to the server,
    // so the page has to read the IDs itself.
    EXPECT_EQ(*web, std::string(buildconfig::CloudflareShareURL) + "/l#ids=12&v=1");
  }
}

TEST(ShareBuild, FilterShareableAddons) {
  auto addon = [](std::string id) {
    domain::Addon a;
    a.Metadata.ID = std::move(id);
    return a;
  };
  // One without ID, two with the same ID.
  auto r = FilterShareableAddons({addon("12"), addon(""), addon("12")});
  EXPECT_EQ(r.ids, (std::vector<std::string>{"12"}));
  // A repeat is merged without being counted: three addons went in, one ID came out, and the
  // single skip is the addon without an ID.
  EXPECT_EQ(r.skippedCount, 1);

  // Canonical forms are compared, and first-seen order is kept.
  r = FilterShareableAddons({addon("velkor-b"), addon("https://www.esoui.com/downloads/info5-X.html"),
                             addon("??"), addon("5"), addon("velkor:velkor-b")});
  EXPECT_EQ(r.ids, (std::vector<std::string>{"velkor:velkor-b", "5"}));
  EXPECT_EQ(r.skippedCount, 1);
}

TEST(ShareBuild, PlainListQueryIsFormEncoded) {
  auto uri = BuildListURI({"12", "velkor:foo"});
  ASSERT_OK(uri);
  // The comma between IDs and the colon inside one are escaped as "%2C" and "%3A", and "ids"
  // precedes "v" in the query.
  EXPECT_EQ(*uri, "velkor://import?ids=12%2Cvelkor%3Afoo&v=1");
  auto web = BuildListWebLink("https://h.example/velkor/s", {"12", "velkor:foo"});
  ASSERT_OK(web);
  EXPECT_EQ(*web, "https://h.example/velkor/s/l#ids=12%2Cvelkor%3Afoo&v=1");
}

TEST(ShareBuild, ListInputIsSanitised) {
  // Canonicalised, blanks and unrecognisable entries dropped, repeats merged.
  auto uri = BuildListURI({" 12 ", "abc", "", "esoui:3", "12", "velkor://install/12"});
  ASSERT_OK(uri);
  // Three of the six entries mean 12 and merge into the first. "abc" and the blank vanish without
  // an error because valid IDs remain, and "esoui:3" keeps its prefix.
  EXPECT_EQ(*uri, "velkor://import?ids=12%2Cesoui%3A3&v=1");

  struct Case {
    std::vector<std::string> ids;
    const char* error;
  };
  std::vector<std::string> many = numberedIDs(501);
  // An empty list and a list with nothing usable in it have separate messages. The 501 IDs are
  // distinct, so merging cannot bring them under the limit.
  std::vector<Case> cases = {
      {{}, "no addon IDs provided"},
      {{"", "  ", "abc", "not/an id"}, "no valid addon IDs found"},
      {many, "addon list exceeds maximum limit of 500 addons"},
  };
  for (const auto& c : cases) {
    auto u = BuildListURI(c.ids);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().message(), c.error);
    auto w = BuildListWebLink("https://h.example", c.ids);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().message(), c.error);
  }
  // 501 entries that merge to 500 distinct IDs are fine.
  std::vector<std::string> withRepeat = numberedIDs(500);
  withRepeat.push_back("1");
  EXPECT_OK(BuildListURI(withRepeat));
}

// ------------------------------------------------------------- round trips

struct ShapeCase {
  // Becomes part of the generated test name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  // Must already be canonical and free of repeats, because the test expects exactly this list
  // back, in this order.
  std::vector<std::string> ids;
  // Tells which form the builder must choose: "ids=" for plain text, "data=" for the compressed
  // payload.
  const char* queryStart;
};

// GoogleTest finds this overload by argument lookup and prints the short name in place of the raw
// bytes of the struct.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ShareListRoundTrip : public ::testing::TestWithParam<ShapeCase> {};

// Builds the list in both link forms and parses each back. The opening of the query is checked as
// well, since a wrong choice between plain and compressed would still round-trip and go unnoticed.
TEST_P(ShareListRoundTrip, BothFormsReadBack) {
  const auto& c = GetParam();
  auto uri = BuildListURI(c.ids);
  ASSERT_OK(uri);
  EXPECT_TRUE(queryOf(*uri).starts_with(c.queryStart)) << *uri;
  EXPECT_TRUE(uri->ends_with("&v=1")) << *uri;
  auto fromURI = Parse(*uri);
  ASSERT_OK(fromURI);
  EXPECT_EQ(fromURI->Kind, "list");
  EXPECT_EQ(fromURI->AddonIDs, c.ids);
  EXPECT_TRUE(fromURI->AddonID.empty());

  auto web = BuildListWebLink("https://h.example/velkor/s", c.ids);
  ASSERT_OK(web);
  EXPECT_TRUE(web->starts_with(std::string("https://h.example/velkor/s/l#") + c.queryStart)) << *web;
  auto fromWeb = Parse(*web);
  ASSERT_OK(fromWeb);
  EXPECT_EQ(fromWeb->AddonIDs, c.ids);
}

// With five IDs the count is far below the point where lists get compressed, so only the joined
// length can cause it here.
std::vector<std::string> longIDs() {
  std::vector<std::string> ids;  // 5 IDs, 1254 bytes joined
  for (char c = 'a'; c < 'f'; ++c) ids.push_back("velkor:" + std::string(243, c));
  return ids;
}

std::vector<std::string> joinedExactly1000() {
  std::vector<std::string> ids;  // 4 IDs of 249 bytes and 3 commas: 999 bytes, then one more byte
  for (char c = 'a'; c < 'e'; ++c) ids.push_back("velkor:" + std::string(242, c));
  ids.back() += "z";
  return ids;
}

// The rows sit on both sides of two thresholds. Thirty IDs stay plain and thirty-one are
// compressed, although those join to only 154 bytes (31 times 4 digits plus 30 commas). By length,
// 1000 joined bytes stay plain and 1254 do not. Five hundred is the largest list allowed.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ShareListRoundTrip,
    ::testing::Values(ShapeCase{"one", {"12"}, "ids="},
                      ShapeCase{"thirty", numberedIDs(30, 1000), "ids="},
                      ShapeCase{"joined1000", joinedExactly1000(), "ids="},
                      ShapeCase{"thirtyOne", numberedIDs(31, 1000), "data="},
                      ShapeCase{"longJoined", longIDs(), "data="},
                      ShapeCase{"fiveHundred", numberedIDs(500, 100000), "data="},
                      ShapeCase{"mixed", {"velkor:foo", "esoui:1", "99", "velkor:velkor-bar"}, "ids="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShareListRoundTrip, JoinedTextOfExactly1000BytesStaysPlain) {
  auto ids = joinedExactly1000();
  // Starts with the commas, one fewer than the IDs: 3 here, and 249 + 249 + 249 + 250 more bytes
  // make 1000.
  size_t joined = ids.size() - 1;
  for (const auto& id : ids) joined += id.size();
  ASSERT_EQ(joined, 1000u);
  ids.back() += "y";  // 1001 bytes: compressed
  auto uri = BuildListURI(ids);
  ASSERT_OK(uri);
  EXPECT_TRUE(queryOf(*uri).starts_with("data=")) << *uri;
}

TEST(ShareListRoundTrip, CompressedDataIsGzippedCompactJSON) {
  auto data = compressIDs({"12", "velkor:foo"});
  ASSERT_OK(data);
  // Without padding and in the URL-safe alphabet, the text can stand in a query with no escaping.
  EXPECT_EQ(data->find('='), std::string::npos);  // no padding
  EXPECT_EQ(data->find_first_of("+/"), std::string::npos);
  auto gz = detail::base64Decode(*data, detail::Base64Alphabet::URLSafe, false);
  ASSERT_OK(gz);
  // The size has to be confirmed before the two bytes are indexed; an ASSERT ends the test here if
  // they are missing.
  ASSERT_GE(gz->size(), 2u);
  // A gzip stream begins with the bytes 1f 8b, which distinguishes it from zlib or raw deflate
  // data.
  EXPECT_EQ(static_cast<unsigned char>((*gz)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*gz)[1]), 0x8b);
  auto json = detail::gzipDecompress(*gz, 1 << 20, nullptr);
  ASSERT_OK(json);
  // No spaces after the comma: the text is compared byte for byte, so a change in JSON layout
  // shows up here.
  EXPECT_EQ(*json, R"(["12","velkor:foo"])");
}

TEST(ShareListRoundTrip, FiveHundredOneCannotBeRead) {
  // compressIDs does not apply the 500 limit itself, which lets the test make a payload that
  // BuildListURI would refuse. The limit must therefore hold on the reading side too, for both
  // "data" and "ids".
  auto data = compressIDs(numberedIDs(501));
  ASSERT_OK(data);
  auto r = Parse("velkor://import?data=" + *data + "&v=1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "addon list exceeds maximum limit of 500 addons");

  std::string joined;
  for (const auto& id : numberedIDs(501)) joined += (joined.empty() ? "" : ",") + id;
  r = Parse("velkor://import?ids=" + joined);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "addon list exceeds maximum limit of 500 addons");
}

// ------------------------------------------------------------------ Parse

struct ParseCase {
  const char* input;
  // Compared as a whole, so a list that also filled in AddonID, or an addon that carried a list,
  // would fail.
  SharePayload want;
};

SharePayload addonPayload(const char* id) { return SharePayload{.Kind = "addon", .AddonID = id}; }
SharePayload listPayload(std::vector<std::string> ids) {
  return SharePayload{.Kind = "list", .AddonIDs = std::move(ids)};
}

void PrintTo(const ParseCase& c, std::ostream* os) { *os << label(c.input); }

class ShareParseAccepts : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ShareParseAccepts, Reads) {
  auto r = Parse(GetParam().input);
  ASSERT_OK(r);
  EXPECT_EQ(*r, GetParam().want) << GetParam().input;
}

// Scheme and action ignore case, and the slashes after the colon may be missing or tripled.
// Escaping is undone repeatedly: "%253A" becomes "%3A", then ":". Blanks and slashes around the ID
// are trimmed, even when mixed. Web links are recognised by their path, whatever the host, and an
// ESOUI address may stand where the ID does.
INSTANTIATE_TEST_SUITE_P(
    AddonForms, ShareParseAccepts,
    ::testing::Values(
        ParseCase{"velkor://install/1234", addonPayload("1234")},
        ParseCase{"velkor:install/1234", addonPayload("1234")},
        ParseCase{"install/1234", addonPayload("1234")},
        ParseCase{"velkor://install/1234/", addonPayload("1234")},
        ParseCase{"velkor:///install/1234", addonPayload("1234")},
        ParseCase{"VELKOR://INSTALL/1234", addonPayload("1234")},
        ParseCase{"Velkor:Install/1234", addonPayload("1234")},
        ParseCase{"  \tvelkor://install/1234 \n", addonPayload("1234")},
        // Unicode white space around a link copied from a web page.
        ParseCase{"\u00a0velkor://install/1234\u00a0", addonPayload("1234")},
        ParseCase{"\u3000velkor://install/\u2003 1234", addonPayload("1234")},
        ParseCase{"https://h.example/velkor/s/a/1234\u2009", addonPayload("1234")},
        ParseCase{"velkor%3A%2F%2Finstall%2F1234", addonPayload("1234")},
        ParseCase{"velkor%253A%252F%252Finstall%252F1234%252F", addonPayload("1234")},
        ParseCase{"velkor://install/ //1234// ", addonPayload("1234")},
        ParseCase{"velkor://install/velkor:foo", addonPayload("velkor:foo")},
        ParseCase{"velkor://install/velkor-foo", addonPayload("velkor:velkor-foo")},
        ParseCase{"velkor://install/https://www.esoui.com/downloads/info55-Name.html", addonPayload("55")},
        ParseCase{"https://h.example/velkor/s/a/1234", addonPayload("1234")},
        ParseCase{"HTTP://any.host.example/a/1234/", addonPayload("1234")},
        ParseCase{"https://h.example/velkor/s/a/esoui:12?x=1#y", addonPayload("esoui:12")},
        ParseCase{"https%3A%2F%2Fh.example%2Fvelkor%2Fs%2Fa%2F1234", addonPayload("1234")}));

// In web links a fragment with parameters beats the query, so "?ids=1#ids=2" gives 2, while an
// empty fragment falls back to the query. The first of two "ids" fields wins, and "v=7" is
// accepted. In the fully escaped row, the outer decoding leaves "%2C", which the form parser then
// turns into the comma.
INSTANTIATE_TEST_SUITE_P(
    ListForms, ShareParseAccepts,
    ::testing::Values(
        ParseCase{"velkor://import?ids=12%2Cvelkor%3Afoo&v=1", listPayload({"12", "velkor:foo"})},
        ParseCase{"velkor://import?ids=12,velkor:foo&v=1", listPayload({"12", "velkor:foo"})},
        ParseCase{"velkor://import#ids=12", listPayload({"12"})},
        ParseCase{"VELKOR://IMPORT?ids=12", listPayload({"12"})},
        ParseCase{"velkor:import?ids=12", listPayload({"12"})},
        ParseCase{"import?ids=12", listPayload({"12"})},
        ParseCase{"velkor%3A%2F%2Fimport%3Fids%3D12%252C13%26v%3D1", listPayload({"12", "13"})},
        ParseCase{"velkor://import?ids=12,12,,abc,13,velkor-x&v=1", listPayload({"12", "13", "velkor:velkor-x"})},
        ParseCase{"velkor://import?ids=12&ids=99", listPayload({"12"})},
        ParseCase{"velkor://import?v=7&ids=12", listPayload({"12"})},
        ParseCase{"https://h.example/velkor/s/l#ids=12%2C13&v=1", listPayload({"12", "13"})},
        ParseCase{"https://h.example/velkor/s/l?ids=12%2C14&v=1", listPayload({"12", "14"})},
        ParseCase{"https://h.example/velkor/s/l/?ids=1#ids=2", listPayload({"2"})},
        ParseCase{"https://h.example/velkor/s/l?ids=1#", listPayload({"1"})}));

struct ErrorCase {
  // An owning string, because one row builds its 65537 characters at run time.
  std::string input;
  std::string error;  // the whole text, or the prefix when `prefixOnly`
  // Set for messages that end in a reason from a lower layer; those rows also require the error to
  // carry a cause.
  bool prefixOnly = false;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << label(c.input); }

class ShareParseRejects : public ::testing::TestWithParam<ErrorCase> {};

// Parse must fail for each row, with the exact text or, for prefix rows, the right opening and a
// cause behind it.
TEST_P(ShareParseRejects, WithMessage) {
  const auto& c = GetParam();
  auto r = Parse(c.input);
  ASSERT_FALSE(r.has_value()) << c.input;
  if (c.prefixOnly) {
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    EXPECT_NE(r.error().cause(), nullptr) << "the cause stays reachable";
  } else {
    EXPECT_EQ(r.error().message(), c.error);
  }
}

// The rows separate failures that look alike. A bare "1234" is no link, though the builder takes
// it as an ID. Empty "ids" and "data" count as missing, but "ids=abc,,x" is present and merely
// holds nothing valid. An unknown web path is reported by its path, which is empty for a bare
// host.
INSTANTIATE_TEST_SUITE_P(
    Errors, ShareParseRejects,
    ::testing::Values(
        ErrorCase{"", "empty share link"}, ErrorCase{" \t\n ", "empty share link"},
        ErrorCase{"\u00a0\u3000\u2028", "empty share link"},
        ErrorCase{"hello", "unknown Velkor URI or link format: hello"},
        // The input is echoed exactly as it was passed in.
        ErrorCase{"  velkor://open/12 ", "unknown Velkor URI or link format:   velkor://open/12 "},
        ErrorCase{"1234", "unknown Velkor URI or link format: 1234"},
        ErrorCase{"velkor://install/abc", "invalid addon ID in install URI"},
        ErrorCase{"velkor://install/", "invalid addon ID in install URI"},
        ErrorCase{"https://h.example/velkor/s/a/abc", "invalid addon ID in web link"},
        ErrorCase{"https://h.example/velkor/s/x", "unrecognized Velkor web link path: /velkor/s/x"},
        ErrorCase{"https://h.example/velkor/s/a", "unrecognized Velkor web link path: /velkor/s/a"},
        ErrorCase{"https://h.example", "unrecognized Velkor web link path: "},
        ErrorCase{"https://h.example:port/a/1", "invalid URL: ", true},
        ErrorCase{"velkor://import?v=1", "missing 'ids' or 'data' parameter in share link"},
        ErrorCase{"velkor://import?ids=&data=", "missing 'ids' or 'data' parameter in share link"},
        ErrorCase{"https://h.example/velkor/s/l", "missing 'ids' or 'data' parameter in share link"},
        ErrorCase{"velkor://import?ids=1;v=1", "failed to parse share query parameters: invalid semicolon separator in query"},
        ErrorCase{"velkor://import?ids=12%zz", "failed to parse share query parameters: invalid URL escape \"%zz\""},
        ErrorCase{"velkor://import?ids=abc,,x", "no valid addon IDs found"},
        ErrorCase{"velkor://import?data=!!!!", "failed to decompress share payload: invalid base64 encoding: ", true},
        ErrorCase{"velkor://import?data=" + std::string(65537, 'A'),
                  "failed to decompress share payload: encoded payload exceeds maximum size limit"}));

TEST(ShareParse, StandardBase64WithPaddingIsAccepted) {
  // Find a payload whose standard Base64 holds '/' (so only the standard
  // decoder reads it), no '+', and padding.
  for (int n = 1; n < 400; ++n) {
    auto ids = numberedIDs(static_cast<size_t>(n), 7);
    auto gz = detail::gzipCompress(json::dump(json::Json(ids)));
    ASSERT_OK(gz);
    std::string std64 = detail::base64Encode(*gz, detail::Base64Alphabet::Standard, true);
    // A "/" is outside the URL-safe alphabet and the trailing "=" rules out unpadded decoding, so
    // success proves that the padded standard form is read.
    if (std64.find('/') == std::string::npos || std64.find('+') != std::string::npos || !std64.ends_with('=')) {
      continue;
    }
    auto list = decompressIDs(std64);
    ASSERT_OK(list);
    EXPECT_EQ(*list, ids);
    // Escaping is needed because the text contains "/" and "=".
    auto parsed = Parse("velkor://import?data=" + detail::queryEscape(std64) + "&v=1");
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed->AddonIDs, ids);
    // Padded URL-safe text is read as well.
    auto url64 = detail::base64Encode(*gz, detail::Base64Alphabet::URLSafe, true);
    // This text has "_" where the standard one has "/", and it keeps the padding, so neither the
    // standard alphabet nor unpadded decoding can read it.
    auto fromPadded = decompressIDs(url64);
    ASSERT_OK(fromPadded);
    EXPECT_EQ(*fromPadded, ids);
    // One suitable payload is enough; leaving the loop without finding one fails the test rather
    // than passing it unchecked.
    return;
  }
  FAIL() << "no suitable payload found";
}

// ------------------------------------------------------ compressed payloads

std::string encodeGzip(std::string_view data) {
  auto gz = detail::gzipCompress(data);
  EXPECT_TRUE(gz.has_value());
  return detail::base64Encode(gz.value_or(""), detail::Base64Alphabet::URLSafe, false);
}

// A failed ASSERT leaves only this helper, before error() is touched; the calling test carries on
// with its next payload.
void expectError(const Result<std::vector<std::string>>& r, std::string_view prefix) {
  ASSERT_FALSE(r.has_value()) << "expected an error beginning with " << prefix;
  EXPECT_TRUE(r.error().message().starts_with(prefix)) << r.error().message();
}

TEST(ShareDecompress, RejectsOversizeAndCorruptPayloads) {
  // 65537 is one more than a multiple of 4, so the text is malformed Base64 too. Getting the size
  // message shows that the length is checked before decoding.
  auto tooLong = decompressIDs(std::string(65537, 'A'));
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().message(), "encoded payload exceeds maximum size limit");

  expectError(decompressIDs("A"), "invalid base64 encoding: illegal base64 data");
  expectError(decompressIDs("ab$d"), "invalid base64 encoding: illegal base64 data");
  // The Base64 is valid here, so the failure comes from the gzip header. The next payload has the
  // right first two bytes but ends inside the header.
  expectError(decompressIDs(detail::base64Encode("plain text, not gzip", detail::Base64Alphabet::URLSafe, false)),
              "invalid gzip data: ");
  expectError(decompressIDs(detail::base64Encode("\x1f\x8b", detail::Base64Alphabet::URLSafe, false)),
              "invalid gzip data: ");

  auto gz = detail::gzipCompress(R"(["12","13","14"])").value();
  // A damaged checksum in the trailer.
  std::string badCRC = gz;
  // The trailer is the last 8 bytes, checksum first and length after it, so this hits the first
  // checksum byte. XOR with a nonzero value is certain to change it.
  badCRC[badCRC.size() - 8] = static_cast<char>(badCRC[badCRC.size() - 8] ^ 0x55);
  expectError(decompressIDs(detail::base64Encode(badCRC, detail::Base64Alphabet::URLSafe, false)),
              "failed to decompress data: ");
  // A stream cut off in the middle.
  std::string truncated = gz.substr(0, gz.size() - 10);
  auto r = decompressIDs(detail::base64Encode(truncated, detail::Base64Alphabet::URLSafe, false));
  expectError(r, "failed to decompress data: ");
  // Garbage after the stream is a broken second member.
  expectError(decompressIDs(detail::base64Encode(gz + "junk", detail::Base64Alphabet::URLSafe, false)),
              "failed to decompress data: ");

  // These three decompress without trouble and fail in the JSON step: an object instead of an
  // array, numbers instead of strings, and an array that is never closed.
  expectError(decompressIDs(encodeGzip(R"({"ids":["12"]})")), "failed to parse decompressed JSON: ");
  expectError(decompressIDs(encodeGzip(R"([12,13])")), "failed to parse decompressed JSON: ");
  expectError(decompressIDs(encodeGzip(R"(["12")")), "failed to parse decompressed JSON: ");

  // JSON null is an empty list, which the list reader then refuses.
  auto empty = decompressIDs(encodeGzip("null"));
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());
  auto p = Parse("velkor://import?data=" + encodeGzip("null"));
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "no addon IDs provided");
}

TEST(ShareDecompress, ConcatenatedMembersAreOneStream) {
  // Neither half is valid JSON alone, so reading "12" and "13" proves that the output of both
  // members is joined before parsing.
  std::string a = detail::gzipCompress(R"(["12",)").value();
  std::string b = detail::gzipCompress(R"("13"])").value();
  auto r = decompressIDs(detail::base64Encode(a + b, detail::Base64Alphabet::URLSafe, false));
  ASSERT_OK(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"12", "13"}));
}

TEST(ShareDecompress, GzipBombIsCutOffAtTheLimit) {
  // 40 MB that compress to well under the encoded-size limit.
  std::string bombJSON = "[\"12\"]" + std::string(40u << 20, ' ');
  std::string encoded = encodeGzip(bombJSON);
  ASSERT_LE(encoded.size(), MaxEncodedChars);
  // The decompressor never hands out more than the limit...
  auto gz = detail::base64Decode(encoded, detail::Base64Alphabet::URLSafe, false).value();
  auto cut = detail::gzipDecompress(gz, MaxDecompressedBytes, nullptr);
  ASSERT_OK(cut);
  // Cutting counts as success, so a caller cannot tell from the result alone that more data
  // followed.
  EXPECT_EQ(cut->size(), MaxDecompressedBytes);
  // ...so what follows the first 64 KiB is ignored...
  auto ids = decompressIDs(encoded);
  ASSERT_OK(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"12"}));
  // ...and a list that runs past the limit is cut off and rejected, naming the limit.
  std::string longList = "[\"" + std::string(40u << 20, '1') + "\"]";
  auto r = decompressIDs(encodeGzip(longList));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "failed to parse decompressed JSON: the payload is larger than the limit of 65536 bytes");
  // A list that ends exactly at the limit is read.
  std::string exact = "[\"12\"" + std::string(MaxDecompressedBytes - 6, ' ') + "]";
  ASSERT_EQ(exact.size(), MaxDecompressedBytes);
  auto atLimit = decompressIDs(encodeGzip(exact));
  ASSERT_OK(atLimit);
  EXPECT_EQ(*atLimit, (std::vector<std::string>{"12"}));
}

// ------------------------------------------------------------ JSON form

TEST(SharePayloadJSON, EmptyFieldsAreLeftOut) {
  // Empty fields are omitted from the JSON, not written as "" or [], so an addon has no
  // "addon_ids" key and a list no "addon_id".
  EXPECT_EQ(json::encode(addonPayload("12")), R"({"kind":"addon","addon_id":"12"})");
  EXPECT_EQ(json::encode(listPayload({"1", "2"})), R"({"kind":"list","addon_ids":["1","2"]})");
  auto back = json::decode<SharePayload>(R"({"kind":"list","addon_ids":["1","2"]})");
  ASSERT_OK(back);
  // The absent "addon_id" reads back as an empty string, which makes the decoded payload equal to
  // the original.
  EXPECT_EQ(*back, listPayload({"1", "2"}));
}

}  // namespace
}  // namespace velkor::share
