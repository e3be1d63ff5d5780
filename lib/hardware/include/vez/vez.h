// vez driver access shared by every card driver: driver initialisation,
// node mapping, board information, firmware and driver version checks,
// interrupt channels, the front-panel LCD, link-register bits, the card
// self-test patterns and the KX-44 byte serializer.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "tal/repeat.h"
#include "tal/status.h"
#include "vez/vezio.h"
#include "vezsim/vezabi.h"

// Statuses of facility 110 (hardware).
constexpr tal_status VEZ_BAD_UNIT = 0x6E0001;        // "KX44 Unit %d" ...
constexpr tal_status VEZ_WRONG_INTERFACE = 0x6E0002; // device name
constexpr tal_status VEZ_NO_MAPPING = 0x6E0003;      // node path
constexpr tal_status VEZ_WRONG_FIRMWARE = 0x6E000F;  // "%s is V.%d, but V.%d is required"
constexpr tal_status VEZ_NO_DRIVER = 0x6E0010;       // version file missing or empty
constexpr tal_status VEZ_WRONG_DRIVER = 0x6E0011;    // "Found %s, but V%d.%d is required"
constexpr tal_status VEZ_LCD_TIMEOUT = 0x6E0012;     // device name
constexpr tal_status VEZ_CARD_IN_USE = 0x6E001A;     // "%s is in use by %s (pid %d)"

// Options of the unit opens (Zel8RxOpen, Zel8TxOpen, Kx44Open) beside their
// own bits 0 and 1: the card is taken for this program alone, so that no
// other program resets or drives it meanwhile (refused with VEZ_CARD_IN_USE,
// naming the holder, while another running program holds it); or it is
// taken over from the program that holds it.
constexpr int VEZ_OPEN_EXCLUSIVE = 4;
constexpr int VEZ_OPEN_TAKEOVER = 8;
// Facility 107: a device that another process holds locked.
constexpr tal_status VEZ_DEVICE_LOCKED = 0x6B000D;

// A driver call that may fail on every pass while a card does not answer:
// the first failure is reported as it is; later ones with the same errno
// are counted (the errno is the run's key) and summed up in one line at most
// once a minute, and when the call succeeds again (tal/repeat.h: a failure
// that comes and goes is summed up once it has stayed away).
using vezRepeatedError = tal_repeat;
void vezReportErrno(vezRepeatedError *r, int err, const char *where);
void vezErrnoCleared(vezRepeatedError *r, const char *where);

constexpr char VEZ_DEV_DIR[] = "/dev/vez";
constexpr char VEZ_VERSION_FILE[] = "/proc/driver/vez/version";

// Interrupt channels of one card (up to 4; 3 on every card of the suite).
struct vezIntChannels {
  vezReg pReg[4];                  // channel registers in the register window
  int32_t iBit[4];                 // driver interrupt bit of each channel
  uint32_t iMask[4];               // counter width
  std::atomic<uint8_t> lCancel[4]; // set by VezIntChannelCancel
  int32_t iFd;                     // card node, for RDAIOC_WAITINT
  int32_t iCount;
};

// Argument of WaitForInt: entry j of both arrays belongs together.
struct vezIntRequest {
  int32_t n;            // 1..4
  int32_t iChan[4];
  uint32_t iTarget[4];
};
static_assert(sizeof(vezIntRequest) == 36);

// Front-panel LCD and keypad of a card.  Status register: bits 0-5 bytes
// waiting in the 60-byte FIFO, bit 8 key waiting, bit 10 busy.
struct vezLcdPanel {
  pthread_mutex_t *pMutex;  // the card mutex (the unit's first)
  vezReg status;
  vezReg data;
  const char *pName;        // device name for messages
  uint8_t lDisabled;        // after a time-out: every write does nothing
  uint8_t lNeedInit;        // the display's initial bytes are still due
};

// Byte serializer of a KX-44 unit.
struct VezSerializer {
  uint32_t iLineBits;   // base line-mode bits 0-1
  vezReg ctl;           // control register
  vezReg data;          // data register
  int32_t iCtlOffset;   // byte offsets in the card window (176, 180)
  int32_t iDataOffset;
  int32_t iThird;       // handed to the driver (3)
  int32_t iFd;          // card node
};

tal_status iVezInitBoards();
tal_status iVezMapDevice(const char *path, int words, vezWin **address, int32_t *byteLength, int32_t *fd);
// The same with the options VEZ_OPEN_EXCLUSIVE / VEZ_OPEN_TAKEOVER for the
// card's register node.
tal_status iVezMapDeviceAs(const char *path, int words, int options, vezWin **address, int32_t *byteLength,
                           int32_t *fd);
tal_status VezUnmapDevice(vezWin *address, int32_t byteLength, int32_t fd);
tal_status vezGetBoardInfo(int fd, vezBoardInfo *info);
tal_status iVezCheckFirmware(const vezBoardInfo *info, int required);
tal_status iVezCheckDriverVersion();

// Opens a node for reading and writing and takes its lockf lock: a node held
// by another process gives VEZ_DEVICE_LOCKED with the path.
tal_status iVezOpenLocked(const char *path, int32_t *fd);

void VezSetLedBits(pthread_mutex_t *mutex, vezReg reg, bool flag0, bool flag1);
void VezSetLinkPosition(pthread_mutex_t *mutex, vezReg reg, bool flag);
void VezSetLinkData(pthread_mutex_t *mutex, vezReg reg, bool flag);

bool lVezBusMirrorTest(vezReg reg, uint32_t out[2]);
uint32_t iVezMemoryTest(uint32_t *window, int count);
void VezFillRamp(uint32_t *window, uint32_t start, uint32_t step, int count);

tal_status VezLcdWrite(vezLcdPanel *lcd, int line, bool wait, const char *text);
int iVezLcdFifoUsed(const vezLcdPanel *lcd);
int iVezLcdFifoSpace(const vezLcdPanel *lcd);
int iVezLcdKey(const vezLcdPanel *lcd);
bool lVezLcdBusy(const vezLcdPanel *lcd);
void lcdFixChars(char *buf, int length);

uint32_t VezIntChannelValue(const vezIntChannels *ch, int index);
uint32_t VezIntChannelMask(const vezIntChannels *ch, int index);
void VezIntChannelMode(vezIntChannels *ch, int index, int modeFlags);
int iVezWaitOneInt(vezIntChannels *ch, int index, uint32_t target);
int WaitForInt(vezIntChannels *ch, const vezIntRequest *rq, void (*callback)(void *), void *arg);
void VezIntChannelCancel(vezIntChannels *ch, int index);
bool lIntPastDeadline(uint32_t difference, uint32_t mask);

// tty device setup record (172 bytes): baud rate (int32) at 160, parity at
// 164, output-only flag at 169, a signed setting byte at 170.
constexpr int VEZ_TTY_SETUP_BYTES = 172;
tal_status iKx44SerializerConfig(VezSerializer *ser, const uint8_t *ttySetup);
void VezSerializerWrite(VezSerializer *ser, const uint8_t *bytes, int count);
int VezSerializerRead(VezSerializer *ser, uint8_t *buffer, int size);
int VezSerializerQueued(VezSerializer *ser, int direction);
