// The vez driver's binary interface: ioctl request codes of group 'R' and the
// records the driver fills (board information, FIFO status).
#pragma once

#include <cstddef>
#include <cstdint>

// Request codes (Linux _IO/_IOR/_IOW encoding, group 'R' = 0x52).
constexpr unsigned long RDAIOC_FIFOSTATUS = 0x80385200;    // read 56: vezFifoStatus
constexpr unsigned long RDAIOC_FIFORESETOUT = 0x5201;      // empty the direction the caller writes
constexpr unsigned long RDAIOC_FIFORESETIN = 0x5202;       // empty the direction the caller reads
constexpr unsigned long RDAIOC_FIFOOPEN = 0x5203;          // value: the client's I/O time-out in ms
constexpr unsigned long RDAIOC_FIFORESET = 0x5204;         // empty both directions, zero the totals
constexpr unsigned long RDAIOC_INIT = 0x5206;              // value 0, on slot-0
constexpr unsigned long RDAIOC_WAITINT = 0x5207;           // value: interrupt bit set
constexpr unsigned long RDAIOC_STARTDMA = 0x400C5208;      // write 12: vezDmaRequest
constexpr unsigned long RDAIOC_DMABUSY = 0x80045209;       // read 4
constexpr unsigned long RDAIOC_DMASIZE = 0x8004520A;       // read 4: DMA granule in bytes
constexpr unsigned long RDAIOC_BOARDINFO = 0x8038520B;     // read 56: vezBoardInfo
constexpr unsigned long RDAIOC_BOOTPAGE = 0x520C;          // value 0..7
constexpr unsigned long RDAIOC_BOOTLED = 0x520D;           // value 0..3
constexpr unsigned long RDAIOC_SERCONFIG = 0x40285211;     // write 40: ten words
constexpr unsigned long RDAIOC_SERWRITE = 0x5212;          // value: one byte
constexpr unsigned long RDAIOC_SERREAD = 0x5213;           // result: one byte
constexpr unsigned long RDAIOC_SERQUEUED = 0x5214;         // value: 1 receive, 0 transmit
constexpr unsigned long RDAIOC_TAKEOVERS = 0x80045215;     // read 4: times the card was taken over
                                                           // from the program holding it

// Open flags of a card's register node beside the system's own: the
// opener takes the card for itself (an exclusive open: refused with EBUSY
// while another running program holds it), or takes it over from the
// program that holds it.  Bits the system's open() does not use.
constexpr int VEZ_O_EXCLUSIVE = 0x20000000;
constexpr int VEZ_O_TAKEOVER = 0x40000000;

// Board information of one card, 56 bytes, filled by RDAIOC_BOARDINFO.
struct vezBoardInfo {
  uint32_t iSerial;      // word 0
  uint32_t iRevIndex;    // word 1: revision letter index, 1 = 'A'
  uint32_t iCodeVersion; // word 2: firmware code
  uint32_t iRevNumber;   // word 3
  uint32_t iSpare[2];    // words 4, 5
  uint32_t iInterface;   // word 6: interface kind word
  uint32_t iSpare7;      // word 7
  char sName[20];        // bytes 32..51, NUL-terminated
  uint32_t iUnit;        // word 13
};
static_assert(sizeof(vezBoardInfo) == 56);
static_assert(offsetof(vezBoardInfo, iInterface) == 24);
static_assert(offsetof(vezBoardInfo, sName) == 32);
static_assert(offsetof(vezBoardInfo, iUnit) == 52);

// One direction of the word FIFO; every count is in bytes.
struct vezFifoDir {
  int32_t iSize;     // capacity
  int32_t iUsed;     // written and not yet read
  int32_t iFree;     // room left
  int32_t iWritten;  // running total written
  int32_t iRead;     // running total read
  int32_t iSpare;
};
static_assert(sizeof(vezFifoDir) == 24);

// RDAIOC_FIFOSTATUS, from the point of view of the node it is issued on:
// first block = the direction that node writes, second = the one it reads.
struct vezFifoStatus {
  int32_t iOwnOpen;    // descriptors open on the caller's side
  int32_t iOtherOpen;  // descriptors open on the other side
  vezFifoDir out;      // word 2..7
  vezFifoDir in;       // word 8..13
};
static_assert(sizeof(vezFifoStatus) == 56);
static_assert(offsetof(vezFifoStatus, out) + offsetof(vezFifoDir, iUsed) == 12);
static_assert(offsetof(vezFifoStatus, in) + offsetof(vezFifoDir, iUsed) == 36);

// RDAIOC_STARTDMA argument: words from memory A (offset in register 13) to
// the DMA buffer.
struct vezDmaRequest {
  int32_t iWords;      // length in words
  int32_t iBufOffset;  // destination offset in words within the DMA buffer
  int32_t iZero;
};
static_assert(sizeof(vezDmaRequest) == 12);

// Interrupt-channel register bits.
constexpr uint32_t VEZ_INT_LOAD = 0x04000000;    // with (target & mask): load the compare target
constexpr uint32_t VEZ_INT_MODE = 0x08000000;    // with 0x10000000, 0x20000000: clock source bits
constexpr uint32_t VEZ_INT_MODE0 = 0x10000000;
constexpr uint32_t VEZ_INT_MODE1 = 0x20000000;
constexpr uint32_t VEZ_INT_ARM = 0x40000000;
constexpr uint32_t VEZ_INT_DISARM = 0x80000000;  // read: bit 31 set while not armed

// The banner of the version file for driver V4.3.
constexpr int VEZ_DRIVER_MAJOR = 4;
constexpr int VEZ_DRIVER_MINOR = 3;
