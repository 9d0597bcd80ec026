// A stand-in for libFuzzer where the compiler has none: feeds every corpus
// file to LLVMFuzzerTestOneInput, then mutated corpus entries and random
// bytes until the time or run budget is spent. It takes the libFuzzer options
// it needs (-max_total_time=S, -runs=N, -seed=N) so that scripts call both
// the same way. A crash is reported by the sanitizers; the input that was
// running is left in ./crash-input.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string* current = nullptr;

// Leaves the input that was running in ./crash-input (signal-safe calls only).
void saveCurrentInput() {
  if (current == nullptr) return;
  int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < current->size()) {
    ssize_t n = ::write(fd, current->data() + done, current->size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void onFatalSignal(int sig) {
  saveCurrentInput();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void run(const std::string& input) {
  current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  current = nullptr;
}

std::string mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  static const std::string tokens[] = {"%",     "%25",     "%2C",   "+",      ",",        "&",     "=",  "#",
                                       "?",     "/",       "\"",    "\r\n",   "\n",       "data=", "ids=", "v=1",
                                       "velkor:", "install/", "import?", "https://", "/a/", "/l#", "\xef\xbb\xbf", ";"};
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    switch (rng() % 6) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // insert random bytes
        s.insert(pick(s.size() + 1), std::string(1 + rng() % 8, static_cast<char>(rng())));
        break;
      case 2:  // erase a range
        if (!s.empty()) {
          size_t at = pick(s.size());
          s.erase(at, 1 + pick(s.size() - at));
        }
        break;
      case 3:  // insert a token
        s.insert(pick(s.size() + 1), tokens[pick(std::size(tokens))]);
        break;
      case 4:  // splice another corpus entry
        if (!corpus.empty()) {
          const std::string& o = corpus[pick(corpus.size())];
          size_t from = pick(o.size() + 1);
          s.insert(pick(s.size() + 1), o.substr(from, pick(o.size() - from + 1)));
        }
        break;
      default:  // duplicate a range
        if (!s.empty()) {
          size_t at = pick(s.size());
          s.insert(pick(s.size() + 1), s.substr(at, 1 + pick(s.size() - at)));
        }
    }
  }
  if (s.size() > 200000) s.resize(200000);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double maxSeconds = 20;
  long long maxRuns = -1;
  uint64_t seed = std::random_device{}();
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-max_total_time=", 0) == 0) {
      maxSeconds = std::stod(a.substr(16));
    } else if (a.rfind("-runs=", 0) == 0) {
      maxRuns = std::stoll(a.substr(6));
    } else if (a.rfind("-seed=", 0) == 0) {
      seed = std::stoull(a.substr(6));
    } else if (!a.empty() && a[0] == '-') {
      // Other libFuzzer options do not apply here.
    } else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a)) {
        if (e.is_regular_file()) corpus.push_back(readAll(e.path()));
      }
    } else {
      corpus.push_back(readAll(a));
    }
  }
  __sanitizer_set_death_callback(saveCurrentInput);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, onFatalSignal);
  std::cerr << "standalone fuzz driver: " << corpus.size() << " corpus inputs, seed " << seed << "\n";

  for (const auto& c : corpus) run(c);
  std::mt19937_64 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  long long runs = static_cast<long long>(corpus.size());
  while (true) {
    if (maxRuns >= 0 && runs >= maxRuns) break;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (maxRuns < 0 && elapsed >= maxSeconds) break;
    std::string input;
    if (!corpus.empty() && rng() % 8 != 0) {
      input = mutate(corpus[rng() % corpus.size()], corpus, rng);
    } else {
      input.resize(rng() % 512);
      for (auto& ch : input) ch = static_cast<char>(rng());
    }
    run(input);
    ++runs;
  }
  std::cerr << "standalone fuzz driver: " << runs << " runs without a crash\n";
  return 0;
}
