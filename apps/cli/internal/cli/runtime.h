// What one invocation of the program works with: its three standard streams
// and the configuration reader. Commands print through it.
//
// Standard output under -o json and -o yaml holds one document and nothing
// else, whatever the command: the command's data (Print, PrintResult), the
// one-key error object (PrintError), or, for a command that has no data of
// its own, an empty object once the command has returned (finish). The
// command's plain lines (progress, notes, questions, "Successfully ...") are
// written to out(), which is standard output for the table and CSV forms and
// standard error under the document forms, so a command gets this rule by
// writing its lines to out() and its results through Print.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/config_source.h"
#include "cli/output.h"

namespace velkor::cli {

// Whether an "output" value names a form whose standard output is one
// document ("json", "yaml", "yml"; letter case matters).
bool isDocumentForm(std::string_view output);

class Runtime {
 public:
  Runtime(std::ostream& out, std::ostream& err, std::istream& in, std::unique_ptr<ConfigSource> config);

  // The command's plain lines: standard output, or standard error once the
  // frame has seen a document form (useOutput).
  std::ostream& out() const { return documents_ ? err_ : out_; }
  std::ostream& err() const { return err_; }
  std::istream& in() const { return in_; }
  ConfigSource& config() const { return *config_; }

  // The "output" value (empty when unset): the one the frame has read, else
  // the reader's.
  std::string output() const;
  // Set by the frame once the options are read: `output` decides where
  // out() writes for the rest of the invocation.
  void useOutput(std::string_view output);
  // Whether standard output holds one document (-o json / yaml).
  bool documentForm() const { return documents_; }

  // Prints a command's result in the format the "output" value names; an
  // unknown value gives "unsupported output format: %s" and prints nothing.
  // Under a document form only the first document reaches standard output.
  Result<void> Print(const PrintData& data, const std::vector<std::string>& headers,
                     const std::vector<Row>& rows) const;
  // A listing: with no rows the text forms print `emptyLine` (with its line
  // break) instead of a table, the document forms the (empty) data.
  Result<void> PrintList(const PrintData& data, const std::vector<std::string>& headers, const std::vector<Row>& rows,
                         std::string_view emptyLine) const;
  // A result that the text forms show as one line (`line`, with its line
  // break) and the document forms as `data`.
  Result<void> PrintResult(std::string_view line, const PrintData& data) const;
  // Text that is the invocation's whole answer in any form (help, a
  // completion script, the version), written to standard output as it is.
  void PrintText(std::string_view text) const;
  // Reports an error in the form of the "output" value: the one-key object
  // when it is the invocation's first document, else "Error: ..." on
  // standard error. Never ends the process.
  void PrintError(const Error& error) const;

  // Marks the invocation as failed: the process exits with status 1 once the
  // command has returned, although the command itself ended normally. Set by
  // report() and by commands whose work partly failed (an update or an
  // installation of several); the form with an error also makes it the
  // error object of a document form when the command prints no document.
  // Safe from several threads.
  void markFailed() const { failed_.store(true, std::memory_order_relaxed); }
  void markFailed(const Error& error) const;
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Called by the frame after the command: under a document form, a command
  // that printed no document gets one (its recorded failure as the error
  // object, else an empty object).
  void finish() const;

 private:
  // Takes the invocation's one place for a document on standard output;
  // false when it was taken before.
  bool claimDocument() const;

  std::ostream& out_;
  std::ostream& err_;
  std::istream& in_;
  std::unique_ptr<ConfigSource> config_;
  std::optional<std::string> form_;  // the "output" value, once the frame has read it
  bool documents_ = false;
  mutable std::atomic<bool> failed_{false};
  mutable std::mutex mu_;
  mutable bool documentWritten_ = false;
  mutable std::optional<Error> failure_;
};

}  // namespace velkor::cli
