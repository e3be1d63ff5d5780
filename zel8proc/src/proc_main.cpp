// zel8proc start-up, slot claim, command loop, mode memory and barriers.
#include "zel8proc/zel8proc.h"

int iProcIndex = -1;
void *pProcPrivate = nullptr;
void *pProcShared = nullptr;
zel8tsStream *pProcStream = nullptr;
int iProcMajorMode = -1;
bool lProcStarted = false;
procModeCallbacks procMode = {};

int zel8ProcMain(int, char *[]) { return 1; }
