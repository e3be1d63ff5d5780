// ProcExport: the TCP export server of the signal processor.
#include "procexport/procexport.h"

int main(int argc, char **argv) { return ProcExportMain(argc, argv); }
