// zel8proc: a compute process of the signal processor.
#include "zel8proc/zel8proc.h"

int main(int argc, char *argv[]) { return zel8ProcMain(argc, argv); }
