/*
 * Spreads the folders of the source tree over four threads that share one queue. linkTree makes
 * the top folder and queues it; linkDir handles one folder, making its subfolders empty and
 * queueing them for whichever thread is free. Entries are reached by name from open folder
 * descriptors, and the full paths serve only for error texts. The first error stops the handing
 * out of folders, and what was made at the target by then stays.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linktree.h"

namespace velkor::platform {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::unexpected<Error> sysFail(const std::string& what, const std::filesystem::path& where, int err) {
  return fail(systemError(what + " " + where.string(), err));
}

// A copy of the regular file `name` of `src` in `dst`, for where linking is impossible.
Result<void> copyAt(int src, int dst, const char* name, mode_t mode, const std::filesystem::path& shown) {
  Fd in(::openat(src, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) return sysFail("open", shown, errno);
  // O_EXCL turns an existing name into an error, and 0600 keeps the copy to its owner until the
  // final fchmod, which the umask does not touch.
  Fd out(::openat(dst, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return sysFail("create", shown, errno);
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysFail("read", shown, errno);
    if (n == 0) break;
    // write may take fewer bytes than asked: after 40000 of 65536, the next turn starts at offset
    // 40000 with 25536 left.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out.fd, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return sysFail("write", shown, errno);
      off += w;
    }
  }
  ::fchmod(out.fd, mode & 07777);
  return {};
}

// One folder to recreate: its descriptors (owned) and the permission bits it gets at the end.
struct Job {
  std::shared_ptr<Fd> src, dst;
  std::filesystem::path shown;
  mode_t mode = 0700;
};

// The folders still to do, shared by the workers: a tree of a few thousand
// files links several times faster when its folders are spread over
// threads, as the file system serialises work only within one folder.
class Jobs {
 public:
  void push(Job j) {
    std::lock_guard lock(mu_);
    ++pending_;
    queue_.push_back(std::move(j));
    cv_.notify_one();
  }
  // The next folder, or none once every folder is done (or one failed).
  std::optional<Job> next() {
    std::unique_lock lock(mu_);
    // pending_ counts the folders queued and those being worked on. An empty queue with pending_
    // above 0 is not the end, as a running linkDir may still push subfolders.
    cv_.wait(lock, [&] { return !queue_.empty() || pending_ == 0 || error_; });
    if (error_ || queue_.empty()) return std::nullopt;
    Job j = std::move(queue_.front());
    queue_.pop_front();
    return j;
  }
  void done(std::optional<Error> err) {
    std::lock_guard lock(mu_);
    // Subfolders are pushed before their parent is done, so the count cannot reach 0 early: a top
    // folder with two waiting subfolders has raised it to 3, and leaves 2 here.
    --pending_;
    if (err && !error_) error_ = std::move(err);
    cv_.notify_all();
  }
  std::optional<Error> error() {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  size_t pending_ = 0;
  std::optional<Error> error_;
};

Result<void> linkDir(int src, int dst, const std::filesystem::path& shown, std::atomic<uint64_t>& bytes, Jobs& jobs) {
  // closedir also closes the descriptor under it, so it gets a duplicate and src stays open for
  // its owner.
  int dupFd = ::dup(src);
  if (dupFd < 0) return sysFail("read", shown, errno);
  DIR* d = ::fdopendir(dupFd);
  if (d == nullptr) {
    int err = errno;
    ::close(dupFd);
    return sysFail("read", shown, err);
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared first, tells them
    // apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return sysFail("read", shown, errno);
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat st {};
    if (::fstatat(src, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return sysFail("stat", shown / name, errno);
    if (S_ISDIR(st.st_mode)) {
      if (::mkdirat(dst, name, 0700) != 0) return sysFail("mkdir", shown / name, errno);
      auto childSrc = std::make_shared<Fd>(::openat(src, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (childSrc->fd < 0) return sysFail("open", shown / name, errno);
      auto childDst = std::make_shared<Fd>(::openat(dst, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (childDst->fd < 0) return sysFail("open", shown / name, errno);
      jobs.push(Job{std::move(childSrc), std::move(childDst), shown / name, (st.st_mode & 07777) | S_IRWXU});
    } else if (S_ISREG(st.st_mode)) {
      bytes.fetch_add(static_cast<uint64_t>(st.st_size), std::memory_order_relaxed);
      // A link shares the inode, so a later write in place through either name shows in both.
      if (::linkat(src, name, dst, name, 0) == 0) continue;
      int err = errno;
      // These codes lead to a copy of the bytes instead; any other ends the folder with an error.
      if (err != EXDEV && err != EPERM && err != EMLINK && err != ENOTSUP && err != EOPNOTSUPP && err != EACCES) {
        return sysFail("link", shown / name, err);
      }
      if (auto r = copyAt(src, dst, name, st.st_mode, shown / name); !r) return r;
    } else if (S_ISLNK(st.st_mode)) {
      // Some file systems report size 0 for a link, and then the buffer is 256 bytes. readlinkat
      // adds no terminator, hence the resize to n.
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n = ::readlinkat(src, name, target.data(), target.size());
      if (n < 0) return sysFail("readlink", shown / name, errno);
      target.resize(static_cast<size_t>(n));
      if (::symlinkat(target.c_str(), dst, name) != 0) return sysFail("symlink", shown / name, errno);
    }
  }
  return {};
}

}  // namespace

Result<uint64_t> linkTree(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  // lstat does not follow a link, so a link to a folder is refused with ENOTDIR.
  if (::lstat(from.c_str(), &st) != 0) return sysFail("stat", from, errno);
  if (!S_ISDIR(st.st_mode)) return fail(systemError("open " + from.string(), ENOTDIR));
  Fd src(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (src.fd < 0) return sysFail("open", from, errno);
  if (::mkdir(to.c_str(), 0700) != 0) return sysFail("mkdir", to, errno);
  Fd dst(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dst.fd < 0) return sysFail("open", to, errno);
  std::atomic<uint64_t> bytes{0};
  Jobs jobs;
  jobs.push(Job{std::make_shared<Fd>(::dup(src.fd)), std::make_shared<Fd>(::dup(dst.fd)), from,
                (st.st_mode & 07777) | S_IRWXU});
  auto work = [&] {
    while (auto job = jobs.next()) {
      auto r = linkDir(job->src->fd, job->dst->fd, job->shown, bytes, jobs);
      // Read-only folders become so once filled.
      if (r) ::fchmod(job->dst->fd, job->mode);
      jobs.done(r ? std::nullopt : std::optional<Error>(r.error()));
    }
  };
  {
    // The calling thread is the fourth worker. The jthreads join at the closing brace, so the
    // error and the byte count are read after all work has ended.
    std::vector<std::jthread> workers;
    for (int i = 0; i < 3; ++i) workers.emplace_back(work);
    work();
  }
  if (auto err = jobs.error()) return std::unexpected(*err);
  return bytes.load();
}

}  // namespace velkor::platform
