// The program's version text: "dev" unless set when the program is built.
#pragma once

namespace velkor::cli {

const char* Version();

}  // namespace velkor::cli
