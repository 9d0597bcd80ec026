/*
 * Replays scripted dialog answers one line at a time. One mutex-guarded record holds the loaded
 * lines, the read error and the position, so concurrent callers share a single sequence and each
 * line is handed out once per load.
 */
#include "shell/dialog_answers.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

namespace velkor::desktop {

namespace {

struct Answers {
  std::mutex mu;
  std::string file;  // the file the lines below came from
  std::optional<Error> error;
  std::vector<std::string> lines;
  size_t next = 0;
};

Answers& answers() {
  static Answers a;
  return a;
}

const char* answersFile() {
  const char* f = std::getenv("VELKOR_DIALOG_ANSWERS");
  return (f != nullptr && *f != '\0') ? f : nullptr;
}

}  // namespace

bool dialogAnswersConfigured() { return answersFile() != nullptr; }

Result<std::string> nextDialogAnswer() {
  Answers& a = answers();
  std::lock_guard lock(a.mu);
  const char* file = answersFile();
  if (file == nullptr) return fail("no dialog answers configured");
  if (a.file != file) {
    // A new file (tests change it between cases) starts over.
    a.file = file;
    // A failed open is stored as well, so later calls with the same path repeat the error without
    // another read.
    a.error.reset();
    a.lines.clear();
    a.next = 0;
    std::ifstream in(file);
    if (!in) {
      a.error = Error(std::string("failed to read dialog answers: ") + file);
    } else {
      for (std::string line; std::getline(in, line);) {
        // With CRLF endings "a\r" becomes "a", and a lone "\r" becomes the empty answer.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        a.lines.push_back(line);
      }
    }
  }
  if (a.error) return fail(*a.error);
  if (a.next >= a.lines.size()) return fail("no dialog answer left");
  return a.lines[a.next++];
}

}  // namespace velkor::desktop
