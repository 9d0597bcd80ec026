// Answers to dialogs from a file, for tests: $VELKOR_DIALOG_ANSWERS names a
// file with one answer per line, consumed in order (an empty line answers
// "cancelled"). When the variable is set, both shells take their dialog
// answers from it instead of asking the user.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace velkor::desktop {

// Whether dialogs are answered from the file.
bool dialogAnswersConfigured();
// The next answer; an error when the file cannot be read or has no answer left.
Result<std::string> nextDialogAnswer();

}  // namespace velkor::desktop
