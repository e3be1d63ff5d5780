// Archive directory contents: the title file, archive file names built from
// a recording's first pulse, and the inventory entry parsed from a name.
#pragma once
#include <cstddef>
#include <cstdint>
#include "tal/timerec.h"
#include "zel8_pulse.h"

constexpr const char *TS_VAULT_TITLE_FILE = "TalvorTsVaultTitle";
constexpr size_t TS_FILE_NAME_BYTES = 128;   // longest built name is far below this

// Inventory entry flags set by the name parser.
constexpr uint16_t TS_INV_FOREIGN = 0x04;     // not an archive file name
constexpr uint16_t TS_INV_TOO_LONG = 0x0C;    // name longer than 67 characters
constexpr uint16_t TS_INV_TITLE = 0x10;       // the title file

// One file of the archive directory as the shared inventory lists it (128 bytes).
struct TsVaultInventoryEntry {
  uint32_t iSize;         // file size in bytes, set by the caller
  uint16_t iFlags;        // TS_INV_* and the inventory's own tags
  int16_t iRangeKm;       // range of the last acquired bin
  int16_t iSweep;
  char sSite[17];
  char sTask[17];
  ymds_time StartTime;    // UTC time of the first pulse
  char sPolar[4];
  char sName[68];
};
static_assert(sizeof(TsVaultInventoryEntry) == 128);
static_assert(offsetof(TsVaultInventoryEntry, iRangeKm) == 6 && offsetof(TsVaultInventoryEntry, sSite) == 10 &&
              offsetof(TsVaultInventoryEntry, sTask) == 27 && offsetof(TsVaultInventoryEntry, StartTime) == 44 &&
              offsetof(TsVaultInventoryEntry, sPolar) == 56 && offsetof(TsVaultInventoryEntry, sName) == 60);

// Builds the archive file name of a recording that starts with hdr (out holds size bytes).
void sTsFileName(const zel8PulseInfo *info, const zel8PulseHdr *hdr, char *out, size_t size);
// Fills a zeroed entry from a directory entry's name; the flags tell the outcome.
void iInventoryEntryFromName(TsVaultInventoryEntry *entry, const char *name);
// Kilometres to the last acquired bin of the range mask, rounded (0 when no bin is set).
int iTsRangeKm(const zel8PulseInfo *info);
