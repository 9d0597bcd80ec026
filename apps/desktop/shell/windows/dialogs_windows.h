// The folder, open and save dialogs of the Windows program: the system's
// own (IFileOpenDialog, with FOS_PICKFOLDERS for folders, and
// IFileSaveDialog). Texts are UTF-8 here and UTF-16 only at the COM calls.
// With VELKOR_DIALOG_ANSWERS set (shell/dialog_answers.h) the answers come
// from that file and no dialog opens.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "shell/shell.h"

namespace velkor::desktop::windows {

// Shows the dialog and waits for the user: the chosen path, or empty text
// when the user cancels. Any thread: the dialog runs on a thread of its own
// (with the single-threaded COM apartment it needs), above every other
// window, since the page's window belongs to another program.
Result<std::string> showDialog(DialogKind kind, const DialogOptions& options);

// The filter list the dialog is given: {"JSON files (*.json)", "*.json"}, the
// patterns of one filter joined by ';'. Exposed for tests.
struct FilterSpec {
  std::wstring name;
  std::wstring patterns;
};
std::vector<FilterSpec> filterSpecs(const std::vector<FileFilter>& filters);

}  // namespace velkor::desktop::windows
