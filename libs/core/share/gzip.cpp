// gzip streams (RFC 1952) through zlib. Decompression never produces more
// than the caller's limit, so a small stream that inflates to gigabytes costs
// no more memory than the limit.
#include <zlib.h>

#include <cstring>

#include "share/share_internal.h"

namespace velkor::share::detail {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper only

std::string zlibMessage(const z_stream& zs, int code, const char* fallback) {
  if (zs.msg != nullptr) return zs.msg;
  if (code == Z_MEM_ERROR) return "out of memory";
  return fallback;
}

}  // namespace

Result<std::string> gzipCompress(std::string_view data) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("gzip: cannot initialise compressor");
  }
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  std::string msg = zlibMessage(zs, rc, "compression failed");
  size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail("gzip: " + msg);
  out.resize(written);
  return out;
}

Result<std::string> gzipDecompress(std::string_view data, size_t limit, bool* headerError) {
  if (headerError != nullptr) *headerError = false;
  auto headerFail = [&](std::string msg) {
    if (headerError != nullptr) *headerError = true;
    return fail(std::move(msg), ErrorKind::Parse);
  };
  if (data.empty()) return headerFail("empty gzip stream");

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) return fail("gzip: cannot initialise decompressor");
  struct Guard {
    z_stream* zs;
    ~Guard() { inflateEnd(zs); }
  } guard{&zs};

  std::string out(limit, '\0');
  size_t produced = 0;
  const auto* in = reinterpret_cast<const Bytef*>(data.data());
  size_t inLeft = data.size();
  bool firstMember = true;

  // Several members may follow one another (as `cat a.gz b.gz` makes them);
  // each one starts with its own header.
  while (produced < limit) {
    gz_header head;
    std::memset(&head, 0, sizeof head);
    inflateGetHeader(&zs, &head);
    int rc = Z_OK;
    while (produced < limit) {
      zs.next_in = const_cast<Bytef*>(in);
      zs.avail_in = static_cast<uInt>(inLeft);
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      zs.avail_out = static_cast<uInt>(limit - produced);
      rc = inflate(&zs, Z_NO_FLUSH);
      produced = limit - zs.avail_out;
      in = zs.next_in;
      inLeft = zs.avail_in;
      if (rc == Z_STREAM_END) break;
      if (rc == Z_OK) continue;
      if (produced >= limit) break;  // the cut-off point: nothing after it is read
      bool inHeader = head.done != 1;  // zlib sets -1 when the magic bytes are wrong
      if (rc == Z_BUF_ERROR) {
        // No progress possible: the input ended inside the stream.
        if (inHeader && firstMember) return headerFail("unexpected end of gzip header");
        return fail("unexpected end of compressed data", ErrorKind::Parse);
      }
      std::string msg = zlibMessage(zs, rc, "corrupt compressed data");
      if (inHeader && firstMember) return headerFail(msg);
      return fail(msg, ErrorKind::Parse);
    }
    if (rc != Z_STREAM_END || inLeft == 0) break;
    if (inflateReset(&zs) != Z_OK) return fail("gzip: cannot reset decompressor");
    firstMember = false;
  }
  out.resize(produced);
  return out;
}

}  // namespace velkor::share::detail
