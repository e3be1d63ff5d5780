// Stand-in until the command loop lands.
#include "zel8proc/zel8proc.h"

[[gnu::weak]] int zel8ProcMain(int, char *[]) { return 1; }
