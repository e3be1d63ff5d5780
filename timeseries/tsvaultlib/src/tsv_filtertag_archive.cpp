// Tagging through the filter that leaves files which are not archive files
// alone: the front end's "tag everything that passes" commands use it, so a
// foreign file in the directory is never tagged for deletion or playback.
#include <cstring>

#include "tal/sem.h"
#include "tal/timerec.h"
#include "tsvaultlib.h"

void TsVaultLibFilterTagArchive(TsVaultLibHandle *h, const TsVaultFilter *filter, int command) {
  if (command != TSV_TAGCMD_DELETE && command != TSV_TAGCMD_PLAY && command != TSV_TAGCMD_UNTAG) {
    TsVaultLibPostMessage(h, "Invalid filter tag command");
    return;
  }
  TsVaultInventoryHeader &inv = h->pMem->inv;
  lock_sem(TSV_SEM_INVENTORY);
  for (int p = 1; p <= inv.nEntries; ++p) {
    TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(h, p);
    if (!e || (e->iFlags & TS_INV_FOREIGN) || !TsVaultLibFilterMatch(e, filter)) continue;
    if (command == TSV_TAGCMD_DELETE)
      e->iFlags |= TSV_TAG_DELETE;
    else if (command == TSV_TAGCMD_PLAY)
      e->iFlags |= TSV_TAG_PLAY;
    else
      e->iFlags &= static_cast<uint16_t>(~(TSV_TAG_DELETE | TSV_TAG_PLAY));
  }
  unlock_sem(TSV_SEM_INVENTORY);
  if (command == TSV_TAGCMD_DELETE) inv.lDeletePending = 1;
  TsVaultLibMarkChange(&inv.iChangeTime);
}
