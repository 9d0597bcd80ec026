// velkor-cli: hands the command line to the program frame.
#include "cli/root.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  velkor::platform::useUtf8Console();
  return velkor::cli::run(argc, argv);
}
