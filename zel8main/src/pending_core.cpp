// Stand-in until the start-up lands.
#include "zel8main/zel8main.h"

[[gnu::weak]] int zel8Main(int, char *[]) { return 1; }
