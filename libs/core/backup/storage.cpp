#include "backup/storage.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <fstream>

#include "base/fs.h"
#include "base/json.h"

namespace velkor::backup {

namespace stdfs = std::filesystem;

Result<void> ValidateBackupName(std::string_view name) {
  bool bad = name.empty() || name == "." || name == ".." ||
             name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (bad) return fail(fmt::format("invalid backup file name: \"{}\"", name), ErrorKind::InvalidArgument);
  return {};
}

// ---- times ----

namespace {
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

Result<SystemClock::time_point> parseRFC3339(std::string_view s) {
  auto bad = [&] { return fail(fmt::format("invalid RFC 3339 time: \"{}\"", s), ErrorKind::Parse); };
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return bad();
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return bad();
  // The clock counts nanoseconds in 64 bits: years 1678 to 2261.
  if (y < 1678 || y > 2261) return fail(fmt::format("time out of range: \"{}\"", s), ErrorKind::Parse);
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int64_t scale = 100000000;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om)) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  int64_t secs = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                 mi * 60 + se - offset;
  return SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

std::string formatRFC3339Nano(SystemClock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = SystemClock::to_time_t(SystemClock::time_point(secs));
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  long a = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60);
}

void to_json(nlohmann::ordered_json& j, const BackupMeta& v) {
  j = nlohmann::ordered_json::object();
  j["filename"] = v.Filename;
  j["size"] = v.Size;
  j["created_at"] = formatRFC3339Nano(v.CreatedAt);
}

void from_json(const nlohmann::ordered_json& j, BackupMeta& v) {
  v = BackupMeta{};
  if (auto it = j.find("filename"); it != j.end()) it->get_to(v.Filename);
  if (auto it = j.find("size"); it != j.end()) it->get_to(v.Size);
  if (auto it = j.find("created_at"); it != j.end()) {
    auto t = parseRFC3339(it->get<std::string>());
    if (!t) throw nlohmann::json::type_error::create(302, t.error().message(), &j);
    v.CreatedAt = *t;
  }
}

// ---- local folder ----

Result<std::unique_ptr<LocalStorage>> NewLocalStorage(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return failWrap("failed to create backup directory: ", systemError("mkdir " + dir.string(), ec));
  return std::make_unique<LocalStorage>(dir);
}

Result<void> LocalStorage::Delete(const std::string& name) {
  if (auto v = ValidateBackupName(name); !v) return v;
  stdfs::path p = baseDir_ / name;
  std::error_code ec;
  if (!stdfs::remove(p, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return fail(systemError("remove " + p.string(), ec));
  }
  return {};
}

std::string LocalStorage::GetPath(const std::string& name) const {
  if (!ValidateBackupName(name)) return "";
  return (baseDir_ / name).string();
}

StorageLocation LocalStorage::GetStorageLocation() const { return {baseDir_.string(), "local"}; }

Result<std::vector<BackupMeta>> LocalStorage::List() {
  std::error_code ec;
  stdfs::directory_iterator it(baseDir_, ec);
  if (ec) return failWrap("failed to read backup directory: ", systemError("open " + baseDir_.string(), ec));
  std::vector<BackupMeta> out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return failWrap("failed to read backup directory: ", systemError("read " + baseDir_.string(), ec));
    std::string name = it->path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zip") != 0) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;  // unreadable information: skipped
    if (S_ISDIR(st.st_mode)) continue;
    BackupMeta m;
    m.Filename = name;
    m.Size = static_cast<int64_t>(st.st_size);
    m.CreatedAt = SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::unique_ptr<std::istream>> LocalStorage::Read(const std::string& name) {
  if (auto v = ValidateBackupName(name); !v) return std::unexpected(v.error());
  stdfs::path p = baseDir_ / name;
  auto in = std::make_unique<std::ifstream>(p, std::ios::binary);
  if (!in->is_open()) return fail(systemError("open " + p.string(), errno));
  return std::unique_ptr<std::istream>(std::move(in));
}

Result<void> LocalStorage::Write(const std::string& name, std::string_view data) {
  if (auto v = ValidateBackupName(name); !v) return v;
  stdfs::path p = baseDir_ / name;
  auto r = fs::writeFileAtomic(p, data, stdfs::perms::owner_read | stdfs::perms::owner_write |
                                            stdfs::perms::group_read | stdfs::perms::others_read);
  if (!r) {
    // The temporary file could not be made: the folder refuses new files.
    if (r.error().message().starts_with("create temporary file")) {
      return failWrap("failed to open backup file for writing: ", r.error());
    }
    return failWrap("failed to write backup data: ", r.error());
  }
  return {};
}

}  // namespace velkor::backup
