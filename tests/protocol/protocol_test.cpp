#include "protocol/protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/paths.h"
#include "protocol/desktop_entry.h"
#include "support/test_support.h"

namespace velkor::protocol {
namespace {

namespace stdfs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::TempHome;
using testing::writeFile;

// Overrides one environment variable for the lifetime of the object; nullopt removes the variable
// instead. Overrides of the same name may nest as long as they are destroyed in reverse order,
// since each puts back what it found.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, because the pointer from getenv may
    // not survive either call. An unset variable leaves old_ empty, which the destructor tells
    // apart from one set to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// Reads an Exec value back the way desktop-entry readers do: string escapes
// first, then the quoted argument, then the "%%" field code.
std::vector<std::string> readExec(std::string_view value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      // An escaped character without a special meaning stands for itself, so two backslashes
      // become one here.
      unescaped.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n);
    } else {
      unescaped.push_back(value[i]);
    }
  }
  std::vector<std::string> args;
  std::string cur;
  // Tracks whether an argument has begun, apart from its text: a quoted empty string still counts
  // as an argument, while repeated spaces add none.
  bool inQuotes = false, any = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (inQuotes) {
      if (c == '\\' && i + 1 < unescaped.size()) {
        cur.push_back(unescaped[++i]);
      } else if (c == '"') {
        inQuotes = false;
      } else {
        cur.push_back(c);
      }
    } else if (c == '"') {
      inQuotes = any = true;
    } else if (c == ' ') {
      if (any) args.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur.push_back(c);
      any = true;
    }
  }
  if (any) args.push_back(cur);
  for (auto& a : args) {
    std::string out;
    for (size_t i = 0; i < a.size(); ++i) {
      out.push_back(a[i]);
      // Skips the second percent sign of a pair, so "50%% off" becomes "50% off". A lone "%u"
      // passes through unchanged.
      if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
    }
    a = out;
  }
  return args;
}

std::string execLine(const std::string& entry) {
  auto at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  auto end = entry.find('\n', at + 1);
  // The searched text is six characters long, newline included, so the value starts at at + 6. If
  // no newline follows, end is npos and substr stops at the end of the entry.
  return entry.substr(at + 6, end - at - 6);
}

TEST(DesktopEntry, ExecQuotesEveryPath) {
  EXPECT_EQ(quoteExecArgument("/opt/Velkor App/velkor"), "\"/opt/Velkor App/velkor\"");
  // Two levels of escaping add up: the file holds two backslashes before the quote, string
  // unescaping leaves one, and that one protects the quote inside the quoted argument.
  EXPECT_EQ(quoteExecArgument("/a\"b"), "\"/a\\\\\"b\"");
  EXPECT_EQ(quoteExecArgument("/a\\b"), "\"/a\\\\\\\\b\"");  // four backslashes for one
  EXPECT_EQ(quoteExecArgument("/100%/v"), "\"/100%%/v\"");

  for (std::string path : {"/usr/bin/velkor", "/opt/Velkor App/velkor", "/home/o'neil/$HOME/`x`/v",
                           "/tmp/a\"b\\c/d", "/tmp/50% off/velkor", "/tmp/tab\there/new\nline", "/tmp/Ørkén/véłkor",
                           "/tmp/semi;colon/#hash/&amp/<lt>|pipe*?~"}) {
    std::string entry = desktopEntry(path);
    std::string exec = execLine(entry);
    EXPECT_EQ(exec.find('\n'), std::string::npos);
    auto args = readExec(exec);
    ASSERT_EQ(args.size(), 2u) << exec;
    EXPECT_EQ(args[0], path) << exec;
    EXPECT_EQ(args[1], "%u");
  }
}

TEST(DesktopEntry, RemovesOnlyOurAssociation) {
  // Covers a key whose only value is ours (the whole line goes), a list shared with another
  // program (only our item goes), and the removed-associations section, which must stay as it is.
  // The CRLF lines check that line endings survive the edit.
  const std::string other =
      "[Default Applications]\n"
      "text/html=firefox.desktop\n"
      "x-scheme-handler/velkor=velkor-url-handler.desktop\n"
      "[Added Associations]\r\n"
      "x-scheme-handler/velkor=other.desktop;velkor-url-handler.desktop;\r\n"
      "[Removed Associations]\n"
      "x-scheme-handler/velkor=velkor-url-handler.desktop;\n";
  EXPECT_EQ(removeSchemeAssociation(other, DesktopFileName),
            "[Default Applications]\n"
            "text/html=firefox.desktop\n"
            "[Added Associations]\r\n"
            "x-scheme-handler/velkor=other.desktop;\r\n"
            "[Removed Associations]\n"
            "x-scheme-handler/velkor=velkor-url-handler.desktop;\n");
  const std::string untouched = "[Default Applications]\nx-scheme-handler/velkor=other.desktop;\n";
  EXPECT_EQ(removeSchemeAssociation(untouched, DesktopFileName), untouched);
  EXPECT_EQ(removeSchemeAssociation("", DesktopFileName), "");
}

// A temporary home whose PATH holds only a stand-in xdg-mime (or none), with
// no desktop session announced and the system-wide XDG folders pointed into
// the home too, so that no test can change the real user's handler settings.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = home_.path() / "bin";
    stdfs::create_directories(bin_);
    // Held by pointer so that growth of the vector never copies a ScopedEnv; destroying such a
    // copy would restore the variable too early.
    env_.emplace_back(std::make_unique<ScopedEnv>("PATH", bin_.string()));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_DIRS", (home_.path() / "etc-xdg").string()));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_DATA_DIRS", (home_.path() / "usr-share").string()));
    for (const char* session : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"}) {
      env_.emplace_back(std::make_unique<ScopedEnv>(session, std::nullopt));
    }
  }
  // The script writes its arguments one per line to xdg-mime.args, optionally prints to stderr,
  // then exits with the given code. The text goes inside single quotes in the script, so it must
  // not contain one itself.
  void installFakeXdgMime(int exitCode, const std::string& stderrText = "") {
    writeFile(bin_ / "xdg-mime", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (home_.path() / "xdg-mime.args").string() +
                                     "'\n" + (stderrText.empty() ? "" : "echo '" + stderrText + "' >&2\n") +
                                     "exit " + std::to_string(exitCode) + "\n");
    // The file needs its execute bit to be found and run through PATH.
    stdfs::permissions(bin_ / "xdg-mime", stdfs::perms::owner_all);
  }
  // Where the entry belongs when XDG_DATA_HOME gives no usable folder.
  stdfs::path entryPath() const { return home_.path() / ".local/share/applications" / DesktopFileName; }

  TempHome home_;
  stdfs::path bin_;
  // Declared last, so destroyed first: the variables are restored before the temporary home goes
  // away.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(ProtocolTest, RegisterWritesTheEntryAndMakesItTheDefault) {
  installFakeXdgMime(0);
  ASSERT_OK(Register("/opt/Velkor App/bin/../velkor"));
  EXPECT_EQ(readFile(entryPath()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velkor\n"
            "Comment=Opens velkor:// links (addon installs and shared addon lists)\n"
            "Exec=\"/opt/Velkor App/velkor\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/velkor;\n");
  struct stat st {};
  ASSERT_EQ(::stat(entryPath().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(readFile(home_.path() / "xdg-mime.args"), "default\nvelkor-url-handler.desktop\nx-scheme-handler/velkor\n");

  // Registering again repoints the scheme.
  ASSERT_OK(Register("/usr/bin/velkor"));
  EXPECT_NE(readFile(entryPath()).find("\nExec=\"/usr/bin/velkor\" %u\n"), std::string::npos);
}

TEST_F(ProtocolTest, EmptyPathRegistersTheRunningProgram) {
  auto self = platform::executablePath();
  ASSERT_OK(self);
  ASSERT_OK(Register(""));
  auto args = readExec(execLine(readFile(entryPath())));
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], self->lexically_normal().string());
}

TEST_F(ProtocolTest, RelativePathIsMadeAbsolute) {
  ASSERT_OK(Register("tools/./x/../velkor"));
  auto args = readExec(execLine(readFile(entryPath())));
  ASSERT_EQ(args.size(), 2u);
  // Both "." and "x/.." fold away, leaving tools/velkor below the working directory.
  EXPECT_EQ(args[0], (stdfs::current_path() / "tools/velkor").string());
}

TEST_F(ProtocolTest, WorksWithoutXdgUtilsAndHonoursXdgDataHome) {
  ScopedEnv dataHome("XDG_DATA_HOME", (home_.path() / "data").string());
  ASSERT_OK(Register("/usr/bin/velkor"));
  EXPECT_TRUE(stdfs::exists(home_.path() / "data/applications" / DesktopFileName));
  ASSERT_OK(Unregister());
  EXPECT_FALSE(stdfs::exists(home_.path() / "data/applications" / DesktopFileName));

  // A relative XDG_DATA_HOME is not valid and is ignored.
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  ASSERT_OK(Register("/usr/bin/velkor"));
  EXPECT_TRUE(stdfs::exists(entryPath()));
}

TEST_F(ProtocolTest, FailingXdgMimeIsReported) {
  installFakeXdgMime(3, "no such desktop");
  auto r = Register("/usr/bin/velkor");
  ASSERT_FALSE(r.has_value());
  // The tool's stderr becomes part of the message, without the newline that echo adds.
  EXPECT_EQ(r.error().message(), "xdg-mime failed with exit status 3: no such desktop");
  EXPECT_TRUE(stdfs::exists(entryPath()));  // what was written stays
}

TEST_F(ProtocolTest, UnregisterWithoutRegistrationSucceeds) {
  ASSERT_OK(Unregister());
  // Unregistering must not create folders or files as a side effect.
  EXPECT_FALSE(stdfs::exists(home_.path() / ".local/share/applications"));
  EXPECT_FALSE(stdfs::exists(home_.configDir() / "mimeapps.list"));
}

TEST_F(ProtocolTest, UnregisterKeepsOtherSettings) {
  const std::string mimeapps =
      "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/velkor=velkor-url-handler.desktop\n";
  writeFile(home_.configDir() / "mimeapps.list", mimeapps);
  writeFile(entryPath(), "[Desktop Entry]\n");
  writeFile(entryPath().parent_path() / "other.desktop", "[Desktop Entry]\n");
  // With no xdg-mime on PATH, the association has to be removed from mimeapps.list without its
  // help.
  ASSERT_OK(Unregister());
  EXPECT_FALSE(stdfs::exists(entryPath()));
  EXPECT_TRUE(stdfs::exists(entryPath().parent_path() / "other.desktop"));
  EXPECT_EQ(readFile(home_.configDir() / "mimeapps.list"), "[Default Applications]\ntext/html=firefox.desktop\n");
}

// The real xdg-utils, confined to the temporary home.
TEST_F(ProtocolTest, RealXdgMimeRoundTrip) {
  if (!stdfs::exists("/usr/bin/xdg-mime")) GTEST_SKIP() << "xdg-utils not installed";
  // Hides the fixture's PATH until the test ends, so both Register and the shell commands below
  // reach the installed tools.
  ScopedEnv systemPath("PATH", "/usr/bin:/bin");

  ASSERT_OK(Register("/opt/Velkor App/velkor"));
  const stdfs::path out = home_.path() / "query.txt";
  ASSERT_EQ(testing::runCommand("xdg-mime query default x-scheme-handler/velkor > '" + out.string() + "'"), 0);
  EXPECT_EQ(readFile(out), "velkor-url-handler.desktop\n");
  EXPECT_NE(readFile(home_.configDir() / "mimeapps.list").find("x-scheme-handler/velkor=velkor-url-handler.desktop"),
            std::string::npos);

  ASSERT_OK(Unregister());
  EXPECT_FALSE(stdfs::exists(entryPath()));
  EXPECT_EQ(readFile(home_.configDir() / "mimeapps.list").find("x-scheme-handler/velkor"), std::string::npos);
  // The query still succeeds but prints nothing. The system-wide folders point into the temporary
  // home, so no handler installed on the machine can answer instead.
  ASSERT_EQ(testing::runCommand("xdg-mime query default x-scheme-handler/velkor > '" + out.string() + "'"), 0);
  EXPECT_EQ(readFile(out), "");
}

}  // namespace
}  // namespace velkor::protocol
