// velkor: hands the command line to the program's start.
#include "app/entry.h"

int main(int argc, char** argv) { return velkor::desktop::run(argc, argv); }
