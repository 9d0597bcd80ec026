/*
 * Turns manifest text made of "## Key: value" lines into a ManifestInfo, and finds the file that
 * holds it. The file, stream and string entry points each wrap their source in a small reader
 * callback and hand it to one chunked parser. That parser cuts the input into lines, trims them
 * and passes each to applyLine, which picks the field to fill. Values stay raw text, so dependency
 * lists are split into names only when a caller runs ParseDependsOnField on them.
 */
#include "store/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <istream>

#include "base/fs.h"
#include "base/text.h"
#include "domain/types.h"

namespace velkor::store {

namespace stdfs = std::filesystem;

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's buffer, so it must be used before that buffer is refilled
// or cleared.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Only `s` is folded to lower case, so `suffix` must be passed in lower case.
bool endsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char a = s[s.size() - suffix.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

// Applies one "## key: value" directive line (already trimmed). False when
// the joined DependsOn value grows past its limit.
bool applyLine(std::string_view line, ManifestInfo& info) {
  if (line.size() < 2 || line[0] != '#' || line[1] != '#') return true;
  std::string_view rest = trim(line.substr(2));
  // The first colon splits the line, so "## Title: A: B" gives the key "title" and the value "A:
  // B".
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return true;
  // The longest key matched below, "optionaldependson", has exactly 17 letters; adding a longer
  // key means raising this limit too.
  std::string_view rawKey = trim(rest.substr(0, colon));
  // Every key of interest is short ASCII; longer ones can be skipped early.
  if (rawKey.size() > 17) return true;
  std::string key(rawKey);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string* field = nullptr;
  if (key == "title") field = &info.Title;
  else if (key == "author") field = &info.Author;
  else if (key == "version") field = &info.Version;
  else if (key == "dependson") field = &info.DependsOn;
  else if (key == "apiversion") field = &info.APIVersion;
  else if (key == "description") field = &info.Description;
  else if (key == "savedvariables") field = &info.SavedVariables;
  else if (key == "addonversion") field = &info.AddOnVersion;
  else if (key == "optionaldependson") field = &info.OptionalDependsOn;
  if (field == nullptr) return true;
  std::string value = domain::CleanString(trim(rest.substr(colon + 1)));
  // In the other fields a later line replaces an earlier one, even when its value is empty.
  if (field == &info.DependsOn || field == &info.OptionalDependsOn) {
    // The game loads the dependencies of every DependsOn line, so the lines add up.
    if (value.empty()) return true;
    // The joining space is counted even for the first value. With 40000 bytes stored, another
    // 30000 would make 70001, over 65536, so the line is refused and the field stays unchanged.
    if (field->size() + 1 + value.size() > kMaxDependsOn) return false;
    if (!field->empty()) *field += ' ';
    *field += value;
    return true;
  }
  *field = std::move(value);
  return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ManifestInfo& m) {
  return os << "{Title=" << m.Title << " Version=" << m.Version << " Author=" << m.Author
            << " APIVersion=" << m.APIVersion << " DependsOn=" << m.DependsOn
            << " SavedVariables=" << m.SavedVariables << " Description=" << m.Description
            << " AddOnVersion=" << m.AddOnVersion << " OptionalDependsOn=" << m.OptionalDependsOn << "}";
}

std::string FindManifestPath(const std::string& dir, const std::string& name) {
  std::error_code ec;
  stdfs::path p(dir);
  // The link itself is looked up, not its target, so a dangling link with the expected name is
  // still returned.
  for (const char* ext : {".txt", ".addon"}) {
    stdfs::path candidate = p / (name + ext);
    if (stdfs::exists(stdfs::symlink_status(candidate, ec))) return candidate.string();
  }
  std::vector<std::string> names;
  stdfs::directory_iterator it(p, ec);
  if (ec) return "";
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return "";
    if (it->is_directory(ec)) continue;
    std::string n = it->path().filename().string();
    if (endsWithIgnoreCase(n, ".txt") || endsWithIgnoreCase(n, ".addon")) names.push_back(std::move(n));
  }
  if (names.empty()) return "";
  // Directory order is unspecified, so taking the smallest name keeps the choice stable. The
  // comparison is bytewise: "B.txt" comes before "a.txt".
  return (p / *std::min_element(names.begin(), names.end())).string();
}

// `line`, `skipLF` and `atStart` carry the state from one chunk to the next. `read` must keep
// returning 0 once the stream has ended, because input shorter than three bytes is asked for more
// again after its end was first seen.
Result<ManifestInfo> ParseManifestFromReader(const ChunkReader& read) {
  ManifestInfo info;
  std::string line;  // a line split across reads; never longer than the limit
  line.reserve(256);
  char buf[16384];
  bool atStart = true;
  bool skipLF = false;  // the previous chunk ended in "\r"; a "\n" right after it belongs to it
  auto tooLong = [] { return fail("failed to read manifest: line longer than 64 KiB", ErrorKind::Parse); };
  auto tooBig = [] { return fail("failed to read manifest: file is larger than 1 MiB", ErrorKind::TooLarge); };
  auto dependsTooLong = [] {
    return fail("failed to read manifest: DependsOn value longer than 64 KiB", ErrorKind::TooLarge);
  };
  size_t total = 0;
  for (;;) {
    size_t got = 0;
    // At the start, gather at least three bytes so a byte-order mark is seen whole.
    do {
      auto n = read(buf + got, sizeof buf - got);
      if (!n) return failWrap("failed to read manifest: ", n.error());
      if (*n == 0) break;
      got += *n;
    } while (atStart && got < 3);
    if (got == 0) break;
    total += got;
    if (total > kMaxManifestSize) return tooBig();
    std::string_view chunk(buf, got);
    if (atStart) {
      // A UTF-8 byte-order mark at the very start is not part of the first line.
      if (chunk.starts_with("\xEF\xBB\xBF")) chunk.remove_prefix(3);
      atStart = false;
    }
    if (skipLF && !chunk.empty() && chunk[0] == '\n') chunk.remove_prefix(1);
    skipLF = false;
    while (!chunk.empty()) {
      // Lines end at "\n", "\r\n" or a lone "\r" (some old manifests use bare CRs).
      size_t end = chunk.find_first_of("\r\n");
      if (end == std::string_view::npos) {
        // Text without a line end may fill all 65536 bytes and is accepted if the stream stops
        // there; a terminated line can hold at most 65535 bytes before its end.
        if (line.size() + chunk.size() > kMaxManifestLine) return tooLong();
        line.append(chunk);
        break;
      }
      // A terminated line needs room for its line end in the 64 KiB buffer.
      if (line.size() + end + 1 > kMaxManifestLine) return tooLong();
      std::string_view l;
      // A line lying whole in the chunk is parsed in place; only one begun in an earlier chunk is
      // put together in `line`. As `l` may point into `line`, the clear must come after applyLine.
      if (line.empty()) {
        l = chunk.substr(0, end);
      } else {
        line.append(chunk.substr(0, end));
        l = line;
      }
      if (!applyLine(trim(l), info)) return dependsTooLong();
      line.clear();
      // For "ab\r\ncd", `end` is 2 and `skip` grows from 3 to 4, leaving "cd".
      size_t skip = end + 1;
      if (chunk[end] == '\r') {
        if (end + 1 < chunk.size()) {
          if (chunk[end + 1] == '\n') ++skip;
        } else {
          skipLF = true;
        }
      }
      chunk.remove_prefix(skip);
    }
  }
  // The last line may lack a line end, and then it is still waiting in `line`.
  if (!line.empty() && !applyLine(trim(line), info)) return dependsTooLong();
  return info;
}

Result<ManifestInfo> ParseManifest(const std::string& path) {
  // Only a regular file is read: a FIFO or a device in its place would block
  // or never end.
  auto opened = fs::openRegularFile(path);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  // The callback only borrows the descriptor, which is closed here after parsing, whether that
  // succeeded or not.
  auto r = ParseManifestFromReader([fd, &path](char* buf, size_t cap) -> Result<size_t> {
    for (;;) {
      ssize_t n = ::read(fd, buf, cap);
      if (n >= 0) return static_cast<size_t>(n);
      // A read interrupted by a signal is repeated instead of failing the parse.
      if (errno != EINTR) return fail(systemError("read " + text::quoted(path), errno));
    }
  });
  ::close(fd);
  return r;
}

Result<ManifestInfo> ParseManifestFromReader(std::istream& in) {
  return ParseManifestFromReader([&in](char* buf, size_t cap) -> Result<size_t> {
    if (in.bad()) return fail("read error", ErrorKind::Io);
    in.read(buf, static_cast<std::streamsize>(cap));
    // A short last read sets eofbit and failbit but not badbit, so its bytes are still delivered
    // through gcount, and the next call returns 0.
    if (in.bad()) return fail("read error", ErrorKind::Io);
    return static_cast<size_t>(in.gcount());
  });
}

Result<ManifestInfo> ParseManifestFromString(std::string_view text) {
  // The view is captured by reference so that each call consumes what it copied; once it is empty,
  // `n` is 0, which signals the end.
  return ParseManifestFromReader([&text](char* buf, size_t cap) -> Result<size_t> {
    size_t n = std::min(cap, text.size());
    std::copy_n(text.data(), n, buf);
    text.remove_prefix(n);
    return n;
  });
}

std::optional<std::vector<std::string>> ParseDependsOnField(std::string_view raw) {
  std::optional<std::vector<std::string>> out;
  size_t i = 0;
  while (i < raw.size()) {
    while (i < raw.size() && isSpace(static_cast<unsigned char>(raw[i]))) ++i;
    size_t start = i;
    while (i < raw.size() && !isSpace(static_cast<unsigned char>(raw[i]))) ++i;
    if (start == i) break;
    std::string_view name = raw.substr(start, i - start);
    // Every separator is tried on what the previous ones left, so the name ends before the
    // earliest bound: "LibA<5>=3" becomes "LibA<5" and then "LibA".
    for (std::string_view sep : versionBoundSeparators) {
      size_t at = name.find(sep);
      if (at != std::string_view::npos) name = name.substr(0, at);
    }
    // A bound standing apart, as in "LibA >=3", is a token of its own that is cut to nothing and
    // dropped.
    if (name.empty()) continue;
    // The vector is created with the first name, so a present result is never empty. Repeated
    // names are kept in their order.
    if (!out) out.emplace();
    out->emplace_back(name);
  }
  return out;
}

}  // namespace velkor::store
