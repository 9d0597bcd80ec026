/*
 * Reads zip archives through libzip: it opens them from memory or from a file, turns their
 * directory into ArchiveEntry records and copies single entries to a file descriptor. The records
 * from entries() feed both checkArchiveSize, which weighs the declared sizes against the limits
 * and the free space, and copyTo. Because copyTo refuses data beyond an entry's declared size, the
 * sizes checked beforehand also bound what gets written. The limits and the free-space query can
 * be replaced for tests through one shared object guarded by a mutex.
 */
#include "store/zip_archive.h"

#include <zip.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "backup/archive.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/io.h"

namespace velkor::store {

namespace {

// The Unix values apply to the mode in the upper 16 bits of an entry's external attributes, the
// MS-DOS ones to the low byte.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixSymlink = 0120000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint8_t kMsDosReadOnly = 0x01;
constexpr uint8_t kMsDosDirectory = 0x10;
// What a file costs beyond its bytes (its last block, its folder entry).
constexpr uint64_t kPerEntryOverhead = 4096;

// An unset member means normal behaviour: default ArchiveLimits and the platform's own free-space
// query.
struct Hooks {
  std::mutex mu;
  std::optional<ArchiveLimits> limits;
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeSpace;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}

std::optional<uint64_t> freeSpaceAt(const std::filesystem::path& where) {
  {
    auto& h = hooks();
    std::lock_guard lk(h.mu);
    // A replaced query runs while the mutex is held, so it must not call archiveLimits() or the
    // setters here, which lock the same non-recursive mutex. The platform query below runs after
    // the lock is released.
    if (h.freeSpace) return h.freeSpace(where);
  }
  uint64_t bytes = 0;
  if (!platform::freeSpace(where, bytes)) return std::nullopt;
  return bytes;
}

Error openError(zip_error_t* err) {
  // The text belongs to `err`, so it is copied into a string before `zip_error_fini` releases it.
  // Callers must not use `err` afterwards.
  std::string msg = zip_error_strerror(err);
  zip_error_fini(err);
  return Error(msg, ErrorKind::Parse);
}

}  // namespace

ArchiveLimits archiveLimits() {
  auto& h = hooks();
  std::lock_guard lk(h.mu);
  return h.limits.value_or(ArchiveLimits{});
}

void setArchiveLimitsForTesting(std::optional<ArchiveLimits> limits) {
  auto& h = hooks();
  std::lock_guard lk(h.mu);
  h.limits = limits;
}

void setFreeSpaceForTesting(std::function<std::optional<uint64_t>(const std::filesystem::path&)> query) {
  auto& h = hooks();
  std::lock_guard lk(h.mu);
  h.freeSpace = std::move(query);
}

// Values below 1024 are shown exactly; larger ones are divided until they drop below 1024, so 1536
// gives "1.5 KB". TB is the last unit, and bigger values just grow in it.
std::string formatBytes(uint64_t n) {
  constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
  if (n < 1024) return fmt::format("{} bytes", n);
  double v = static_cast<double>(n) / 1024;
  size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  return fmt::format("{:.1f} {}", v, units[u]);
}

ZipArchive::~ZipArchive() {
  // `zip_discard` closes the archive without writing anything back. A moved-from object holds null
  // and is skipped.
  if (z_ != nullptr) zip_discard(z_);
}

// Emptying the source leaves one owner for the handle; otherwise both destructors would discard
// it.
ZipArchive::ZipArchive(ZipArchive&& o) noexcept : z_(std::exchange(o.z_, nullptr)) {}

Result<ZipArchive> ZipArchive::fromBytes(std::string_view bytes) {
  // libzip takes zero bytes for a new, empty archive; as a download it is none.
  if (bytes.empty()) return fail("Not a zip archive", ErrorKind::Parse);
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer, and it makes no copy either: `bytes` must stay
  // valid for as long as the returned ZipArchive is used.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) return fail(openError(&err));
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (z == nullptr) {
    // A failed open does not take over the source, so it is freed here. After a successful open it
    // belongs to the archive.
    zip_source_free(src);
    return fail(openError(&err));
  }
  zip_error_fini(&err);
  return ZipArchive(z);
}

Result<ZipArchive> ZipArchive::fromFile(const std::filesystem::path& file, bool checkConsistency) {
  std::error_code ec;
  // Refuses an empty file, as fromBytes does empty input. If the size can't be read, `zip_open`
  // goes on to report the reason.
  if (std::filesystem::file_size(file, ec) == 0 && !ec) return fail("Not a zip archive", ErrorKind::Parse);
  int zerr = 0;
  zip_t* z = zip_open(file.string().c_str(), ZIP_RDONLY | (checkConsistency ? ZIP_CHECKCONS : 0), &zerr);
  if (z == nullptr) {
    zip_error_t err;
    zip_error_init_with_code(&err, zerr);
    return fail(openError(&err));
  }
  return ZipArchive(z);
}

Result<std::vector<ArchiveEntry>> ZipArchive::entries(NameReading reading) const {
  zip_int64_t n = zip_get_num_entries(z_, 0);
  if (n < 0) return fail(zip_strerror(z_), ErrorKind::Parse);
  std::vector<ArchiveEntry> out;
  // The count comes from the archive's directory: reserve no more than a
  // sane number up front.
  out.reserve(static_cast<size_t>(std::min<zip_int64_t>(n, 4096)));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    ArchiveEntry e;
    e.index = i;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z_, i, 0, &opsys, &attr) != 0) return fail(zip_strerror(z_), ErrorKind::Parse);
    const char* raw = nullptr;
    if (reading == NameReading::UnixBytes) {
      raw = zip_get_name(z_, i, ZIP_FL_ENC_RAW);
      if (raw == nullptr) return fail(zip_strerror(z_), ErrorKind::Parse);
      constexpr zip_uint16_t kUnicodePath = 0x7075;
      // The raw bytes are kept only for a Unix entry whose name is not valid UTF-8 and that has no
      // Unicode path field. In the other cases libzip guesses the encoding and returns the name as
      // UTF-8.
      if (opsys != ZIP_OPSYS_UNIX || backup::isValidUtf8(raw) ||
          zip_file_extra_fields_count_by_id(z_, i, kUnicodePath, ZIP_FL_CENTRAL) > 0) {
        raw = zip_get_name(z_, i, ZIP_FL_ENC_GUESS);
      }
    } else {
      raw = zip_get_name(z_, i, 0);
    }
    if (raw == nullptr) return fail(zip_strerror(z_), ErrorKind::Parse);
    e.name = raw;
    e.path = normalizeEntryName(e.name);
    // The name gives the first answer; the attributes below can only turn `isDir` on, never off.
    e.isDir = e.path && e.path->isDir;
    if (opsys == ZIP_OPSYS_UNIX) {
      // For example, attributes 0x41ED0000 give mode 040755: the type bits mark a directory and
      // `unixMode` becomes 0755.
      uint32_t mode = attr >> 16;
      if ((mode & kUnixTypeMask) == kUnixSymlink) e.isLink = true;
      if ((mode & kUnixTypeMask) == kUnixDirectory) e.isDir = true;
      e.unixMode = mode & 0777;
    } else {
      e.readOnly = (attr & kMsDosReadOnly) != 0;
      // The directory bit counts only when the entry says it was made on DOS, while the read-only
      // bit is taken from any system other than Unix.
      if ((attr & kMsDosDirectory) != 0 && opsys == ZIP_OPSYS_DOS) e.isDir = true;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, i, 0, &st) != 0) return fail(zip_strerror(z_), ErrorKind::Parse);
    if ((st.valid & ZIP_STAT_SIZE) != 0) e.size = st.size;
    out.push_back(std::move(e));
  }
  return out;
}

// Writes at the descriptor's current position and leaves it open for the caller. After an error,
// what was written so far stays in the file.
Result<void> ZipArchive::copyTo(const ArchiveEntry& e, int fd, const std::string& shown) const {
  zip_file_t* f = zip_fopen_index(z_, e.index, 0);
  if (f == nullptr) return fail(fmt::format("open {}: {}", text::quoted(e.name), zip_strerror(z_)), ErrorKind::Parse);
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> guard(f, zip_fclose);
  char buf[65536];
  uint64_t written = 0;
  for (;;) {
    // One byte more than the entry declares is enough to tell it lies.
    uint64_t remaining = e.size - written;
    // For an entry of 10 bytes the first read asks for 11. If 10 arrive, the next read asks for 1
    // and gets 0, which ends the loop. `written` never exceeds `e.size` when the loop repeats, so
    // the subtraction above can't wrap.
    uint64_t want = remaining >= sizeof buf ? sizeof buf : remaining + 1;
    zip_int64_t got = zip_fread(f, buf, want);
    if (got < 0) return fail(fmt::format("read {}: {}", text::quoted(e.name), zip_file_strerror(f)), ErrorKind::Parse);
    if (got == 0) break;
    written += static_cast<uint64_t>(got);
    // Tested before the block is written, so a block that goes past the declared size never
    // reaches `fd`.
    if (written > e.size) {
      return fail(fmt::format("archive entry {} holds more data than the {} it declares", text::quoted(e.name), formatBytes(e.size)),
                  ErrorKind::Parse);
    }
    const char* p = buf;
    size_t left = static_cast<size_t>(got);
    while (left > 0) {
      // `write` may take only part of the block, so the loop advances by what was taken; a call
      // interrupted by a signal is simply repeated.
      ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(systemError("write " + shown, errno));
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  return {};
}

Result<void> checkArchiveSize(const std::vector<ArchiveEntry>& entries, const std::filesystem::path& where,
                              const std::filesystem::path& shownFolder) {
  // One copy of the limits serves the whole check, so a change made meanwhile can't mix two sets.
  const ArchiveLimits lim = archiveLimits();
  if (entries.size() > lim.maxEntries) {
    return fail(fmt::format("archive has too many entries: {} (at most {} are allowed)", entries.size(),
                            lim.maxEntries),
                ErrorKind::InvalidArgument);
  }
  uint64_t total = 0;
  for (const auto& e : entries) {
    // Directories add no bytes to the total, but they count towards the entry limit and the
    // overhead below.
    if (e.isDir) continue;
    // Declared sizes are the archive's word and may be absurd: compared
    // before they are added, so the sum cannot overflow.
    if (e.size > lim.maxUnpackedBytes || total + e.size > lim.maxUnpackedBytes) {
      return fail(fmt::format("archive is too large: it unpacks to more than {} (entry {} declares {})",
                              formatBytes(lim.maxUnpackedBytes), text::quoted(e.name), formatBytes(e.size)),
                  ErrorKind::InvalidArgument);
    }
    total += e.size;
  }
  // Ten entries of 1,000,000 bytes together need 1,000,000 + 10 * 4096 = 1,040,960 bytes.
  uint64_t need = total + kPerEntryOverhead * entries.size();
  // When the free space can't be found out, this check is skipped and the archive passes. A need
  // exactly equal to the free space passes too.
  if (auto free = freeSpaceAt(where); free && need > *free) {
    return fail(fmt::format("not enough free space for {}: the archive unpacks to {}, {} are free",
                            text::quoted(shownFolder), formatBytes(total), formatBytes(*free)),
                ErrorKind::Io);
  }
  return {};
}

}  // namespace velkor::store
