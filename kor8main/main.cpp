// kor8main: the KOR8 radar control processor.
#include "kor8main/kor8main.h"

int main(int argc, char *argv[]) { kor8Main(argc, argv); }
