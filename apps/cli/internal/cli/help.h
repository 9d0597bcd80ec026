// The help pages of velkor-cli: description, usage lines, aliases, the
// commands in alphabetical order, the command's own options and, below a
// sub-command's help, the global options.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <string>

namespace velkor::cli {

class HelpFormatter : public CLI::Formatter {
 public:
  // Records a command's use-line arguments ("[query]") and long help.
  void describe(const CLI::App* cmd, std::string useArgs, std::string longHelp, bool runnable);

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
  // The help without the description at the top.
  std::string usage(const CLI::App* app) const;
  // "velkor-cli context add": the names from the root down to `app`.
  static std::string commandPath(const CLI::App* app);

 private:
  struct Info {
    std::string useArgs;
    std::string longHelp;
    bool runnable = false;
  };
  std::string body(const CLI::App* app) const;
  std::map<const CLI::App*, Info> info_;
};

}  // namespace velkor::cli
