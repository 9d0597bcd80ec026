/*
 * Implements the name checks and the JSON form of a listed backup, and the backend that keeps
 * archives as files in one folder. NewLocalStorage creates the folder; the LocalStorage methods
 * that take a name pass it through ValidateBackupName before joining it to baseDir_. No index is
 * kept: List reads the directory each time and takes sizes and dates from the files.
 */
#include "backup/storage.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>

#include "backup/auto_backup.h"
#include "base/fs.h"
#include "platform/files.h"
#include "platform/io.h"
#include "base/json.h"
#include "base/text.h"
#include "store/archive_names.h"

namespace velkor::backup {

namespace stdfs = std::filesystem;

Result<void> ValidateBackupName(std::string_view name) {
  // The length 3 is given because the set ends in a NUL byte, which would otherwise end the string
  // and drop out of the check.
  bool bad = name.empty() || name == "." || name == ".." ||
             name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (bad) return fail(fmt::format("invalid backup file name: \"{}\"", text::quoted(name)), ErrorKind::InvalidArgument);
  return {};
}

// LocalStorage::Write and S3Storage::Write check only the plain rules, so the Windows rules hold
// just where a caller runs this before storing a new archive.
Result<void> ValidateNewBackupName(std::string_view name) {
  if (auto v = ValidateBackupName(name); !v) return v;
  if (auto why = store::windowsNameProblem(name); !why.empty()) {
    return fail(fmt::format("invalid backup file name: \"{}\": {}", text::quoted(name), why),
                ErrorKind::InvalidArgument);
  }
  return {};
}

void to_json(nlohmann::ordered_json& j, const BackupMeta& v) {
  j = nlohmann::ordered_json::object();
  j["filename"] = v.Filename;
  j["size"] = v.Size;
  j["created_at"] = formatRFC3339Nano(v.CreatedAt);
  j["automatic"] = IsAutoBackupName(v.Filename);
}

void from_json(const nlohmann::ordered_json& j, BackupMeta& v) {
  // Starting from a fresh record gives absent keys their defaults instead of leftovers from the
  // caller's object.
  v = BackupMeta{};
  if (auto it = j.find("filename"); it != j.end()) it->get_to(v.Filename);
  if (auto it = j.find("size"); it != j.end()) v.Size = json::readValue<decltype(v.Size)>(*it);
  if (auto it = j.find("created_at"); it != j.end()) {
    auto t = parseRFC3339(it->get<std::string>());
    // A bad date is thrown as a JSON type error, so it reaches the caller the same way as a field
    // of the wrong type.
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
    // remove reports a missing file by returning false with no error; that is turned into an error
    // so the caller learns that nothing was deleted.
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
    // The length test keeps name.size() - 4 from wrapping around. The match is case-sensitive:
    // "a.zip" is listed, "a.ZIP" is not.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zip") != 0) continue;
    platform::FileInfo st;
    if (platform::followInfo(it->path(), st) != 0) continue;  // unreadable information: skipped
    if (st.isDirectory) continue;
    BackupMeta m;
    m.Filename = name;
    m.Size = static_cast<int64_t>(st.size);
    // The modification time serves as the creation time, so touching an archive changes its listed
    // date.
    m.CreatedAt = SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(
        std::chrono::seconds(st.modified.tv_sec) + std::chrono::nanoseconds(st.modified.tv_nsec)));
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
      // The two failures are told apart by the opening words of writeFileAtomic's message, so a
      // change of that wording has to be matched here.
      return failWrap("failed to open backup file for writing: ", r.error());
    }
    return failWrap("failed to write backup data: ", r.error());
  }
  return {};
}

}  // namespace velkor::backup
