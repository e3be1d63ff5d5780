// The setup editor.
#include "src/setup.h"

int main(int argc, char *argv[]) { return setupMain(argc, argv); }
