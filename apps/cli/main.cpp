// velkor-cli: hands the command line to the program frame.
#include "cli/root.h"

int main(int argc, char** argv) { return velkor::cli::run(argc, argv); }
