/*
 * Builds a zip archive of a folder tree in one string. zipFolder walks the tree into a list of
 * entries and slices the files into chunks, which worker threads claim through a shared counter
 * and compress, each with its own Deflater. Meanwhile the calling thread goes through the entries
 * in order, waits for a file's chunks, merges their CRCs and appends header and data. The central
 * directory comes last, from the offsets, sizes and CRCs noted on the way. The entry and chunk
 * lists are complete before the workers start and must not grow afterwards, because the threads
 * hold references into them.
 */
#include "backup/archive.h"
#include "platform/files.h"
#include "platform/io.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/text.h"

namespace velkor::backup {

namespace stdfs = std::filesystem;

namespace {

// Also the least chunk size zipFolder accepts, so a chunk that is not its file's first has a full
// window of file data before it.
constexpr size_t kWindow = 32768;  // deflate's dictionary size

struct Entry {
  std::string name;  // relative, "/"-separated, folders end in "/"
  stdfs::path path;
  bool dir = false;
  uint32_t mode = 0;  // Unix type and permission bits
  struct timespec mtime {};
  uint64_t size = 0;
  // This file's range in the chunk list; both stay 0 for folders, which have no data.
  size_t firstChunk = 0;
  size_t chunks = 0;
};

// One piece of a file and its compressed result. The thread that claimed it fills in out and crc;
// err and done are set under zipFolder's mutex, and the assembling thread uses the results only
// after it has seen done or joined the workers.
struct Chunk {
  size_t entry = 0;
  uint64_t offset = 0;
  uint64_t len = 0;
  std::string out;
  uLong crc = 0;
  bool done = false;
  std::optional<Error> err;
};

Result<platform::FileInfo> lstatPath(const stdfs::path& p) {
  platform::FileInfo st;
  if (int err = platform::linkInfo(p, st); err != 0) return fail(systemError("lstat " + p.string(), err));
  return st;
}

// Recursive walk in the order of the names' bytes, like a sorted directory walk.
Result<void> walk(const stdfs::path& dir, const std::string& rel, std::vector<Entry>& out) {
  std::vector<std::string> names;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return fail(systemError("open " + dir.string(), ec));
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return fail(systemError("readdir " + dir.string(), ec));
  // Sorting happens per folder on bare names, so a folder "a" with "x" in it and a file "a.txt"
  // come out as "a/", "a/x", "a.txt". Sorting whole paths would put "a.txt" first, since "." sorts
  // before "/".
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    stdfs::path p = dir / n;
    auto st = lstatPath(p);
    if (!st) return std::unexpected(st.error());
    platform::FileInfo s = *st;
    if (s.isLink) {
      // A link to a file is stored as that file's contents; links to
      // anything else are left out (the walk does not follow them).
      if (platform::followInfo(p, s) != 0 || !s.isRegular) continue;
    }
    // For a link, s now describes the target, so mode, time and size are the target's while path
    // and name stay the link's.
    Entry e;
    e.path = p;
    e.mode = (s.isDirectory ? 0040000u : 0100000u) | s.mode;
    e.mtime = s.modified;
    if (s.isDirectory) {
      e.dir = true;
      e.name = rel + n + "/";
      // Copied before the move below empties e. The folder's own entry goes ahead of its contents.
      std::string sub = e.name;
      out.push_back(std::move(e));
      if (auto r = walk(p, sub, out); !r) return r;
    } else if (s.isRegular) {
      e.name = rel + n;
      e.size = s.size;
      out.push_back(std::move(e));
    }
    // Sockets, pipes and devices are not SavedVariables: skipped.
  }
  return {};
}

// Fills buf with exactly n bytes from offset off, going on after short reads and interrupted
// calls. Reaching the end early is an error: the size was taken during the walk, and the header
// must match the data.
Result<void> preadAll(int fd, char* buf, size_t n, uint64_t off, const stdfs::path& p) {
  while (n > 0) {
    std::ptrdiff_t r = platform::readAt(fd, buf, n, off);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("read " + p.string(), errno));
    }
    if (r == 0) return fail("read " + text::quoted(p) + ": file changed while it was read", ErrorKind::Io);
    buf += r;
    n -= static_cast<size_t>(r);
    off += static_cast<uint64_t>(r);
  }
  return {};
}

// A zlib stream reused from chunk to chunk, so its memory is allocated once per thread. It holds
// the state of the chunk in hand and must not be shared between threads. A failed setup is
// remembered in ok_ and reported by run.
class Deflater {
 public:
  explicit Deflater(int level) {
    // Negative window bits give raw deflate without the zlib header and checksum, as zip entries
    // need; 15 is the 32 KiB window that kWindow matches.
    ok_ = deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&zs_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates one chunk of a file: with the 32 KiB before it as dictionary, and
  // ending in a sync flush unless it is the file's last chunk.
  Result<void> run(const Entry& e, Chunk& c, bool last, std::string& in) {
    if (!ok_) return fail("failed to initialise deflate", ErrorKind::Other);
    // With 1 MiB chunks the second one has offset 1048576, so reading starts at 1015808 and the
    // first 32768 bytes are dictionary. A file's first chunk has none. The dictionary is not
    // output: a reader has just unpacked those same bytes when it reaches this chunk.
    uint64_t dictStart = c.offset >= kWindow ? c.offset - kWindow : 0;
    size_t dictLen = static_cast<size_t>(c.offset - dictStart);
    in.resize(dictLen + c.len);
    if (!in.empty()) {
      int fd = platform::openForReading(e.path, false);
      if (fd < 0) return fail(systemError("open " + e.path.string(), errno));
      auto r = preadAll(fd, in.data(), in.size(), dictStart, e.path);
      ::close(fd);
      if (!r) return r;
    }
    const auto* data = reinterpret_cast<const Bytef*>(in.data());
    c.crc = crc32(0L, Z_NULL, 0);
    c.crc = crc32_z(c.crc, data + dictLen, c.len);
    // Drops the previous chunk's history but keeps the settings; it has to come before the
    // dictionary, which it would otherwise discard.
    if (deflateReset(&zs_) != Z_OK) return fail("deflate reset failed");
    if (dictLen > 0 && deflateSetDictionary(&zs_, data, static_cast<uInt>(dictLen)) != Z_OK) {
      return fail("deflate dictionary failed");
    }
    // An estimate that normally fits the result in one call; the loop below doubles the buffer if
    // it does not.
    c.out.resize(deflateBound(&zs_, static_cast<uLong>(c.len)) + 64);
    zs_.next_in = const_cast<Bytef*>(data + dictLen);
    zs_.avail_in = static_cast<uInt>(c.len);
    zs_.next_out = reinterpret_cast<Bytef*>(c.out.data());
    zs_.avail_out = static_cast<uInt>(c.out.size());
    // A sync flush ends on a byte boundary without marking the stream's end, so the next chunk's
    // output can be appended directly. Only the last chunk may carry the end mark, or readers
    // would stop early.
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      int rc = deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) return fail("deflate failed");
      // A sync flush is complete only when output space is left over; a full buffer may mean more
      // is pending. If it was exactly full, the next call returns Z_BUF_ERROR with room to spare,
      // which is why only Z_STREAM_ERROR counts as failure.
      if (last ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out > 0)) break;
      if (zs_.avail_out == 0) {
        size_t used = c.out.size();
        c.out.resize(used * 2);
        zs_.next_out = reinterpret_cast<Bytef*>(c.out.data() + used);
        zs_.avail_out = static_cast<uInt>(c.out.size() - used);
      }
    }
    c.out.resize(c.out.size() - zs_.avail_out);
    c.out.shrink_to_fit();
    return {};
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

// Writes the low 16 bits, low byte first, as zip requires; 0x04034b50 through put32 becomes the
// bytes 50 4b 03 04.
void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// Packs local time into the two 16-bit DOS fields, in steps of two seconds. 2027-01-04 20:45:12
// gives time 20<<11 | 45<<5 | 6 = 42406 and date 47<<9 | 1<<5 | 4 = 24100. Years before 1980
// cannot be expressed and become its first day.
void dosTime(const struct timespec& ts, uint32_t& time, uint32_t& date) {
  std::time_t t = ts.tv_sec;
  std::tm tm{};
  long offset = 0;
  platform::localTime(t, tm, offset);
  if (tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

struct Written {
  uint32_t crc = 0;
  uint64_t compSize = 0;
  uint64_t offset = 0;
};

constexpr uint16_t kMadeBy = (3 << 8) | 20;  // Unix, zip 2.0
constexpr uint16_t kNeeded = 20;

// The UTF-8 flag only for names that are UTF-8: readers refuse an archive
// whose flagged names are not, and Linux file names may hold any bytes.
uint16_t flagsFor(const std::string& name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x80; });
  return !ascii && isValidUtf8(name) ? 0x800 : 0;
}

// Extended timestamp: the modification time in seconds since the epoch.
void putTimeExtra(std::string& s, const struct timespec& ts) {
  put16(s, 0x5455);
  // Five bytes follow: the flag byte saying that a modification time is present, and the time
  // itself. With the four bytes of id and length this makes the 9 that both headers give as extra
  // field length.
  put16(s, 5);
  s.push_back(1);
  put32(s, static_cast<uint32_t>(ts.tv_sec));
}

// Needs the final CRC and compressed size in w, as no data descriptor follows the data. Folders
// pass the zeros of a fresh Written and use method 0, stored.
void putLocalHeader(std::string& s, const Entry& e, const Written& w) {
  uint32_t t, d;
  dosTime(e.mtime, t, d);
  put32(s, 0x04034b50);
  put16(s, kNeeded);
  put16(s, flagsFor(e.name));
  put16(s, e.dir ? 0 : 8);
  put16(s, t);
  put16(s, d);
  put32(s, w.crc);
  put32(s, static_cast<uint32_t>(w.compSize));
  put32(s, static_cast<uint32_t>(e.size));
  put16(s, static_cast<uint32_t>(e.name.size()));
  put16(s, 9);
  s += e.name;
  putTimeExtra(s, e.mtime);
}

void putCentralHeader(std::string& s, const Entry& e, const Written& w) {
  uint32_t t, d;
  dosTime(e.mtime, t, d);
  put32(s, 0x02014b50);
  put16(s, kMadeBy);
  put16(s, kNeeded);
  put16(s, flagsFor(e.name));
  put16(s, e.dir ? 0 : 8);
  put16(s, t);
  put16(s, d);
  put32(s, w.crc);
  put32(s, static_cast<uint32_t>(w.compSize));
  put32(s, static_cast<uint32_t>(e.size));
  put16(s, static_cast<uint32_t>(e.name.size()));
  put16(s, 9);
  put16(s, 0);  // comment
  put16(s, 0);  // disk
  put16(s, 0);  // internal attributes
  // The Unix mode sits in the upper half, which readers honour because kMadeBy names Unix. A
  // folder with mode 040755 gives 0x41ED0010.
  uint32_t ext = static_cast<uint32_t>(e.mode & 0xffff) << 16;
  if (e.dir) ext |= 0x10;                 // MS-DOS folder
  if ((e.mode & 0200) == 0) ext |= 0x01;  // MS-DOS read-only
  put32(s, ext);
  put32(s, static_cast<uint32_t>(w.offset));
  s += e.name;
  putTimeExtra(s, e.mtime);
}

}  // namespace

// Decodes each sequence and checks the resulting code point. C3 A9 gives 3<<6 | 0x29 = U+00E9; ED
// A0 80 gives U+D800, a surrogate, and is refused. Lead bytes C0, C1 and above F4 never start a
// valid sequence. Empty input is valid.
bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

Result<std::string> zipFolder(const stdfs::path& root, const ArchiveOptions& opts) {
  // Follows links, unlike the walk, so the root itself may be a link to a folder.
  auto rootSt = [&]() -> Result<void> {
    platform::FileInfo st;
    if (int err = platform::followInfo(root, st); err != 0) return fail(systemError("lstat " + root.string(), err));
    if (!st.isDirectory) return fail("readdir " + text::quoted(root) + ": not a directory", ErrorKind::Io);
    return {};
  }();
  if (!rootSt) return std::unexpected(rootSt.error());

  std::vector<Entry> entries;
  if (auto r = walk(root, "", entries); !r) return std::unexpected(r.error());

  const size_t chunkSize = std::max<size_t>(opts.chunkSize, kWindow);
  std::vector<Chunk> chunks;
  uint64_t largest = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (e.dir) continue;
    e.firstChunk = chunks.size();
    uint64_t off = 0;
    // Runs at least once, so an empty file still gets one chunk and with it a valid, empty deflate
    // stream. A 2.5 MiB file in 1 MiB chunks gets three, the last of 0.5 MiB.
    do {
      Chunk c;
      c.entry = i;
      c.offset = off;
      c.len = std::min<uint64_t>(chunkSize, e.size - off);
      off += c.len;
      chunks.push_back(std::move(c));
    } while (off < e.size);
    e.chunks = chunks.size() - e.firstChunk;
    largest = std::max(largest, e.size);
  }
  // Plain zip headers hold 32-bit sizes and offsets and 16-bit counts.
  if (entries.size() >= 0xffff || largest >= 0xffffffffULL) {
    return fail("folder too large for a backup archive", ErrorKind::Unsupported);
  }

  unsigned threads = opts.threads;
  // hardware_concurrency may return 0, which the clamp turns into 1.
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(chunks.size(), 1)));

  std::mutex mu;
  std::condition_variable cv;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  // Compresses one chunk and publishes the result. Setting done under the mutex keeps a waiter
  // from missing the wake-up; done is set on failure too, so callers must also look at err.
  auto work = [&](size_t idx, Deflater& z, std::string& in) {
    Chunk& c = chunks[idx];
    const Entry& e = entries[c.entry];
    bool last = idx + 1 == e.firstChunk + e.chunks;
    auto r = z.run(e, c, last, in);
    std::lock_guard lk(mu);
    if (!r) {
      c.err = r.error();
      stop = true;
    }
    c.done = true;
    cv.notify_all();
  };
  // Declared after everything the workers use, so an early return destroys it, and thereby joins
  // the threads, before those objects go.
  std::vector<std::jthread> pool;
  if (threads > 1) {
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        Deflater z(opts.level);
        std::string in;
        for (size_t idx; !stop && (idx = next.fetch_add(1)) < chunks.size();) work(idx, z, in);
      });
    }
  }
  Deflater mainZ(opts.level);
  std::string mainIn;
  // Waits for a chunk; without workers the chunk is compressed right here.
  auto await = [&](size_t idx) -> Chunk& {
    if (threads <= 1) {
      work(idx, mainZ, mainIn);
    } else {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return chunks[idx].done || stop.load(); });
      if (!chunks[idx].done) {
        // Another chunk failed and the workers stopped; wait for the ones running.
        lk.unlock();
        pool.clear();
      }
    }
    return chunks[idx];
  };
  auto firstError = [&]() -> Error {
    // Joining first means no worker is still writing an err while the list is read.
    pool.clear();
    for (auto& c : chunks) {
      if (c.err) return *c.err;
    }
    return Error("failed to compress a file");
  };

  std::string out;
  std::vector<Written> written(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    Written& w = written[i];
    // Taken before the header is appended, because the central directory must point at the local
    // header.
    w.offset = out.size();
    if (e.dir) {
      putLocalHeader(out, e, w);
      continue;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t k = e.firstChunk; k < e.firstChunk + e.chunks; ++k) {
      // The file's chunks must be finished before its header is written, as the header holds their
      // total size and joint CRC.
      Chunk& c = await(k);
      if (!c.done || c.err) return fail(firstError());
      crc = crc32_combine(crc, c.crc, static_cast<z_off_t>(c.len));
      w.compSize += c.out.size();
    }
    w.crc = static_cast<uint32_t>(crc);
    if (opts.onFile) opts.onFile(e.name);
    putLocalHeader(out, e, w);
    for (size_t k = e.firstChunk; k < e.firstChunk + e.chunks; ++k) {
      out += chunks[k].out;
      // Swapping frees the memory at once, where clear() would keep the capacity until the end.
      std::string().swap(chunks[k].out);
    }
    if (out.size() >= 0xffffffffULL) return fail("folder too large for a backup archive", ErrorKind::Unsupported);
  }
  pool.clear();

  uint64_t cdStart = out.size();
  for (size_t i = 0; i < entries.size(); ++i) putCentralHeader(out, entries[i], written[i]);
  uint64_t cdSize = out.size() - cdStart;
  // Checked again because the central directory itself adds to the size.
  if (out.size() >= 0xffffffffULL) return fail("folder too large for a backup archive", ErrorKind::Unsupported);
  // End record: disk numbers, entry count twice (this disk and total), directory size and offset,
  // no comment. An empty folder yields just these 22 bytes.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(cdSize));
  put32(out, static_cast<uint32_t>(cdStart));
  put16(out, 0);
  return out;
}

}  // namespace velkor::backup
