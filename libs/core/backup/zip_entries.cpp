#include "backup/zip_entries.h"

#include <vector>

#include "backup/archive.h"
#include "store/archive_names.h"

namespace velkor::backup {

namespace stdfs = std::filesystem;

std::optional<stdfs::path> safeRelative(std::string_view name) {
  // The one reading of entry names that installs and restores use too.
  auto p = store::normalizeEntryName(name);
  if (!p || p->isRoot()) return std::nullopt;
  return stdfs::path(p->rel());
}

Error zipError(zip_t* za) { return Error(zip_strerror(za), ErrorKind::Parse); }

Result<zip_t*> openZipReader(const stdfs::path& path) {
  int zerr = 0;
  zip_t* za = zip_open(path.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  if (za != nullptr) return za;
  zip_error_t ze;
  zip_error_init_with_code(&ze, zerr);
  Error cause(std::string(zip_error_strerror(&ze)), ErrorKind::Parse);
  zip_error_fini(&ze);
  return failWrap("failed to open zip reader: ", cause, ErrorKind::Parse);
}

Result<ZipEntry> readZipEntry(zip_t* za, zip_uint64_t i) {
  ZipEntry e;
  e.index = i;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return fail(zipError(za));
  const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return fail(zipError(za));
  e.name = raw;
  // Names from Unix that are not UTF-8 are the file system's own bytes (as
  // unzip keeps them) unless a Unicode path field says otherwise; other
  // names may be in the old DOS code page.
  constexpr zip_uint16_t kUnicodePath = 0x7075;
  if (opsys != ZIP_OPSYS_UNIX || isValidUtf8(e.name) ||
      zip_file_extra_fields_count_by_id(za, i, kUnicodePath, ZIP_FL_CENTRAL) > 0) {
    raw = zip_get_name(za, i, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return fail(zipError(za));
    e.name = raw;
  }
  e.mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attr >> 16) : 0;
  e.isDir = (!e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\')) || (e.mode & 0170000) == 0040000;
  e.isLink = (e.mode & 0170000) == 0120000;
  e.rel = safeRelative(e.name);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, i, 0, &st) != 0) return fail(zipError(za));
  if (st.valid & ZIP_STAT_SIZE) e.size = static_cast<int64_t>(st.size);
  if (st.valid & ZIP_STAT_CRC) e.crc = st.crc;
  return e;
}

}  // namespace velkor::backup
