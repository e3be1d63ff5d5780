// The archive library TsVaultLib: the segment TsVaultLibMemory (a fixed part
// of 9,888 bytes, a sorted index of N slot numbers and N inventory entries of
// 128 bytes), the lock set TsVaultLibCluster, attaching, requests, status,
// message ring, inventory with tags and filter, and the setup structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "archive_name.h"
#include "tal/status.h"

// ---- setup structure (setup_tsvaultlib.conf) -------------------------------

struct tsvaultlib_setup {
  char sVersion[8];
  uint8_t lPlaybackRepeat;     // 1: playback starts over after the last tagged file
  uint8_t reserved1;
  int16_t iPlaybackVersion;    // put into the pulse info of what is played back
  float fPlaybackSpeed;        // factor of real time, 0.1..2
  float fPlaybackPause;        // seconds between passes, 0..10
  int32_t iInventorySize;      // capacity of the inventory, 100..100000
  char sDirectory[81];         // current archive directory
  char sDirectoryList[8][81];  // the operator's eight directories
  uint8_t reserved2[3];
};
static_assert(sizeof(tsvaultlib_setup) == 756);
static_assert(offsetof(tsvaultlib_setup, iPlaybackVersion) == 10 && offsetof(tsvaultlib_setup, fPlaybackSpeed) == 12 &&
              offsetof(tsvaultlib_setup, iInventorySize) == 20 && offsetof(tsvaultlib_setup, sDirectory) == 24 &&
              offsetof(tsvaultlib_setup, sDirectoryList) == 105);

constexpr const char *TSV_SETUP_FILE = "setup_tsvaultlib.conf";
constexpr const char *TSV_SETUP_STRUCT = "tsvaultlib_setup";
// The playback speed (fPlaybackSpeed), a factor of real time: the one range
// of the setup file and of every program that sets it.
constexpr double TSV_SPEED_MIN = 0.1;
constexpr double TSV_SPEED_MAX = 2;
constexpr int TSV_INVENTORY_MIN = 100;
constexpr int TSV_INVENTORY_MAX = 100000;

tal_status tsvaultlib_setup_desc(const char *structName, void *object, int mode, const char *prefix, void *io);
tal_status tsvaultlib_setup_bind(const char *structName, void *object, int mode, void *io);

// ---- segment layout ----------------------------------------------------------

enum TsVaultAction : int32_t {
  TSV_STOP = 0,
  TSV_RECORD = 1,
  TSV_PLAYBACK = 2,
  TSV_INIT = 3,
  TSV_MOUNT = 4,
  TSV_EXIT = 5,
};

enum TsVaultAttachType : int32_t { TSV_ATTACH_GUI = 0, TSV_ATTACH_EXEC = 1, TSV_ATTACH_STOP = 2, TSV_ATTACH_WATCH = 3 };

// Directory flags.
constexpr uint32_t TSV_DIR_MISSING = 0x01;
constexpr uint32_t TSV_DIR_BUSY = 0x08;
constexpr uint32_t TSV_DIR_ROOTFS = 0x10;
constexpr uint32_t TSV_DIR_NOT_OWNED = 0x20;
constexpr uint32_t TSV_DIR_CHANGING = 0x40;
constexpr uint32_t TSV_DIR_READONLY = 0x80;

// Inventory entry flags of the inventory itself (the name parser's are TS_INV_*).
constexpr uint16_t TSV_TAG_DELETE = 0x01;
constexpr uint16_t TSV_TAG_PLAY = 0x02;
constexpr uint16_t TSV_CURRENT = 0x20;

// Tag commands.
enum TsVaultTagCommand : int32_t {
  TSV_TAGCMD_DELETE = 0,
  TSV_TAGCMD_PLAY = 1,
  TSV_TAGCMD_CURRENT = 2,
  TSV_TAGCMD_UNCURRENT = 3,
  TSV_TAGCMD_UNTAG = 9,
};

struct TsVaultStatus {
  int32_t iAction;
  uint32_t iState;
  char sReqPath[81];
  char sReqTitle[64];
  char sMessage[32];
  uint8_t reserved[3];
};
static_assert(sizeof(TsVaultStatus) == 188 && offsetof(TsVaultStatus, sReqTitle) == 89 &&
              offsetof(TsVaultStatus, sMessage) == 153);

struct TsVaultMessage {
  uint32_t iSeq;
  char sText[80];
};
static_assert(sizeof(TsVaultMessage) == 84);

constexpr int TSV_MESSAGES = 100;
constexpr int TSV_SITES = 8;
constexpr int TSV_TASKS = 16;

struct TsVaultInventoryHeader {
  uint8_t lValid;
  uint8_t lIncomplete;
  uint8_t lDeletePending;
  uint8_t lForeign;
  char sTitle[64];
  int32_t nEntries;
  int32_t nCapacity;
  int32_t iKBytes;             // size total: whole kilobytes
  int32_t iRemBytes;           // and the remainder 0..1023
  char sSites[TSV_SITES][17];
  char sTasks[TSV_TASKS][17];
  uint32_t iChangeTime;        // millisecond clock of the last inventory change
  uint32_t iCurrentTime;       // of the last size update of the entry being recorded
  uint32_t iSpaceTime;         // of the last file-system space refresh
  int32_t iCurrentSlot;        // slot being recorded, -1 none
};
static_assert(sizeof(TsVaultInventoryHeader) == 508);
static_assert(offsetof(TsVaultInventoryHeader, nEntries) == 68 && offsetof(TsVaultInventoryHeader, sSites) == 84 &&
              offsetof(TsVaultInventoryHeader, sTasks) == 220 && offsetof(TsVaultInventoryHeader, iChangeTime) == 492);

// The fixed part of TsVaultLibMemory; the index and the entries follow.
struct TsVaultLibMemory {
  uint32_t iSegSize;           // 9,888 + 132 x N
  uint32_t iEntryOffset;       // 9,888 + 4 x N
  TsVaultStatus status;
  uint8_t reserved[4];
  int32_t iExecPid;
  int32_t iWatchPid;
  uint32_t iDirFlags;
  uint32_t iTotalSpace;        // units of 1,024,000 bytes
  uint32_t iFreeSpace;
  tsvaultlib_setup setup;
  TsVaultMessage messages[TSV_MESSAGES];
  int32_t nMessages;
  TsVaultInventoryHeader inv;
};
static_assert(sizeof(TsVaultLibMemory) == 9888);
static_assert(offsetof(TsVaultLibMemory, status) == 8 && offsetof(TsVaultLibMemory, iExecPid) == 200 &&
              offsetof(TsVaultLibMemory, iWatchPid) == 204 && offsetof(TsVaultLibMemory, iDirFlags) == 208 &&
              offsetof(TsVaultLibMemory, setup) == 220 && offsetof(TsVaultLibMemory, messages) == 976 &&
              offsetof(TsVaultLibMemory, nMessages) == 9376 && offsetof(TsVaultLibMemory, inv) == 9380);

constexpr uint32_t TSV_FIXED_BYTES = 9888;
constexpr uint32_t tsvSegmentBytes(int n) { return TSV_FIXED_BYTES + 132u * static_cast<uint32_t>(n); }

constexpr const char *TSV_MEMORY_NAME = "TsVaultLibMemory";
constexpr const char *TSV_CLUSTER_NAME = "TsVaultLibCluster";
constexpr uint32_t TSV_SEM_SETUP = 0x60000;
constexpr uint32_t TSV_SEM_REQUEST = 0x60001;
constexpr uint32_t TSV_SEM_INVENTORY = 0x60002;
constexpr uint32_t TSV_SEM_MESSAGE = 0x60003;

// Statuses: facility 150 (the archive's own) and 107.
constexpr tal_status TSV_NO_ENTRY = 0x960001;
constexpr tal_status TSV_BAD_ATTACH_TYPE = 0x960004;
constexpr tal_status TSV_NOT_RUNNING = 0x960006;
constexpr tal_status TSV_EXEC_ATTACHED = 0x96000E;
constexpr tal_status TSV_WATCH_ATTACHED = 0x96000F;
constexpr tal_status TSV_BAD_FILE = 0x6B000F;
constexpr tal_status TSV_PROGRAM_NOT_READY = 0x6B0026;
constexpr tal_status TSV_SEM_NOT_HELD = 0x6B0041;
constexpr tal_status TSV_DUPLICATE = 0x6B0042;
constexpr tal_status TSV_FULL = 0x6B0043;

struct TsVaultLibHandle {
  TsVaultLibMemory *pMem;
  TsVaultStatus *pStatus;
  uint8_t lAttached;
  int32_t iSize;
  int32_t iSegId;
};

struct TsVaultDirInfo {
  char sDirectory[81];
  uint32_t iFlags;
  uint32_t iTotal;
  uint32_t iFree;
  uint32_t iUsed;
};

struct TsVaultFilter {
  char sSite[20];
  char sTask[16];
  int32_t iYear, iMonth, iDay;   // -1 any
  uint32_t iFirstSec;            // 0xFFFFFFFF any time
  uint32_t iLastSec;
  int32_t nMax;
};

struct TsVaultListTotals {
  int32_t lTruncated;
  int32_t iKBytes;
  int32_t iRemBytes;
};

// ---- attach (segment, claim, background programs) ---------------------------

void TsVaultLibHandleInit(TsVaultLibHandle *h);
tal_status TsVaultLibAttach(TsVaultLibHandle *h, int type);
tal_status TsVaultLibAttachGui(TsVaultLibHandle *h);
tal_status TsVaultLibDetach(TsVaultLibHandle *h);
tal_status TsVaultLibMapMemory(TsVaultLibHandle *h, const tsvaultlib_setup *setup, bool *isNew);
tal_status TsVaultLibClaimSlot(TsVaultLibHandle *h, int type, bool isNew);
tal_status TsVaultLibStartProcs(TsVaultLibHandle *h);
// Whether pid runs the archive program of that file name (TsVaultExec,
// TsVaultWatch): checked before any process id read from the segment is
// signalled or taken as alive.
bool lTsVaultPidIsProgram(int pid, const char *program);
// The two background programs.
constexpr int TSV_PROG_EXEC = 0;    // TsVaultExec
constexpr int TSV_PROG_WATCH = 1;   // TsVaultWatch
// Starts one background program (TAVO_BIN "vez/<name>") in a session of its
// own, its input from /dev/null and its output and errors appended to
// <TAVO_LOG><name>.log: it keeps none of the caller's descriptors, so a
// caller whose output is a pipe is not held up by it.
tal_status TsVaultLibStartProgram(int which, int *pid);
// For a background program, whose standard error is its log: installs the
// program name and a report printer that writes through the base library's
// log writer, and ignores SIGXFSZ.  A log that cannot take a line (a full
// disk, a file at its size limit) is told once in the message ring, with the
// reason, as soon as the handle is attached; the lines lost are counted into
// the log, on a line of its own, once it takes lines again.
void TsVaultLibLogInit(TsVaultLibHandle *h, const char *program);
// Writes whole lines to the program's log (its standard error).
void TsVaultLibLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// When the pid word of a background program names a process that no longer
// runs that program (killed, crashed), takes the word back, clears what a
// dead engine left marked (state, recording and playing flags), posts the
// event to the message ring and starts the program again, waiting up to
// 5 s for it to claim its word.  Nothing is done while Exit is requested.
// Returns 1 after a restart, 0 when nothing was needed, -1 when the start
// failed (*status tells why; it is posted too).
int iTsVaultLibReviveProgram(TsVaultLibHandle *h, int which, tal_status *status);
// A front end's attach that finds the engine and the watchdog both dead
// (nothing watched the engine, so nothing kept a recording going) starts
// both again, but ends a recording the dead engine was making instead of
// resuming it: the state message and a message in the ring say so.
constexpr const char *TSV_DEAD_RECORDING_STATE = "Recording stopped: engine died";
constexpr const char *TSV_DEAD_RECORDING_MESSAGE =
    "The archive had died while recording: the recording stopped (Record to resume)";

// TsVaultLibMemory as the programs that held it left it, read without
// changing or removing it.  When the engine and the watchdog are both killed
// and no front end is attached, the segment stays with nobody holding it;
// the next front end's attach finds it new and clears it, so what it said
// (a recording under way) is read here first.
struct TsVaultLeftSegment {
  bool lExists;            // the segment exists
  bool lHeld;              // a process is attached to it (an archive runs)
  int32_t iAction;         // of a segment nobody holds: its requested action,
  uint32_t iState;         //   the engine's state,
  int32_t iExecPid;        //   and the pid words, the killed programs' ids
  int32_t iWatchPid;
  bool lDeadRecording;     // nobody holds it, and it was left while recording
};
void TsVaultLibLookLeft(TsVaultLeftSegment *out);
// Whether an archive runs (the segment exists and a process holds it).
// Unlike the base library's existence test it leaves a segment nobody holds
// in place, for the next front end's attach to read.
bool lTsVaultLibRunning();

// ---- setup ---------------------------------------------------------------------

// Each attach repairs the setup as it reads it (the setup engine's repair,
// of each value as the file holds it, before it is stored: a number outside
// its limits, NaN or beyond what its field holds, takes its default, a 0..1
// field any other non-zero value 1, a text ends at its first unprintable
// character).  The repair's lines ("tsvaultlib_setup.lPlaybackRepeat
// changed from 256 to 1") follow this line in the message ring, posted by
// the front end that makes the segment, and in the logs of the background
// programs.
constexpr const char *TSV_SETUP_REPAIRED = "setup_tsvaultlib.conf: values repaired (the file itself is unchanged):";

tal_status TsVaultLibReadSetup(TsVaultLibHandle *h, const char *host, tsvaultlib_setup *setup);
// The attach's read: as TsVaultLibReadSetup, each value repaired as above,
// the repair's lines to `repairs` (none: repaired without a word).
tal_status TsVaultLibReadSetupRepaired(const char *host, tsvaultlib_setup *setup, FILE *repairs);
tal_status TsVaultLibWriteSetup(const char *host, const tsvaultlib_setup *setup);

// ---- status, requests, directories, messages ---------------------------------------

void TsVaultLibGetStatus(TsVaultLibHandle *h, TsVaultStatus *out);
void TsVaultLibRequestAction(TsVaultLibHandle *h, int action);
void TsVaultLibMountDirectory(TsVaultLibHandle *h, const char *path);
void TsVaultLibInitDirectory(TsVaultLibHandle *h, const char *path, const char *title);
void TsVaultLibGetDirInfo(TsVaultLibHandle *h, TsVaultDirInfo *out);
void TsVaultLibStatFs(TsVaultLibHandle *h);
void TsVaultLibGetDirList(TsVaultLibHandle *h, char out[8][81]);
void TsVaultLibSetDirList(TsVaultLibHandle *h, const char list[8][81]);
tal_status TsVaultLibSaveSetup(TsVaultLibHandle *h);
uint8_t TsVaultLibGetRepeat(TsVaultLibHandle *h);
void TsVaultLibSetRepeat(TsVaultLibHandle *h, int value);
int16_t TsVaultLibGetPlayVersion(TsVaultLibHandle *h);
void TsVaultLibSetPlayVersion(TsVaultLibHandle *h, int value);
float TsVaultLibGetSpeed(TsVaultLibHandle *h);
void TsVaultLibSetSpeed(TsVaultLibHandle *h, float value);
float TsVaultLibGetPause(TsVaultLibHandle *h);
void TsVaultLibSetPause(TsVaultLibHandle *h, float value);
uint32_t TsVaultLibLastMessageSeq(TsVaultLibHandle *h);
char *TsVaultLibGetMessage(TsVaultLibHandle *h, uint32_t seq);   // free() the copy
void TsVaultLibPostMessage(TsVaultLibHandle *h, const char *text);
// Posts a line that may be longer than a message holds (79 characters): one
// that is, is cut to 76 and ends in "..." so that the cut shows.
void TsVaultLibPostLine(TsVaultLibHandle *h, const char *text);

// ---- inventory: look-up, tags, filter (all programs) ---------------------------------

TsVaultInventoryEntry *TsVaultLibEntryTable(TsVaultLibHandle *h);
int32_t *TsVaultLibIndexTable(TsVaultLibHandle *h);
TsVaultInventoryEntry *TsVaultLibInventorySlot(TsVaultLibHandle *h, int slot);
int TsVaultLibInventoryIndex(TsVaultLibHandle *h, int position);
TsVaultInventoryEntry *TsVaultLibInventoryEntry(TsVaultLibHandle *h, int position);
int TsVaultLibEntryCompare(const TsVaultInventoryEntry *key, const TsVaultInventoryEntry *entry);
int TsVaultLibInventoryFind(TsVaultLibHandle *h, const TsVaultInventoryEntry *key);
void TsVaultLibTagFiles(TsVaultLibHandle *h, const TsVaultInventoryEntry *keys, int command, int count);
bool TsVaultLibFilterMatch(const TsVaultInventoryEntry *entry, const TsVaultFilter *filter);
int TsVaultLibFilterList(TsVaultLibHandle *h, TsVaultInventoryHeader *header, const TsVaultFilter *filter,
                         TsVaultListTotals *totals, TsVaultInventoryEntry *out);
void TsVaultLibFilterTag(TsVaultLibHandle *h, const TsVaultFilter *filter, int command);
// As TsVaultLibFilterTag, but files that are not archive files (TS_INV_FOREIGN)
// are never tagged.
void TsVaultLibFilterTagArchive(TsVaultLibHandle *h, const TsVaultFilter *filter, int command);
// The inventory's change marks (iChangeTime, iCurrentTime): the views
// compare them with the mark they last showed, so every change makes a new
// one, on the millisecond clock but always past the previous mark (two
// changes in one millisecond, a view's look between them, would otherwise
// leave the second unseen).
uint32_t TsVaultLibMarkChange(uint32_t *mark);
uint32_t TsVaultLibInventoryTime(TsVaultLibHandle *h);
uint32_t TsVaultLibCurrentTime(TsVaultLibHandle *h);
int TsVaultLibGetCurrentEntry(TsVaultLibHandle *h, uint32_t *time, TsVaultInventoryEntry *out);
// Whole-name match with * and ? (case-sensitive).
bool lTsVaultWildcardMatch(const char *pattern, const char *name);

// ---- engine side -----------------------------------------------------------------------------

tal_status TsVaultLibAttachExec(TsVaultLibHandle *h);
tal_status TsVaultLibDetachExec(TsVaultLibHandle *h);
void TsVaultLibSetState(TsVaultLibHandle *h, int state, const char *message);
int TsVaultLibGetAction(TsVaultLibHandle *h);
void TsVaultLibClearAction(TsVaultLibHandle *h);
void TsVaultLibRequestMount(TsVaultLibHandle *h);
void TsVaultLibRequestPlayback(TsVaultLibHandle *h);
void TsVaultLibSetDirectory(TsVaultLibHandle *h, const char *path);
void TsVaultLibSetDirFlags(TsVaultLibHandle *h, uint32_t value);
void TsVaultLibChangeDirFlags(TsVaultLibHandle *h, uint32_t set, uint32_t clear);
void TsVaultLibSetTitle(TsVaultLibHandle *h, const char *text);
void TsVaultLibSetInventoryValid(TsVaultLibHandle *h, int value);
void TsVaultLibSetInventoryIncomplete(TsVaultLibHandle *h, int value);
void TsVaultLibSetForeignFiles(TsVaultLibHandle *h, int value);
void TsVaultLibGetInventoryInfo(TsVaultLibHandle *h, TsVaultInventoryHeader *out);
void TsVaultLibClearInventory(TsVaultLibHandle *h);
tal_status InventoryFileAdd(TsVaultLibHandle *h, const TsVaultInventoryEntry *entry, int *position);
tal_status TsVaultLibAddRecording(TsVaultLibHandle *h, const TsVaultInventoryEntry *entry);
void TsVaultLibSetCurrentSize(TsVaultLibHandle *h, uint32_t bytes);
void TsVaultLibEndRecording(TsVaultLibHandle *h);
int TsVaultLibFindSite(TsVaultLibHandle *h, const char *name);
int TsVaultLibFindTask(TsVaultLibHandle *h, const char *name);
int TsVaultLibInsertSite(TsVaultLibHandle *h, int point, const char *name);
int TsVaultLibInsertTask(TsVaultLibHandle *h, int point, const char *name);
int TsVaultLibListPlayTagged(TsVaultLibHandle *h, int max, TsVaultInventoryEntry *out);
void InventoryIndexInit(TsVaultLibHandle *h);
bool InventoryIndexInsert(TsVaultLibHandle *h, int position);
void InventoryIndexRemove(TsVaultLibHandle *h, int position);
// Removes the entry at position n and its file (the watchdog's step); the
// caller holds 0x60002, which this releases.
tal_status TsVaultLibRemoveEntry(TsVaultLibHandle *h, int position);
