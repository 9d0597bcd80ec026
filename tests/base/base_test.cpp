/*
 * Checks the base helpers that the rest of the program builds on: errors with causes, cancellable
 * contexts, JSON coding, file reads and atomic writes, and text, time and Unicode functions. Each
 * test stands alone, and those that touch files work in a temporary folder of their own. Many
 * checks sit exactly at a limit and one step past it, so changing a limit or a message in the
 * helpers shows up here. The small Rec type and its two conversion functions serve the JSON test.
 */
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/owned_temp.h"
#include "base/text.h"
#include "base/time.h"
#include "base/unicode.h"
#include "support/host.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

TEST(Error, WrapKeepsCauseAndKinds) {
  Error root("no such file", ErrorKind::NotFound);
  // The wrapper is given no kind of its own, so is() has to find NotFound through the cause.
  Error e = Error::wrap("failed to download addon: ", root);
  EXPECT_EQ(e.message(), "failed to download addon: no such file");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "no such file");
  EXPECT_TRUE(e.is(ErrorKind::NotFound));
  EXPECT_FALSE(e.is(ErrorKind::Cancelled));
  EXPECT_EQ(e.root().message(), "no such file");
  EXPECT_EQ(fmt::format("{}", e), e.message());

  // The system error code is turned into a kind, and its text follows the given words after a
  // colon.
  Error sys = systemError("open /x", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(sys.is(ErrorKind::NotFound));
  EXPECT_EQ(sys.message().rfind("open /x: ", 0), 0u);

  // A path nested thousands of levels deep keeps its start and its end.
  std::string deep = "/games/AddOns";
  for (int i = 0; i < 5000; ++i) deep += "/ab";
  Error long_ = systemError("mkdir " + deep + "/Last", std::make_error_code(std::errc::filename_too_long));
  // The path alone is over 15000 bytes. The extra 80 leave room for the note about the cut and for
  // the system's text.
  EXPECT_LT(long_.message().size(), text::kMaxQuoted + 80);
  EXPECT_TRUE(long_.message().starts_with("mkdir /games/AddOns/ab/")) << long_.message();
  EXPECT_TRUE(long_.message().ends_with("/ab/Last: " + std::make_error_code(std::errc::filename_too_long).message()))
      << long_.message();
}

TEST(Context, CancelPropagatesToChildrenOnly) {
  Context parent = Context::background().withCancel();
  Context child = parent.withCancel();
  // The sibling shares nothing but the background context with the parent, so the cancellation
  // must not reach it.
  Context sibling = Context::background().withCancel();
  EXPECT_FALSE(child.done());
  parent.cancel();
  ASSERT_TRUE(child.err().has_value());
  EXPECT_EQ(child.err()->message(), "context canceled");
  EXPECT_TRUE(child.err()->is(ErrorKind::Cancelled));
  EXPECT_FALSE(sibling.done());
  // The background context cannot be cancelled.
  Context::background().cancel();
  EXPECT_FALSE(Context::background().done());
}

TEST(Context, DeadlineAndSleep) {
  Context c = Context::background().withTimeout(20ms);
  auto start = std::chrono::steady_clock::now();
  // sleepFor returns false when the context ends before the time is up.
  EXPECT_FALSE(c.sleepFor(5s));  // wakes at the deadline
  // Two seconds is far above the 20 ms deadline, for slow machines, yet clearly below the full
  // five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_TRUE(c.err().has_value());
  EXPECT_EQ(c.err()->message(), "context deadline exceeded");

  Context d = Context::background().withCancel();
  // The thread uses d by reference. It is declared after d, so its destructor joins it before d
  // goes away.
  std::jthread t([&] {
    std::this_thread::sleep_for(10ms);
    d.cancel();
  });
  EXPECT_FALSE(d.sleepFor(5s));  // wakes on cancel
}

// A sample with the kinds of field that are coded differently: a plain one, an optional list that
// can be null or empty, and two left out when empty or zero.
struct Rec {
  std::string name;
  std::optional<std::vector<std::string>> list;
  std::string omit;
  int64_t n = 0;
};
// The JSON library finds this function and from_json by argument type, so they must stay in the
// namespace of Rec. The order of the calls is the order of the keys in the output.
void to_json(json::Json& j, const Rec& r) {
  j = json::Json::object();
  json::put(j, "name", r.name);
  json::put(j, "list", r.list);
  json::putOmitEmpty(j, "omit", r.omit);
  json::putOmitEmpty(j, "n", r.n);
}
// A missing key is no error: the field stays as it was, which for a freshly decoded Rec is its
// default.
void from_json(const json::Json& j, Rec& r) {
  json::get(j, "name", r.name);
  json::get(j, "list", r.list);
  json::get(j, "omit", r.omit);
  json::get(j, "n", r.n);
}

TEST(Json, AbsentEmptyOmitAndDecodeErrors) {
  Rec r{"a", std::nullopt, "", 0};
  EXPECT_EQ(json::encode(r), R"({"name":"a","list":null})");
  // An optional that holds an empty list is written as [], while one without a value is null.
  // Decoding keeps the same difference.
  r.list.emplace();
  r.omit = "x";
  r.n = 3;
  EXPECT_EQ(json::encode(r), R"({"name":"a","list":[],"omit":"x","n":3})");

  auto back = json::decode<Rec>(R"({"list":[],"unknown":1})");
  ASSERT_OK(back);
  EXPECT_TRUE(back->list.has_value());
  EXPECT_EQ(back->name, "");
  // null clears the optional, and for the plain string it is read as empty instead of failing as a
  // wrong type.
  auto nulled = json::decode<Rec>(R"({"list":null,"name":null})");
  ASSERT_OK(nulled);
  EXPECT_FALSE(nulled->list.has_value());

  auto wrong = json::decode<Rec>(R"({"name":5})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().is(ErrorKind::Parse));
  EXPECT_FALSE(json::decode<Rec>("{broken").has_value());
  // Invalid UTF-8 never makes encoding fail.
  EXPECT_NO_THROW(json::encode(Rec{"\xff\xfe", std::nullopt, "", 0}));
}

TEST(Fs, AtomicWriteReplacesTheFileAndLeavesNoTemporaries) {
  testing::TempDir dir;
  auto target = dir / "config.json";
  ASSERT_OK(fs::writeFileAtomic(target, "one"));
  ASSERT_OK(fs::writeFileAtomic(target, "two"));
  EXPECT_EQ(testing::readFile(target), "two");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // One entry means that the target is there and no temporary file was left beside it.
  EXPECT_EQ(entries, 1);
  auto missing = fs::readFile(dir / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

// The first write into a folder removes the temporary files that killed
// writers left there; those of a writer still running (its lock held, or its
// process alive) and other people's files stay.
TEST(Fs, AtomicWriteRemovesTemporariesOfDeadWriters) {
  testing::TempDir dir;
  const std::string dead = std::to_string(testing::deadPid());
  const std::string mine = std::to_string(::getpid());
  // The second name belongs to another target, weekly.zip, so the clean-up must cover the whole
  // folder and not just leftovers of the file being written.
  for (const std::string& name : {".config.json.tmp-" + dead + "-abcdef", ".weekly.zip.tmp-" + dead + "-ghijkl"}) {
    testing::writeFile(dir / name, "half");
  }
  // Each stays for its own reason: the first carries this running process's id, the second has no
  // process id at all, and the third lacks the leading dot.
  const std::vector<std::string> kept = {".config.json.tmp-" + mine + "-mnopqr", ".notes.tmp-whatever", "x.tmp-" + dead + "-abcdef"};
  for (const auto& name : kept) testing::writeFile(dir / name, "keep");
  // This variable must live until the folder has been listed, because it holds the lock that marks
  // the file as in use.
  auto locked = fs::OwnedTempFile::create(dir.path(), ".weekly.zip.tmp-");
  ASSERT_OK(locked);

  ASSERT_OK(fs::writeFileAtomic(dir / "config.json", "{}"));
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::vector<std::string> want = kept;
  want.push_back("config.json");
  want.push_back(locked->path().filename().string());
  std::sort(names.begin(), names.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

// Whole-file reads take regular files only, without blocking on a FIFO or
// reading a device forever, and stop at their limit.
TEST(Fs, ReadFileTakesOnlyRegularFilesWithinTheLimit) {
  testing::TempDir dir;
  testing::writeFile(dir / "small", "12345");
  testing::writeFile(dir / "big", std::string(4096, 'x'));
  std::filesystem::create_directory(dir / "folder");
  // Special files where the file system has them (not on Windows).
  const bool fifo = testing::hostMakeFifo(dir / "fifo");
  // The link checks that the type of the file it leads to decides, not that of the link.
  if (fifo) std::filesystem::create_symlink(dir / "fifo", dir / "link-to-fifo");
  const bool zero = testing::hostMakeEndlessDeviceLink(dir / "zero");
  struct Case {
    std::string name;
    // The limit is inclusive: 4096 bytes pass with 4096 and fail with 4095.
    size_t limit;
    std::optional<ErrorKind> error;  // empty: read whole
    std::string text;                // expected content or error text part
  };
  // The endless device gets a limit of 1 GiB so that its refusal has to come from the file type
  // and not from the size.
  const std::vector<Case> cases = {
      {"small", 5, std::nullopt, "12345"},
      {"big", 4096, std::nullopt, std::string(4096, 'x')},
      {"big", 4095, ErrorKind::TooLarge, "file is larger than 4095 bytes"},
      {"big", 1024, ErrorKind::TooLarge, "file is larger than 1 KiB"},
      {"fifo", 1024, ErrorKind::Unsupported, "not a regular file"},
      {"link-to-fifo", 1024, ErrorKind::Unsupported, "not a regular file"},
      {"zero", 1u << 30, ErrorKind::Unsupported, "not a regular file"},
      {"folder", 1024, ErrorKind::Unsupported, "not a regular file"},
      {"missing", 1024, ErrorKind::NotFound, ""},  // the system's own text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases whose special file could not be made are passed over; "link-to-fifo" contains "fifo"
    // and so goes with it.
    if ((!fifo && c.name.find("fifo") != std::string::npos) || (!zero && c.name == "zero")) continue;
    auto r = fs::readFile(dir / c.name, c.limit);
    if (!c.error) {
      ASSERT_OK(r);
      EXPECT_EQ(*r, c.text);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(*c.error)) << r.error().message();
    // An empty expected text is found in any message, so for "missing" the kind alone decides.
    EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().message();
  }
}

// Nesting is limited before any tree is built, for objects and arrays alike;
// a byte-order mark is read past.
TEST(Json, ParseLimitsTheDepth) {
  // Builds depth nested containers around a 1: nested(2, false) is [[1]] and nested(2, true) is
  // {"a":{"a":1}}.
  auto nested = [](int depth, bool objects) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
    s += "1";
    for (int i = 0; i < depth; ++i) s += objects ? "}" : "]";
    return s;
  };
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    EXPECT_OK(json::parse(nested(json::kMaxDepth, objects)));
    // One level past the limit checks the boundary; the huge depths would endanger the stack of a
    // parser that recursed before checking.
    for (int depth : {json::kMaxDepth + 1, 20000, 1000000}) {
      auto r = json::parse(nested(depth, objects));
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().is(ErrorKind::Parse));
      // The message spells out 128, so it has to change along with kMaxDepth.
      EXPECT_EQ(r.error().message(), "invalid JSON: nested deeper than 128 levels");
    }
  }
  // Unterminated deep input is refused the same way, at the limit.
  EXPECT_FALSE(json::parse(std::string(1000000, '[')).has_value());
  // A NUL byte does not end the text early: what follows it counts.
  EXPECT_FALSE(json::parse(std::string_view("[1]\0garbage", 12)).has_value());
  auto bom = json::parse("\xEF\xBB\xBF{\"a\": 1}");
  ASSERT_OK(bom);
  EXPECT_EQ((*bom)["a"], 1);
}

TEST(Text, QuotedShortensLongInputKeepingBothEnds) {
  EXPECT_EQ(text::quoted("short"), "short");
  // A text of exactly the maximum length is still returned unchanged.
  const std::string edge(text::kMaxQuoted, 'a');
  EXPECT_EQ(text::quoted(edge), edge);
  const std::string link = "https://example.com/" + std::string(120000, 'x') + "/end.html";
  const std::string q = text::quoted(link);
  // The result may exceed the maximum by a little, since the note on the bytes left out is added
  // to the kept parts.
  EXPECT_LE(q.size(), text::kMaxQuoted + 40);
  EXPECT_TRUE(q.starts_with("https://example.com/xxx")) << q;
  EXPECT_TRUE(q.ends_with("/end.html")) << q;
  EXPECT_NE(q.find("bytes left out"), std::string::npos) << q;
  // Cuts never split a UTF-8 character.
  std::string umlauts;
  for (int i = 0; i < 1000; ++i) umlauts += "\xC3\xA4";
  const std::string u = text::quoted(umlauts);
  const size_t cut = u.find("\xE2\x80\xA6");  // the ellipsis
  ASSERT_NE(cut, std::string::npos);
  // Every character here takes two bytes, so an even offset means that the cut fell between
  // characters. The next check does the same for the tail, stepping over the 3 bytes of the last
  // ellipsis.
  EXPECT_EQ(cut % 2, 0u);
  EXPECT_EQ((u.size() - u.rfind("\xE2\x80\xA6") - 3) % 2, 0u);
}

TEST(Time, RFC3339AndMillis) {
  auto t = fromMillis(1700000000123);
  EXPECT_EQ(toMillis(t), 1700000000123);
  // The 123 milliseconds survive the round trip above, but the formatted text has whole seconds.
  EXPECT_EQ(formatRFC3339UTC(t), "2023-11-14T22:13:20Z");
  std::string local = formatRFC3339Local(t);
  // The length depends on the machine's time zone: 19 characters of date and time plus either "Z"
  // (20) or an offset such as +01:00 (25).
  EXPECT_EQ(local.size() == 20 || local.size() == 25, true) << local;
}

TEST(Unicode, LowerAndFold) {
  EXPECT_EQ(unicode::toLower("ÄÖÜ Straße ABC"), "äöü straße abc");
  // Greek has a second small sigma for word ends. Folding must bring both to one form, or the same
  // word would not match its capitals.
  EXPECT_EQ(unicode::foldCase("ΣΑΣ"), unicode::foldCase("σας"));
  // A byte that is not valid UTF-8 is passed through, and the letters after it are still lowered.
  EXPECT_EQ(unicode::toLower("a\xffZ"), "a\xffz");
}

}  // namespace
}  // namespace velkor
