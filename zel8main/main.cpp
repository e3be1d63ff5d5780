// zel8main: the signal processor program.
#include "zel8main/zel8main.h"

int main(int argc, char *argv[]) { return zel8Main(argc, argv); }
