// Base64, form encoding and URL reading underneath the share links.
#include <gtest/gtest.h>

#include "share/share_internal.h"
#include "support/test_support.h"

namespace velkor::share::detail {
namespace {

// The expected texts hold no symbol on which the two alphabets differ, so one table serves both.
TEST(Base64, RFC4648Vectors) {
  struct Case {
    const char* plain;
    const char* padded;
  };
  for (auto c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg=="},
                 Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
    std::string unpadded(c.padded);
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    for (auto abc : {Base64Alphabet::Standard, Base64Alphabet::URLSafe}) {
      EXPECT_EQ(base64Encode(c.plain, abc, true), c.padded);
      EXPECT_EQ(base64Encode(c.plain, abc, false), unpadded);
      EXPECT_EQ(base64Decode(c.padded, abc, true).value(), c.plain);
      EXPECT_EQ(base64Decode(unpadded, abc, false).value(), c.plain);
    }
  }
}

TEST(Base64, AlphabetsAndPaddingAreStrict) {
  const std::string bytes = "\xfb\xff\xbf";  // uses the two alphabet-specific symbols
  // The 24 bits split into the values 62, 63, 62, 63, the last two places of the alphabet and the
  // ones where the two differ.
  EXPECT_EQ(base64Encode(bytes, Base64Alphabet::Standard, true), "+/+/");
  EXPECT_EQ(base64Encode(bytes, Base64Alphabet::URLSafe, true), "-_-_");
  EXPECT_FALSE(base64Decode("+/+/", Base64Alphabet::URLSafe, false).has_value());
  EXPECT_FALSE(base64Decode("-_-_", Base64Alphabet::Standard, true).has_value());

  // Unpadded decoding refuses "="; padded decoding needs whole groups.
  EXPECT_FALSE(base64Decode("Zg==", Base64Alphabet::URLSafe, false).has_value());
  EXPECT_FALSE(base64Decode("Zg", Base64Alphabet::URLSafe, true).has_value());
  EXPECT_FALSE(base64Decode("Zg=", Base64Alphabet::Standard, true).has_value());
  EXPECT_FALSE(base64Decode("Z===", Base64Alphabet::Standard, true).has_value());
  EXPECT_FALSE(base64Decode("Zg==Zg==", Base64Alphabet::Standard, true).has_value());
  // A single leftover character carries 6 bits, too few for a byte. "Zm9vY" has the same problem
  // after one whole group.
  EXPECT_FALSE(base64Decode("Z", Base64Alphabet::URLSafe, false).has_value());
  EXPECT_FALSE(base64Decode("Zm9vY", Base64Alphabet::URLSafe, false).has_value());
  // Line breaks are skipped.
  EXPECT_EQ(base64Decode("Zm9v\r\nYmFy\n", Base64Alphabet::Standard, true).value(), "foobar");

  auto err = base64Decode("Zm$v", Base64Alphabet::URLSafe, false);
  ASSERT_FALSE(err.has_value());
  // The position counts from zero: "Z" is 0, "m" is 1, "$" is 2.
  EXPECT_EQ(err.error().message(), "illegal base64 data at input byte 2");
}

TEST(FormEncoding, EscapesLikeHTMLForms) {
  EXPECT_EQ(queryEscape("AZaz09-_.~"), "AZaz09-_.~");
  // A space becomes "+", so a literal plus has to become "%2B" or it would read back as a space.
  EXPECT_EQ(queryEscape("a b,c:d/e+f=g&h%\xff"), "a+b%2Cc%3Ad%2Fe%2Bf%3Dg%26h%25%FF");
  // Fields come out in key order, not in the order given.
  EXPECT_EQ(encodeForm({{"v", {"1"}}, {"ids", {"1,2"}}, {"data", {"x y"}}}), "data=x+y&ids=1%2C2&v=1");

  EXPECT_EQ(queryUnescape("a+b%2c%2C%41").value(), "a b,,A");
  for (const char* bad : {"%", "%4", "%zz", "abc%g1"}) {
    EXPECT_FALSE(queryUnescape(bad).has_value()) << bad;
  }
  EXPECT_EQ(queryUnescape("%4").error().message(), "invalid URL escape \"%4\"");

  // Repeated keys keep their values in order, and a key without "=" gets an empty value. For x the
  // split is at the first "=", which leaves "%3D=" to decode to "==".
  auto form = parseForm("b=2&a=1&&a=3&flag&x=%3D=");
  ASSERT_OK(form);
  EXPECT_EQ((*form)["a"], (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ((*form)["b"], (std::vector<std::string>{"2"}));
  EXPECT_EQ((*form)["flag"], (std::vector<std::string>{""}));
  EXPECT_EQ((*form)["x"], (std::vector<std::string>{"=="}));
  EXPECT_FALSE(parseForm("a=1;b=2").has_value());
  EXPECT_FALSE(parseForm("a=%").has_value());
}

TEST(URLReading, SplitsTheParts) {
  // Path and fragment come back decoded, but the query stays escaped, so an encoded "&" or "=" is
  // not mistaken for a separator when the form is parsed.
  auto u = parseURL("HTTPS://user@Host.example:8080/velkor/s%20x/l?ids=1%2C2#ids=3%2C4");
  ASSERT_OK(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "Host.example");
  EXPECT_EQ(u->path, "/velkor/s x/l");
  EXPECT_EQ(u->rawQuery, "ids=1%2C2");
  EXPECT_EQ(u->fragment, "ids=3,4");

  // In order: a control character, a non-numeric port, bad escapes in path and fragment, and a
  // missing scheme.
  for (const char* bad : {"https://h/a\x01", "https://h:80x/", "https://h/%zz", "https://h/#%g0", "://x"}) {
    EXPECT_FALSE(parseURL(bad).has_value()) << bad;
  }
}

TEST(Gzip, RoundTripAndLimit) {
  std::string text(100000, 'x');
  auto gz = gzipCompress(text);
  ASSERT_OK(gz);
  EXPECT_LT(gz->size(), text.size() / 10);
  EXPECT_EQ(gzipDecompress(*gz, 1 << 20, nullptr).value(), text);
  // Reaching the limit is not an error: the output is cut there and returned.
  EXPECT_EQ(gzipDecompress(*gz, 10, nullptr).value(), std::string(10, 'x'));
  bool headerError = false;
  EXPECT_FALSE(gzipDecompress("", 10, &headerError).has_value());
  EXPECT_TRUE(headerError);
  EXPECT_FALSE(gzipDecompress("\x78\x9c\x03\x00", 10, &headerError).has_value());  // zlib, not gzip
  EXPECT_TRUE(headerError);
}

}  // namespace
}  // namespace velkor::share::detail
