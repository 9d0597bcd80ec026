// The terminal helpers of velkor-cli: text widths, the aligning table writer
// and the progress bar.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "cli/tabwriter.h"
#include "cli/text.h"

namespace velkor::cli {
namespace {

// Width is counted per decoded character, not per byte: "Über" is 5 bytes but 4 columns, and "漢字"
// is 6 bytes and also 4 columns.
TEST(TextWidth, CountsTerminalColumns) {
  struct Case {
    std::string text;
    size_t width;
  };
  // Some literals are split, as in "a\xff" "b", because a hex escape takes in every hex digit that
  // follows it and the letter b is one.
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"Über", 4},
      {"漢字", 4},                // wide
      {"ｶﾀｶﾅ", 4},               // half-width katakana
      {"ＡＢ", 4},                 // full-width Latin
      {"e\xCC\x81", 1},           // e + combining acute accent
      {"a\xE2\x80\x8B" "b", 2},   // zero-width space (format character)
      {"\xF0\x9F\x98\x80", 2},    // emoji
      {"\x1b", 0},                // control character
      {"a\xff" "b", 3},           // an invalid byte shows as one replacement character
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

// A character that only half fits is dropped whole. In "漢字x" cut to 3 columns, the second
// ideograph would need columns 3 and 4, so the result is 2 columns wide, and the x behind it is
// not moved up to fill the gap.
TEST(TextWidth, TruncatesAtCharacterBoundaries) {
  EXPECT_EQ(truncateToWidth("漢字x", 3), "漢");
  EXPECT_EQ(truncateToWidth("漢字x", 4), "漢字");
  EXPECT_EQ(truncateToWidth("abc", 10), "abc");
  EXPECT_EQ(truncateToWidth("Über", 1), "Ü");
  // The stray byte \xff and the lead byte \xC3, cut off at the end of the text, each turn into one
  // U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(sanitizeUtf8("a\xff" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(sanitizeUtf8("Über ✓"), "Über ✓");
}

// Runs the rows through a new writer and returns everything it wrote. The text is read only after
// flush(), because column widths depend on rows that come later.
std::string table(const std::vector<std::vector<std::string>>& rows, size_t minWidth = 0, size_t padding = 2,
                  char pad = ' ') {
  std::ostringstream out;
  TableWriter w(out, minWidth, padding, pad);
  for (const auto& r : rows) w.addRow(r);
  // This has to be EXPECT_TRUE: the ASSERT macros return without a value, which does not compile
  // in a function that returns a string.
  EXPECT_TRUE(w.flush());
  return out.str();
}

TEST(TableWriter, AlignsColumnBlocks) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    std::string expected;
  };
  // A column is as wide as its widest cell plus the padding. In the first case "aaa" gives 3 + 2 =
  // 5, so "a" is followed by four spaces. In the ragged case "aaaa" makes the first column 6 wide,
  // the one-cell row "x" ends that block, and the last row starts again with 1 + 2 = 3.
  const std::vector<Case> cases = {
      {"same length rows", {{"a", "bb", "c"}, {"aaa", "b", "cc"}}, "a    bb  c\naaa  b   cc\n"},
      // A shorter line ends a column block: columns are aligned only across
      // consecutive lines that have a cell in them.
      {"ragged rows",
       {{"a", "b", "c"}, {"aaaa", "b"}, {"x"}, {"a", "bbbbbb", "c"}},
       "a     b  c\naaaa  b\nx\na  bbbbbb  c\n"},
      {"empty cells are padded, the last cell never", {{"", "x", ""}, {"ab", "", "z"}}, "    x  \nab     z\n"},
      {"wide characters take two columns", {{"漢字", "x"}, {"ab", "y"}}, "漢字  x\nab    y\n"},
      {"combining marks take none", {{"e\xCC\x81", "x"}, {"ab", "y"}}, "e\xCC\x81   x\nab  y\n"},
      {"tabs and line breaks inside cells become spaces", {{"a\tb", "c\nd"}, {"x", "y"}}, "a b  c d\nx    y\n"},
      {"no rows", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(table(c.rows), c.expected) << c.name;
}

// The minimum applies to the cell and its padding together. "cc" needs 2 + 1 = 3 and is raised to
// 6, so "a" gets five dots; "abcdefgh" needs 8 + 1 = 9, is over the minimum already and gets just
// its one dot of padding.
TEST(TableWriter, MinimumWidthPaddingAndPadCharacter) {
  EXPECT_EQ(table({{"a", "b"}, {"cc", "d"}}, 6, 1, '.'), "a.....b\ncc....d\n");
  EXPECT_EQ(table({{"abcdefgh", "b"}}, 6, 1, '.'), "abcdefgh.b\n");
}

// Widths must not survive a flush. The first column is 15 + 2 columns wide in the first table, but
// "a" in the second gets only 1 + 2.
TEST(TableWriter, FlushStartsAFreshTable) {
  std::ostringstream out;
  TableWriter w(out);
  w.addRow({"long first cell", "x"});
  ASSERT_TRUE(w.flush());
  w.addRow({"a", "b"});
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(out.str(), "long first cell  x\na  b\n");
}

// The visible text of a frame: control sequences and the carriage return removed.
std::string visible(const std::string& frame) {
  std::string s;
  for (size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == '\r') continue;
    // For "\x1b[2K" the index jumps to the 2, runs on to the final letter K, and the loop's own
    // ++i steps past it. An escape character without a following bracket stays in the text.
    if (frame[i] == '\x1b' && i + 1 < frame.size() && frame[i + 1] == '[') {
      i += 2;
      while (i < frame.size() && !std::isalpha(static_cast<unsigned char>(frame[i]))) ++i;
      continue;
    }
    s += frame[i];
  }
  return s;
}

TEST(ProgressBarRender, FillsTheWidthWithDescriptionPercentBarAndCount) {
  struct Case {
    int64_t current;
    int64_t total;
    std::string percent;
    std::string count;
  };
  // A current value above the total is clamped, so 12 of 10 reads 100% and (10/10). A total of
  // zero must not divide and reads 0%. The percentage is padded to three digits, which keeps the
  // opening bracket in the same column from frame to frame.
  const std::vector<Case> cases = {
      {0, 10, "  0%", "(0/10)"},     {1, 3, " 33%", "(1/3)"},         {5, 10, " 50%", "(5/10)"},
      {10, 10, "100%", "(10/10)"},   {12, 10, "100%", "(10/10)"},     {0, 0, "  0%", "(0/0)"},
      {250, 1000, " 25%", "(250/1000)"},
  };
  for (size_t width : {60u, 80u, 200u}) {
    for (const auto& c : cases) {
      std::string frame = ProgressBar::render("Checking for updates", c.current, c.total, width);
      ASSERT_TRUE(frame.starts_with("\r\x1b[2K")) << "the line is redrawn in place";
      std::string text = visible(frame);
      EXPECT_EQ(displayWidth(text), width) << text;
      EXPECT_TRUE(text.starts_with("Checking for updates " + c.percent + " [")) << text;
      EXPECT_TRUE(text.ends_with("] " + c.count)) << text;
    }
  }
}

TEST(ProgressBarRender, BarGrowsWithProgress) {
  // Cuts out what lies between the first opening and the last closing bracket; the description "x"
  // has no bracket that could confuse the search.
  auto bar = [](int64_t current, int64_t total) {
    std::string text = visible(ProgressBar::render("x", current, total, 60));
    size_t open = text.find('[');
    size_t close = text.rfind(']');
    return text.substr(open + 1, close - open - 1);
  };
  std::string empty = bar(0, 4);
  EXPECT_EQ(empty.find_first_not_of(' '), std::string::npos);
  std::string half = bar(2, 4);
  EXPECT_EQ(half.size(), empty.size());
  // The arrow is the last filled cell. At width 60 the other parts take 15 columns, which leaves a
  // bar of 45; half of it is 22 filled cells, so the arrow sits at index 21. A full bar has no
  // arrow.
  EXPECT_EQ(half.find('>'), half.size() / 2 - 1) << half;
  std::string full = bar(4, 4);
  EXPECT_EQ(full, std::string(full.size(), '=')) << full;
}

TEST(ProgressBarRender, NarrowTerminalsAndLongDescriptions) {
  std::string longDesc = "Checking LibAddonMenu-2.0 and a very long addon title that goes on...";
  for (size_t width : {30u, 25u}) {
    std::string text = visible(ProgressBar::render(longDesc, 3, 7, width));
    EXPECT_EQ(displayWidth(text), width) << text;
    EXPECT_TRUE(text.ends_with("(3/7)")) << text;
    // The description gives way first, cut from its end.
    std::string shown = text.substr(0, text.find(' '));
    // The text up to the first space must be a non-empty start of the description, so even at 25
    // columns some of it remains.
    EXPECT_FALSE(shown.empty());
    EXPECT_TRUE(longDesc.starts_with(shown)) << text;
  }
  // Wide characters in the description still fill the width exactly or
  // leave one column when a wide character does not fit.
  std::string text = visible(ProgressBar::render("漢字アドオンを確認しています", 1, 2, 41));
  // The description here is made of two-column characters, so cutting it can leave one column
  // over, and 40 is accepted as well as 41.
  EXPECT_LE(displayWidth(text), 41u);
  EXPECT_GE(displayWidth(text), 40u);
  // Too narrow for a bar: what fits of the description and the count.
  text = visible(ProgressBar::render("Updating addons", 1, 2, 12));
  // The description alone takes 15 columns, more than the 12 available, so the test asks only for
  // its first word and for a line that does not overflow.
  EXPECT_LE(displayWidth(text), 12u);
  EXPECT_TRUE(text.starts_with("Updating")) << text;
}

TEST(ProgressBar, DrawnAtOnceThenOnEveryChange) {
  std::ostringstream out;
  ProgressBar bar(out, 3, "Checking for updates", 50);
  EXPECT_EQ(out.str(), ProgressBar::render("Checking for updates", 0, 3, 50)) << "empty state drawn at once";
  bar.setDescription("Checking LibStub...");
  bar.set(1);
  bar.add();
  EXPECT_EQ(bar.current(), 2);
  std::string all = out.str();
  // Each frame begins with a carriage return and holds no other, so the text from the last one
  // onwards is the latest frame.
  std::string last = all.substr(all.rfind('\r'));
  EXPECT_EQ(last, ProgressBar::render("Checking LibStub...", 2, 3, 50));
  bar.finish();
  all = out.str();
  // finish() moves the count from 2 to 3 by itself. The check also shows that nothing visible, not
  // even a line break, follows the count.
  EXPECT_TRUE(visible(all.substr(all.rfind('\r'))).ends_with("(3/3)"));
  // A bar over nothing shows 100% once finished.
  std::ostringstream out0;
  // With a total of zero, render() alone gives 0%, so finish() has to be what brings the bar to
  // 100%.
  ProgressBar none(out0, 0, "Updating addons", 40);
  none.finish();
  EXPECT_NE(visible(out0.str().substr(out0.str().rfind('\r'))).find("100%"), std::string::npos);
}

TEST(ProgressBar, AdvancedFromManyThreads) {
  std::ostringstream out;
  // The string stream has no locking of its own, so the bar must serialise both its counter and
  // its writes.
  ProgressBar bar(out, 800, "Updating addons", 60);
  {
    // The threads join when this inner block closes, so the checks below read a settled count and
    // stream.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&bar] {
        for (int i = 0; i < 100; ++i) bar.add();
      });
    }
  }
  EXPECT_EQ(bar.current(), 800);
  const std::string all = out.str();
  // The last frame must show 800, so frames have to be written in the order of the counts they
  // show.
  EXPECT_EQ(all.substr(all.rfind('\r')), ProgressBar::render("Updating addons", 800, 800, 60));
  // Every frame is whole: the number of frames is one per change plus the first.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\r'), 801);
}

TEST(ForceWriter, PassesWritesThroughUnchanged) {
  std::ostringstream target;
  forceWriter fw(target);
  std::ostream os(&fw);
  os << "abc" << 42 << '\n';
  // The length is passed explicitly because the data starts with a NUL byte, where a plain << of
  // the literal would stop.
  os.write("\0x", 2);
  os.flush();
  EXPECT_EQ(target.str(), std::string("abc42\n\0x", 8));
  ProgressBar bar(os, 2, "Checking", 30);
  bar.add();
  // The first 8 bytes are the six of "abc42\n" and the two written after them. Both frames must
  // reach the target without a flush by the test.
  EXPECT_EQ(target.str().substr(8), ProgressBar::render("Checking", 0, 2, 30) + ProgressBar::render("Checking", 1, 2, 30));
}

}  // namespace
}  // namespace velkor::cli
