// What one invocation of the program works with: its three standard streams
// and the configuration reader. Commands print through it.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/config_source.h"
#include "cli/output.h"

namespace velkor::cli {

class Runtime {
 public:
  Runtime(std::ostream& out, std::ostream& err, std::istream& in, std::unique_ptr<ConfigSource> config);

  std::ostream& out() const { return out_; }
  std::ostream& err() const { return err_; }
  std::istream& in() const { return in_; }
  ConfigSource& config() const { return *config_; }

  // The reader's "output" value (empty when unset).
  std::string output() const;
  // Prints a command's result in the format the "output" value names; an
  // unknown value gives "unsupported output format: %s" and prints nothing.
  Result<void> Print(const PrintData& data, const std::vector<std::string>& headers,
                     const std::vector<Row>& rows) const;
  // Reports an error in the form of the "output" value. Never ends the
  // process: the command goes on or returns normally.
  void PrintError(const Error& error) const;

  // Marks the invocation as failed: the process exits with status 1 once the
  // command has returned, although the command itself ended normally. Set by
  // report() and by commands whose work partly failed (an update or an
  // installation of several). Safe from several threads.
  void markFailed() const { failed_.store(true, std::memory_order_relaxed); }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  std::ostream& out_;
  std::ostream& err_;
  std::istream& in_;
  std::unique_ptr<ConfigSource> config_;
  mutable std::atomic<bool> failed_{false};
};

}  // namespace velkor::cli
