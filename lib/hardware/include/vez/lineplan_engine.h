// Inside the lineplan: the error counter of a configure run, the signal-name
// parser, the assign operations of the hookups, the backpanel hookups and
// the ribbon check between the PCI cards.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vez/lineplan.h"

// --- Error counter of the running configure run -------------------------------

void lplResetErrors();
int lplErrors();
void lplCountError();
// Prints a configuration message on stderr and counts one error.
void lplComplain(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Reports a status (stderr or the report hook) and counts one error.
void lplComplainStatus(tal_status st);

// --- Signal names ---------------------------------------------------------------

enum lplKind : int { LPL_NONE = 0, LPL_CONTROL = 1, LPL_STATUS = 2 };

struct lplPrototype {
  const char *sName;
  int32_t iBase;
};

extern const lplPrototype lplControlProtos[];
extern const int lplControlProtoCount;
extern const lplPrototype lplStatusProtos[];
extern const int lplStatusProtoCount;
extern const lplPrototype lplTriggerProtos[];
extern const int lplTriggerProtoCount;

constexpr int32_t LPL_TRIGGER_BASE = 65536;  // "trigger[12:1]"
constexpr int32_t LPL_POLAR_BASE = 65636;    // "polar[2:1]"

// Signal number of a name against one table; -1 for no match or a bad name.
// Errors count always; messages print only with report.
int32_t lplParseSignal(const char *name, const lplPrototype *table, int count, bool report);
// Kind and number of a configured name (one leading '~' skipped).
lplKind lplSignalKind(const char *name, int32_t *signal);

// --- Assign operations of one card ----------------------------------------------

// A name read from a configuration field (at most 24 characters, maybe
// without its NUL), copied NUL-terminated.
struct lplName {
  char s[LPL_NAME_SIZE + 1];
};
lplName lplFieldName(const char *field);

// Routes the name: a control name from its signal to ctlPos, a status name
// from stsPos to its signal, as long as *dir (LPL_NONE = not yet fixed)
// allows; *dir becomes the name's kind.  True when a remap was made.
bool lplAssign(lplCard *card, const char *name, int ctlPos, int stsPos, lplKind *dir);
// A control name to first and its inverse to second.
bool lplAssignComplementary(lplCard *card, const char *name, int first, int second);

// --- Pieces shared by the hookups ------------------------------------------------

// Fixed line modes (flag bit 0); a failure is reported and counted.
bool lplFixedLines(Kx44Unit *u, uint8_t kind, uint8_t option, int first, int count);
// A configured line pair as pair p.
void lplLinePair(Kx44Unit *u, lplCard *card, int pair, const lplIoLinePair *lp);
void lplTxPhaseLines(Kx44Unit *u, lplCard *card, const char *option);
void lplSharedStsModel(Kx44Unit *u, lplCard *card, const char *option);
void lplSerial0(Kx44Unit *u, lplCard *card, const char *option);
// Trigger drivers 0..3 (special sources or control signals).
void lplTriggerDrivers(Kx44Unit *u, lplCard *card, const char *const names[4]);
void lplTtyLines(lplCard *card, const char *tx0, const char *rx0, const char *tx1, const char *rx1);
void lplControlOnly(lplCard *card, const char *name, int position);
void lplBoardToBoard(Kx44Unit *u, lplCard *card, const lplB2B *tx, const lplB2B *rx);
// Pair 19: RS-422 receiver with option 1.
void lplPanelLink(Kx44Unit *u);
// A DB25 connector of 20 TTL pins on parallel word w.
void lplDb25(Kx44Unit *u, lplCard *card, int word, const lplCpDb25GpTTL *conn);
void lplJ3Chips(Kx44Unit *u, lplCard *card, const char *j3_09_22, const char *j3_10_23);

// --- Backpanel hookups ----------------------------------------------------------

void lplHookupDirect(Kx44Unit *u, lplCard *card, const lplKx44Assembly *opt);
void lplHookupCp(Kx44Unit *u, lplCard *card, const lplCpAssembly *opt);
void lplHookupKor88d(Kx44Unit *u, lplCard *card, const lplKor88dAssembly *opt);
void lplHookupZel88d(Kx44Unit *u, lplCard *card, const lplZel88dAssembly *opt);
void lplHookupTdwrV1(Kx44Unit *u, lplCard *card, const lplTdwrV1Assembly *opt);

// --- VevaViverev ribbons between the PCI cards ----------------------------------

// One card of the chain: its link register reached through the card kind's
// own mutex.
struct lplLinkEnd {
  const char *sKind;  // "Rx", "Tx" or "Io"
  int32_t iId;        // link id 4..9: its data bit shows at bit iId of the others
  int32_t iSerial;
  void *pCard;
  uint32_t (*read)(void *card);
  void (*update)(void *card, uint32_t clearBits, uint32_t setBits);  // under the card's mutex
  bool lFlag;         // chain-position flag
};
constexpr int LPL_LINK_ENDS = 6;

// The cards of the chain in backplane order (at most one per kind and flag).
int lplListLinkEnds(Zel8RxUnit *const rx[2], Zel8TxUnit *const tx[2], Kx44Unit *const kx[LPL_SLOTS],
                    lplLinkEnd ends[LPL_LINK_ENDS]);
// Sets the flags, tests each neighbour link and the whole chain, leaves the
// working links enabled; errors are counted.  out receives the messages.
void lplCheckRibbons(lplLinkEnd *ends, int n, FILE *out);
