// Reading one file out of a .tar.gz: zlib for the gzip layer, then the tar
// blocks (512-byte headers in the ustar/GNU layout, data padded to 512).
#include "updater/tarball.h"

#include <zlib.h>

#include <cstring>
#include <fmt/format.h>

namespace velkor::updater {
namespace {

// Unpacking and searching are separate passes: FileFromTarball has gunzip inflate the whole
// archive into memory, then walks it header by header, using field for text and octal for sizes.
// The limit therefore covers the entire unpacked archive, not just the wanted file. Damage met on
// the way ends the search with a Parse error, while a readable archive without the file gives
// NotFound.
constexpr size_t kBlock = 512;

Error damaged(std::string_view why) {
  return Error(fmt::format("update archive is damaged: {}", why), ErrorKind::Parse);
}

// The whole gzip stream, at most `limit` bytes of it.
Result<std::string> gunzip(std::string_view data, size_t limit) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // 15 is zlib's largest window; adding 16 makes it accept only a gzip wrapper.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return fail(damaged("cannot start gzip"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int rc = Z_OK;
  char buf[64 * 1024];
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Truncated input ends here too: with no input left, inflate returns Z_BUF_ERROR, so the loop
    // cannot spin.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string msg = zs.msg != nullptr ? zs.msg : (rc == Z_BUF_ERROR ? "unexpected end of data" : "bad data");
      inflateEnd(&zs);
      return fail(damaged("gzip: " + msg));
    }
    out.append(buf, sizeof buf - zs.avail_out);
    // Checked after each chunk, so memory use passes the limit by at most one buffer.
    if (out.size() > limit) {
      inflateEnd(&zs);
      return fail(damaged("larger than " + std::to_string(limit) + " bytes unpacked"));
    }
  }
  inflateEnd(&zs);
  return out;
}

// A NUL-terminated (or full-width) text field of a header.
std::string_view field(std::string_view header, size_t offset, size_t width) {
  std::string_view f = header.substr(offset, width);
  return f.substr(0, std::min(f.find('\0'), f.size()));
}

// An octal number field (leading spaces, then digits up to a space or NUL).
bool octal(std::string_view f, size_t& value) {
  value = 0;
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  bool any = false;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    // Refuses a value whose next multiplication by 8 would overflow.
    if (value > (SIZE_MAX >> 3)) return false;
    value = value * 8 + static_cast<size_t>(f[i] - '0');
    any = true;
  }
  // A blank field fails. "00000001750" and a NUL gives 1000.
  return any && (i == f.size() || f[i] == ' ' || f[i] == '\0');
}

}  // namespace

bool IsTarball(std::string_view filename) { return filename.ends_with(".tar.gz") || filename.ends_with(".tgz"); }

Result<std::string> FileFromTarball(std::string_view archive, std::string_view name, size_t limit) {
  auto unpacked = gunzip(archive, limit);
  if (!unpacked) return std::unexpected(std::move(unpacked.error()));
  std::string_view tar = *unpacked;
  size_t pos = 0;
  while (pos + kBlock <= tar.size()) {
    std::string_view header = tar.substr(pos, kBlock);
    if (header.find_first_not_of('\0') == std::string_view::npos) break;  // end of archive
    size_t size = 0;
    if (!octal(header.substr(124, 12), size)) return fail(damaged("bad size field"));
    std::string path(field(header, 0, 100));
    // Five characters match both the POSIX and the GNU magic.
    if (field(header, 257, 5) == "ustar") {
      std::string_view prefix = field(header, 345, 155);
      if (!prefix.empty()) path = std::string(prefix) + "/" + path;
    }
    const char type = header[156];
    const size_t dataStart = pos + kBlock;
    // The loop condition keeps dataStart within the archive, so this subtraction cannot wrap,
    // whereas adding size to dataStart could.
    if (size > tar.size() - dataStart) return fail(damaged("an entry runs past the end"));
    std::string_view base = path;
    if (size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    // The first regular file with this base name wins, in whatever folder.
    if ((type == '0' || type == '\0') && base == name) return std::string(tar.substr(dataStart, size));
    // Skips the padding too: 1000 bytes of data advance 1024.
    pos = dataStart + (size + kBlock - 1) / kBlock * kBlock;
  }
  return fail(Error(fmt::format("update archive holds no {} program", name), ErrorKind::NotFound));
}

}  // namespace velkor::updater
