/*
 * Backs the test helpers with OpenSSL digests and direct POSIX calls. Work that needs another
 * process forks a child and waits for it, so no zombie stays behind. The file size limit changes
 * state of the whole process, and its saved values live in the object until the destructor puts
 * them back.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <sys/stat.h>

#include "support/host.h"

namespace velkor::testing {

std::string hostMd5Hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(digits[d[i] >> 4]);
    out.push_back(digits[d[i] & 15]);
  }
  return out;
}

std::array<unsigned char, 32> hostSha256(const std::string& bytes) {
  std::array<unsigned char, 32> d{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return d;
}

std::string hostBase64(const unsigned char* data, size_t n) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 4 input bytes reserve 9, and
  // the resize to the returned length leaves 8.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n))));
  return out;
}

void hostRandomBytes(unsigned char* out, size_t n) { RAND_bytes(out, static_cast<int>(n)); }

bool hostMakeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool hostMakeEndlessDeviceLink(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_symlink("/dev/zero", path, ec);
  return !ec;
}

int64_t hostMtimeMillis(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

uint64_t hostLinkCount(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_nlink) : 0;
}

bool hostHasUnixModes() { return true; }

// As root, the body runs in a forked child, so its changes to memory never reach the caller and
// only the low 8 bits of its result do.
int hostAsUnprivileged(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  pid_t pid = ::fork();
  if (pid < 0) return 77;
  if (pid == 0) {
    // The group goes first: after setuid the process may no longer change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  // A child killed by a signal has no exit status and counts as 1.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status);
}

// Waiting reaps the child; until then its ID would still be taken.
int deadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

struct FileSizeLimit::Saved {
  rlimit old{};
  void (*oldHandler)(int) = nullptr;
};

FileSizeLimit::FileSizeLimit(uint64_t bytes) : saved_(std::make_unique<Saved>()) {
  getrlimit(RLIMIT_FSIZE, &saved_->old);
  // By default SIGXFSZ kills the process; ignored, an oversized write fails with EFBIG instead.
  saved_->oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim = saved_->old;
  // Only the soft limit drops, so the destructor can raise it again without privileges.
  lim.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &saved_->old);
  std::signal(SIGXFSZ, saved_->oldHandler);
}

bool FileSizeLimit::supported() { return true; }

}  // namespace velkor::testing
