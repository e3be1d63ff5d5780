// The antenna status segment tavo_antenna (ant_status_shm) with its cluster
// libs_antenna_cluster, and the antenna library's functions on it.
//
// Every program of a machine that deals with the antenna maps the same
// 99,044-byte segment; its layout is fixed (x86_64, host byte order unless a
// field says otherwise).  Bytes that no field names are unused and stay zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/status.h"
#include "tal/timerec.h"

// ---------------------------------------------------------------------------
// Names, sizes, the cluster

constexpr const char *ANT_SEGMENT_NAME = "tavo_antenna";
constexpr int ANT_SEGMENT_SIZE = 99044;
constexpr const char *ANT_CLUSTER_NAME = "libs_antenna_cluster";
constexpr uint32_t ANT_CLUSTER = 5;
constexpr uint32_t ANT_CLUSTER_LOCKS = 4;
constexpr uint32_t ANT_CLUSTER_FLAGS = 8;
constexpr uint32_t ANT_LOCK_ANGLE_FILTER = 0x50000;
constexpr uint32_t ANT_LOCK_ATTITUDE_FILTER = 0x50001;
constexpr uint32_t ANT_LOCK_COMMANDS = 0x50002;
constexpr uint32_t ANT_LOCK_REMOTE_CLIENTS = 0x50003;
constexpr uint32_t ANT_FLAG_FIRST = 0x50000;  // flags 0x50000 + i, i = 0..7

// Program types passed to iAntInitialize.
enum : int {
  ANT_PROG_GENERIC = 0,      // bitemon, PedLog, the default attach
  ANT_PROG_PED_XMT = 1,      // ped_xmt of channel 1
  ANT_PROG_PED_RCV = 2,      // ped_rcv of channel 1
  ANT_PROG_PED_XMT2 = 3,     // ped_xmt of channel 2
  ANT_PROG_PED_RCV2 = 4,     // ped_rcv of channel 2
  ANT_PROG_PEDSIM_XMT = 5,
  ANT_PROG_PEDSIM_RCV = 6,
  ANT_PROG_KOR8 = 7,
  ANT_PROG_ZEL8 = 8,
  ANT_PROG_PED_STOP = 9,
  ANT_PROG_OTHER = 10,
  ANT_PROG_RELAY = 11,       // relay program outside the suite (chat bytes)
  ANT_PROG_MAX = 11,
};

// Statuses of facility 100 (value 100 << 16 | message).
constexpr tal_status ANT_BAD_CONTROL_FORMAT = 0x640001;  // icontrol_format / icontrol2_format
constexpr tal_status ANT_BAD_CHANNEL = 0x640002;         // serial device or UDP address text
constexpr tal_status ANT_BAD_STATUS_FORMAT = 0x640003;   // istatus_format / istatus2_format
constexpr tal_status ANT_NO_RCV_PID = 0x640005;          // ped_rcv wanted but not running
constexpr tal_status ANT_NO_XMT_PID = 0x640006;          // ped_xmt wanted but not running
constexpr tal_status ANT_SETUP_CHANGED = 0x640009;       // setup_ant.conf differs from the segment
constexpr tal_status ANT_OTHER_TYPE = 0x64000C;          // attached already with another type
constexpr tal_status ANT_BAD_TYPE = 0x64000D;            // program type above 11
constexpr tal_status ANT_RCV_RUNNING = 0x64000E;         // a ped_rcv is attached already
constexpr tal_status ANT_SIMRCV_RUNNING = 0x64000F;      // a pedsim_rcv is attached already
constexpr tal_status ANT_SIMXMT_RUNNING = 0x640010;      // a pedsim_xmt is attached already
constexpr tal_status ANT_XMT_RUNNING = 0x640011;         // a ped_xmt is attached already
constexpr tal_status ANT_SYNTAX = 0x640012;              // antenna command syntax (the text)
constexpr tal_status ANT_SIM_NO_SEGMENT = 0x640013;      // simulator before the segment exists
constexpr tal_status ANT_NO_SEGMENT = 0x640014;          // daemon or ped_stop before the segment
constexpr tal_status ANT_BAD_INDEX = 0x640015;           // "Bad index in AntSet"
constexpr tal_status ANT_LINK_NAK = 0x640016;            // export server refused the client
constexpr tal_status ANT_LINK_BAD_GREETING = 0x640017;   // greeting neither Ack nor Nak
constexpr tal_status ANT_NOT_AVAILABLE = 0x640018;       // no antenna on this node
constexpr tal_status ANT_LINK_EMPTY = 0x64001A;          // empty greeting
constexpr tal_status ANT_RELAY_RUNNING = 0x64001B;       // a relay program is attached already
constexpr tal_status ANT_RELAY_TCP = 0x64001C;           // relay with the TCP interface
constexpr tal_status ANT_ANGLE_JUMP = 0x64001E;          // angle jump (text)
constexpr tal_status ANT_ANGLE_JUMP_END = 0x64001F;      // angles steady again (text)
constexpr tal_status ANT_ATTITUDE_JUMP = 0x640020;       // attitude jump (text)
constexpr tal_status ANT_ATTITUDE_JUMP_END = 0x640021;   // attitude steady again (text)
constexpr tal_status ANT_RELAY_NO_CONTROL = 0x640022;    // relay while the host does not control
constexpr tal_status ANT_CHAT_DROPPED = 0x640028;        // chat queue full, bytes dropped (count)
constexpr tal_status ANT_DAEMON_GONE = 0x640029;         // a wanted daemon is not running (name, pid)
constexpr tal_status ANT_DAEMON_RESTARTED = 0x64002A;    // that daemon runs again (name, pid)
constexpr tal_status ANT_DAEMON_IDLE = 0x64002B;         // a daemon runs but stopped working (name, pid)
constexpr tal_status ANT_NOT_READY = 0x6B0026;           // 107:38 program did not report ready (name)

// Bits of iControlBits, iStatusBits and the three masks.
enum : int32_t {
  ANT_ST_LOCAL = 0x1,
  ANT_ST_TRLOCAL = 0x2,
  ANT_ST_LOW_AIRFLOW = 0x4,
  ANT_ST_LOW_WGP = 0x8,
  ANT_ST_INTERLOCK_OPEN = 0x10,
  ANT_ST_STANDBY = 0x20,
  ANT_ST_MAG_CURRENT = 0x40,
  ANT_ST_SHUTDOWN = 0x80,
  ANT_ST_SIGFAULT = 0x100,
  ANT_ST_CALIB_AZ = 0x200,
  ANT_ST_CALIB_EL = 0x400,
  ANT_BIT_SERVO = 0x10000,        // control and status
  ANT_BIT_RADIATE = 0x20000,      // control and status
  ANT_BIT_TRPOWER = 0x40000,      // control and status
  ANT_CT_TAVOMODE = 0x80000,
  ANT_CT_RESET = 0x100000,
  ANT_CT_AUTORAD = 0x200000,
  ANT_CT_NOISE = 0x400000,
  ANT_BIT_SIGGEN = 0x800000,      // control and status
  ANT_BIT_SIGCW = 0x1000000,      // control and status
  ANT_BIT_PWBW = 0x2000000,       // control and status
  ANT_CT_NST = 0x4000000,
  ANT_BIT_POLAR = 0x8000000,      // control and status
  ANT_CT_ALWAYS = 0x10000000,
  ANT_CT_PW_UNSET = 0x20000000,
  ANT_ST_CRITICAL_ALLOWED = 0xDC,  // only these status bits can be critical
};

// Byte FIFOs of the segment (tal/bytefifo.h: 3 header words + 1 word a byte).
constexpr int ANT_CHATIN_FIFO_BYTES = 40006;
constexpr int ANT_CHATOUT_FIFO_BYTES = 166;
constexpr int ANT_SIM2PED_FIFO_BYTES = 806;
constexpr int ANT_PED2SIM_FIFO_BYTES = 206;

// Filters: 200 points of 6 angle channels and of 12 attitude channels.
constexpr int ANT_FILTER_POINTS = 200;
constexpr int ANT_ANGLE_CHANNELS = 6;
constexpr int ANT_ATTITUDE_CHANNELS = 12;
constexpr int ANT_FILTER_BIN_MS = 20;

constexpr int ANT_COMMAND_RECORDS = 37;
constexpr int ANT_COMMAND_TEXT = 128;
constexpr int ANT_TEXT_COMMANDS = 28;   // records 0..27: text commands by keyword
constexpr int ANT_BITE_RECORD = 28;     // records 28..35: BITE packet of unit 0..7
constexpr int ANT_ANGLE_RECORD = 36;    // last raw angle packet
constexpr uint32_t ANT_SEEN_LINK = 0x80000000u;  // reader bit of the export link
constexpr int ANT_REMOTE_CLIENTS = 5;
constexpr int ANT_BITE_UNITS = 8;
constexpr int ANT_BITE_ITEMS = 256;
constexpr int ANT_BITE_PACKET = 128;

// Indexes into lBiteReq.
enum : int { ANT_BITE_REQ_M = 0, ANT_BITE_REQ_F = 1, ANT_BITE_REQ_D = 2, ANT_BITE_REQ_C = 3 };

// ---------------------------------------------------------------------------
// Records of the segment

// One pedestal channel (two at the start of the segment).
struct ant_channel {
  int16_t lXmtWanted;       // a ped_xmt is to run (the host controls the antenna)
  int16_t lRcvWanted;       // a ped_rcv is to run
  int32_t iXmtPid;          // 0 when none
  int32_t iRcvPid;
  int32_t iXmtReady;        // written by ped_xmt: 0 not yet, 1 ready, else its failure status
  int32_t iRcvReady;
  uint8_t sBadPacket[60];   // last bytes that could not form a packet
  int32_t iBadPacketLen;    // 0..60
  uint8_t sOddPacket[60];   // last packet of an unexpected kind
  int32_t iOddPacketLen;    // 0..60; the reader clears it
  int32_t iBytesIn;
  int32_t iBytesOut;
  int32_t iBadIn;           // packets rejected
  int32_t iBadOut;          // bytes that could not be sent
};
static_assert(sizeof(ant_channel) == 164);
static_assert(offsetof(ant_channel, iRcvReady) == 16 && offsetof(ant_channel, iBadPacketLen) == 80 &&
              offsetof(ant_channel, iOddPacketLen) == 144 && offsetof(ant_channel, iBadOut) == 160);

// Remote client table entry (lock 0x50003).
struct ant_remote_client {
  int32_t iId;     // 0 ends the used part of the table
  uint32_t iMs;    // millisecond clock of the last note
};
static_assert(sizeof(ant_remote_client) == 8);

// Head of a time-stamped sample filter.  Points follow it: each is uint32
// iTime, uint8 lPointValid, 3 zero bytes, then iChannels doubles, so
// (iChannels + 1) x 8 bytes.  In the segment the doubles are only 4-byte
// aligned: read and write them with memcpy.
struct filter_memory {
  int32_t iBinMs;          // samples in the same quantum replace each other
  int32_t iPoints;         // 3..500
  int32_t iChannels;       // 1..16
  int32_t iNewest;         // index of the newest point
  uint8_t iWrapKind[16];   // 0 plain, 1 [0, 360), 2 (-180, 180], 3 (-90, 270]
};
static_assert(sizeof(filter_memory) == 32);

struct filter_point_head {
  uint32_t iTime;
  uint8_t lPointValid;
  uint8_t pad[3];
};
static_assert(sizeof(filter_point_head) == 8);

constexpr int filter_memory_bytes(int points, int channels) { return 32 + points * (channels + 1) * 8; }

struct ant_angle_filter_memory {
  filter_memory Head;
  uint8_t Points[ANT_FILTER_POINTS * (ANT_ANGLE_CHANNELS + 1) * 8];
};
static_assert(sizeof(ant_angle_filter_memory) == 11232);

struct ant_attitude_filter_memory {
  filter_memory Head;
  uint8_t Points[ANT_FILTER_POINTS * (ANT_ATTITUDE_CHANNELS + 1) * 8];
};
static_assert(sizeof(ant_attitude_filter_memory) == 20832);

// One mailbox record (CommandRecord[37]).
struct ant_command_record {
  uint32_t iSenderType;              // program type of the poster
  uint32_t iSenderPid;
  uint32_t iSeenMask;                // one bit per reader that collected this post
  int32_t iLength;                   // 0..128; 0 means empty
  uint8_t sText[ANT_COMMAND_TEXT];   // not NUL-terminated
};
static_assert(sizeof(ant_command_record) == 144);

// State of one BITE unit (BiteUnit[8]).
struct bite_unit_state {
  uint8_t sPacket[ANT_BITE_PACKET];  // last packet of the unit
  int32_t iUnitBytesIn;
  int32_t iUnitBytesOut;
  uint32_t iUnitReportMs;            // millisecond clock of the last packet
  uint8_t lUnitReqM;                 // request bytes consumed by ped_xmt
  uint8_t pad0;
  uint8_t lUnitReqD;
  uint8_t lUnitReqF;
  uint8_t lUnitReqC;
  uint8_t pad1[3];
};
static_assert(sizeof(bite_unit_state) == 148);
static_assert(offsetof(bite_unit_state, iUnitReportMs) == 136 && offsetof(bite_unit_state, lUnitReqM) == 140 &&
              offsetof(bite_unit_state, lUnitReqD) == 142 && offsetof(bite_unit_state, lUnitReqC) == 144);

// The segment tavo_antenna.
struct ant_status_shm {
  ant_channel Channel[2];
  uint8_t pad0[8];
  int32_t iImportPid;              // recorded by an import program outside the suite
  uint8_t pad1[156];
  uint8_t lShutdown;               // set by ped_stop; filter locks are skipped while set
  uint8_t lSimOption;              // bit 0 of the attach options
  uint8_t lSimXmtStarted;
  uint8_t lSimRcvStarted;
  int32_t iSimXmtPid;
  int32_t iSimRcvPid;
  int32_t iRelayPid;
  uint32_t iRelayWord;             // IPv4 address, network byte order
  int16_t iAzMode;                 // 0 stop, 1 velocity, 2 position
  int16_t iElMode;
  uint16_t iAzPosCmd;              // 16-bit binary angles
  uint16_t iElPosCmd;
  float fAzVelCmd;                 // deg/s
  float fElVelCmd;
  int32_t iControlBits;            // commanded outputs (ANT_* bits)
  int32_t iStatusBits;             // reported status (ANT_* bits)
  int16_t iPwbwState;              // 0..3
  int16_t iPwbwCmd;
  int16_t iPolarState;             // 0..7
  int16_t iPolarCmd;
  int32_t iSigGenLevel;
  int32_t iSigGenCmd;
  char sReportModeCmd[20];         // NUL-terminated within 20
  int32_t iReportModeCmd;          // 1..7 in sreport_mode, 0 none
  int32_t iReportModeState;
  int32_t iNstFilterBits;          // one bit per report site 0..3
  uint32_t iNstFilterTime[4];      // millisecond clock of each bit's last change
  int32_t iNstOut;
  uint32_t iPacketTimeMs;          // millisecond clock of the last pedestal packet
  uint32_t iAngleTimeMs;           // ... of the last angle sample
  uint32_t iInuTimeMs;             // ... of the last attitude sample
  int32_t iAccessCount;            // bumped by every status reader (a hint)
  int32_t iCommandCount;           // bumped by every command (a hint)
  ant_remote_client RemoteClient[ANT_REMOTE_CLIENTS];
  int32_t iControlMask;
  int32_t iStatusMask;
  int32_t iCriticalMask;
  int16_t iInuFlags;
  int16_t lToggleActive;
  ymds_time ToggleStart;
  ymds_time RadiateOnTime;         // UTC
  int32_t iTimeState;              // 1 when valid
  int32_t iTimeError;              // 0 when none
  int32_t lTimeSetReq;
  int32_t iTimeSetValue;
  int32_t iTimeOffsetMs;           // valid within +-604,799,999
  uint32_t iTimeRecvMs;
  ymds_time PacketTime;
  int16_t iServoAmpAck;            // servo-amplifier reply flags, written by ped_rcv
  int16_t iServoAmpNak;
  int32_t lExtStatus;              // 1 when istatus_format is 6
  int32_t iExtStatus[17];
  int16_t iDkorMode;
  uint8_t iDkorWuse;
  uint8_t iDkorRlnq;
  ant_manual_setup FileSetup;      // setup_ant.conf as read by the first attacher
  ant_manual_setup ActiveSetup;    // the setup in force
  uint8_t sBitePacket[128];        // last BITE status packet
  int32_t iBitePacketLen;          // the reader clears it
  uint8_t lBiteReq[4];             // M, F, D, C (ANT_BITE_REQ_*)
  int16_t lBiteIntroReq;
  int16_t lBiteChanged;
  uint32_t BiteValueBits[8];       // bit i of word i / 32 is item i
  uint32_t BiteFaultBits[8];
  uint32_t BiteCriticalBits[8];
  uint32_t BiteStateBits[8];
  uint32_t BiteEventBits[8];
  float fBiteValue[ANT_BITE_ITEMS];
  int32_t iBiteSummary;            // 0 all well, 1 fault, 2 critical
  int32_t iBiteFirstItem;
  bite_unit_state BiteUnit[ANT_BITE_UNITS];
  int32_t iBiteSetupCount;
  bitemon_setup BiteSetup;
  ant_angle_filter_memory AngleFilter;
  ant_attitude_filter_memory AttitudeFilter;
  ant_command_record CommandRecord[ANT_COMMAND_RECORDS];
  uint16_t ChatInFifo[ANT_CHATIN_FIFO_BYTES / 2];    // ped_rcv -> relay program
  uint16_t ChatOutFifo[ANT_CHATOUT_FIFO_BYTES / 2];  // CHAT commands -> ped_xmt
  uint16_t SimToPedFifo[ANT_SIM2PED_FIFO_BYTES / 2]; // simulator -> daemons
  uint16_t PedToSimFifo[ANT_PED2SIM_FIFO_BYTES / 2]; // daemons -> simulator
};
static_assert(sizeof(ant_status_shm) == ANT_SEGMENT_SIZE);
static_assert(alignof(ant_status_shm) == 4);
static_assert(offsetof(ant_status_shm, iImportPid) == 336);
static_assert(offsetof(ant_status_shm, lShutdown) == 496);
static_assert(offsetof(ant_status_shm, iSimXmtPid) == 500);
static_assert(offsetof(ant_status_shm, iRelayWord) == 512);
static_assert(offsetof(ant_status_shm, iAzMode) == 516);
static_assert(offsetof(ant_status_shm, fAzVelCmd) == 524);
static_assert(offsetof(ant_status_shm, iControlBits) == 532);
static_assert(offsetof(ant_status_shm, iPwbwState) == 540);
static_assert(offsetof(ant_status_shm, iSigGenLevel) == 548);
static_assert(offsetof(ant_status_shm, sReportModeCmd) == 556);
static_assert(offsetof(ant_status_shm, iReportModeCmd) == 576);
static_assert(offsetof(ant_status_shm, iNstFilterBits) == 584);
static_assert(offsetof(ant_status_shm, iNstFilterTime) == 588);
static_assert(offsetof(ant_status_shm, iNstOut) == 604);
static_assert(offsetof(ant_status_shm, iPacketTimeMs) == 608);
static_assert(offsetof(ant_status_shm, iAccessCount) == 620);
static_assert(offsetof(ant_status_shm, RemoteClient) == 628);
static_assert(offsetof(ant_status_shm, iControlMask) == 668);
static_assert(offsetof(ant_status_shm, iCriticalMask) == 676);
static_assert(offsetof(ant_status_shm, iInuFlags) == 680);
static_assert(offsetof(ant_status_shm, ToggleStart) == 684);
static_assert(offsetof(ant_status_shm, RadiateOnTime) == 696);
static_assert(offsetof(ant_status_shm, iTimeState) == 708);
static_assert(offsetof(ant_status_shm, iTimeOffsetMs) == 724);
static_assert(offsetof(ant_status_shm, iTimeRecvMs) == 728);
static_assert(offsetof(ant_status_shm, PacketTime) == 732);
static_assert(offsetof(ant_status_shm, iServoAmpAck) == 744 && offsetof(ant_status_shm, iServoAmpNak) == 746);
static_assert(offsetof(ant_status_shm, lExtStatus) == 748);
static_assert(offsetof(ant_status_shm, iExtStatus) == 752);
static_assert(offsetof(ant_status_shm, iDkorMode) == 820);
static_assert(offsetof(ant_status_shm, iDkorWuse) == 822 && offsetof(ant_status_shm, iDkorRlnq) == 823);
static_assert(offsetof(ant_status_shm, FileSetup) == 824);
static_assert(offsetof(ant_status_shm, ActiveSetup) == 1604);
static_assert(offsetof(ant_status_shm, sBitePacket) == 2384);
static_assert(offsetof(ant_status_shm, iBitePacketLen) == 2512);
static_assert(offsetof(ant_status_shm, lBiteReq) == 2516);
static_assert(offsetof(ant_status_shm, lBiteIntroReq) == 2520 && offsetof(ant_status_shm, lBiteChanged) == 2522);
static_assert(offsetof(ant_status_shm, BiteValueBits) == 2524);
static_assert(offsetof(ant_status_shm, BiteFaultBits) == 2556);
static_assert(offsetof(ant_status_shm, BiteCriticalBits) == 2588);
static_assert(offsetof(ant_status_shm, BiteStateBits) == 2620);
static_assert(offsetof(ant_status_shm, BiteEventBits) == 2652);
static_assert(offsetof(ant_status_shm, fBiteValue) == 2684);
static_assert(offsetof(ant_status_shm, iBiteSummary) == 3708);
static_assert(offsetof(ant_status_shm, iBiteFirstItem) == 3712);
static_assert(offsetof(ant_status_shm, BiteUnit) == 3716);
static_assert(offsetof(ant_status_shm, iBiteSetupCount) == 4900);
static_assert(offsetof(ant_status_shm, BiteSetup) == 4904);
static_assert(offsetof(ant_status_shm, AngleFilter) == 20468);
static_assert(offsetof(ant_status_shm, AttitudeFilter) == 31700);
static_assert(offsetof(ant_status_shm, CommandRecord) == 52532);
static_assert(offsetof(ant_status_shm, ChatInFifo) == 57860);
static_assert(offsetof(ant_status_shm, ChatOutFifo) == 97866);
static_assert(offsetof(ant_status_shm, SimToPedFifo) == 98032);
static_assert(offsetof(ant_status_shm, PedToSimFifo) == 98838);

// Per-process binding of a filter: every filter operation calls lock first
// and unlock last (either may be null).
using filter_lock_fn = void (*)();
struct filter_binding {
  filter_memory *pMem;
  filter_lock_fn pLock;
  filter_lock_fn pUnlock;
};

// ---------------------------------------------------------------------------
// Attach, detach, daemon start, per-process state (ant_segment*, ant_attach*)

// Attach as program type 0..11; options bit 0 sets lSimOption.
tal_status iAntInitialize(int type, int options);
tal_status antAttachDefault();               // iAntInitialize(0, 0)
tal_status iAntDetach();
// Starts ped_rcv (and ped_xmt when the host controls the antenna) for one
// channel and waits for their ready words.
tal_status startAntDaemons(ant_channel *channel, int secondChannel);

// Whether the process pid is the antenna daemon that its pid word names: a
// live process (not a zombie) started as `program` (the last part of its
// argv[0]) or with `arg` ("PED_RCV", "PED_XMT2", ...) as its argument.  A
// killed daemon leaves its pid word set; this tells it from a live one and
// from another process that took the number later.
bool lAntDaemonRuns(int32_t pid, const char *program, const char *arg);
// Watch of the daemons that should run (lRcvWanted, lXmtWanted), for a
// program that keeps the antenna attached (zel8main calls it about once a
// second).  A daemon found not running is reported (ANT_DAEMON_GONE, once
// per outage), the cluster locks it may have died holding are freed, and it
// is started again without waiting (a lock whose holder ended, whoever that
// was, is freed at every call); a later call reports it running again
// (ANT_DAEMON_RESTARTED) or its failure to start, after which a new start is
// tried every 5 s.  A daemon that runs but has stopped working (ped_xmt
// whose count of bytes sent and failed stays for three of its periods, or a
// stopped process, SIGSTOP, for 1.5 s) is reported (ANT_DAEMON_IDLE), killed
// with SIGKILL and started again the same way; a successor that stops
// working before any has worked is replaced without a further report.  A
// daemon that the watch started has 5 s more before its first work (its
// start-up time), so that one held up at its start is not replaced before
// it could work.
// Nothing while lShutdown is set (ped_stop ends them).  Takes no cluster
// lock and never blocks.
void antWatchDaemons();
// True when the angles that the filter gives for time t are held at the
// last angle sample: no sample yet, or t more than 1,000 ms after the last
// one (antPredictAngles no longer moves them).
bool lAntAnglesHeld(uint32_t t);

ant_status_shm *pAntStatus();                // null while not attached
int iAntProgramType();                       // -1 while not attached
ant_manual_setup *pAntActiveSetup();         // &ActiveSetup, null while not attached
bool lAntShutdownRequested();
bool lAntHostControls();
bool lAntAngleMaster();                      // this process feeds the filters
bool lAntSimulatorSide();                    // attached as type 5 or 6
filter_binding *pAntAngleFilter();           // this process's bindings
filter_binding *pAntAttitudeFilter();
void antLockAngleFilter();
void antUnlockAngleFilter();
void antLockAttitudeFilter();
void antUnlockAttitudeFilter();
// <TAVO_LOG or /tmp/>name.log, unbuffered, for writing; null on failure.
// From then on the process ignores SIGXFSZ: a log at the file size limit
// refuses lines (said and counted by antLogPrintf) instead of ending it.
FILE *openPedLogFile(const char *name);
// Closes a log of openPedLogFile.
void closePedLogFile(FILE *log);
// Writes whole lines to a log (a file of openPedLogFile, or stderr): a log
// that cannot take them is said once on standard error with the reason, and
// the count of lines lost goes into it, on a line of its own, before the
// next line it takes.  False when the text was not written whole.
bool antLogPrintf(FILE *log, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// Enable masks and the initial state (ant_masks*)

tal_status iAntBuildMasks();
tal_status iAntBuildInitialState();
// The masks of a setup, without storing them (the simulator's masks leave
// out the interface and host conditions and bit 0x10000000).
void antComputeMasks(const ant_manual_setup *setup, bool simulator, int32_t *control, int32_t *status,
                     int32_t *critical);

// ---------------------------------------------------------------------------
// Status readers and the status text (ant_status*)

void antGetChannelCounts(int32_t *in, int32_t *out, int32_t *badIn, int32_t *badOut);
void antGetChannel2Counts(int32_t *in, int32_t *out, int32_t *badIn, int32_t *badOut);
void antGetBadPacket(uint8_t *buffer, int size, int *length);
void antGetOddPacket(uint8_t *buffer, int size, int *length);
void antGetProcessIds(int32_t receivers[2], int32_t transmitters[2], int32_t *import);
void antGetRemoteClients(ant_remote_client *entries, int n);
void antNoteRemoteClient(int32_t id);
void antPurgeRemoteClients(uint32_t now);
void antGetNstFilter(char names[4][4], int32_t *bits);
int antGetReportMode(char *text, int size, int *index);
int antGetReportModeCmd(char *text, int size, int *index);
void antGetSigGenLimits(int32_t limits[2]);
void antGetTimePacket(ymds_time *time, char *zone, uint32_t *age, int32_t *offset, int16_t *state);
float antGetGroundHeight();
int antGetLinkAges(uint32_t *packet, uint32_t *angle, uint32_t *inu);
uint32_t antGetOldestLinkAge();
int32_t antGetControlBits();
int32_t antGetControlMask();
int antGetPolarState(int *flag);
int antGetPolarCmd();
int antGetPwbwState();
int antGetPwbwCmd();
int32_t antGetSigGenLevel();
int32_t antGetSigGenCmd();
int32_t antGetStatusBits();
int32_t antGetStatusMask();
int32_t antGetCriticalMask();
bool lAntInuStatusFormat();
int16_t lAntTimePacketValid();
int32_t antGetTimeSetReq(int32_t *value);
void antGetExtStatus(uint8_t buffer[72]);
int antGetInuFlags();
const char *sAntModeName(int code);
int antRelayReadByte();
void antRelaySetWord(uint32_t value);
// Text of at least 32 bytes; level 0 no antenna, 1 well, 2 dead or critical
// shutdown, 3 shutdown.
int iAntStatusText(char *text);

// ---------------------------------------------------------------------------
// Text commands (ant_text*)

int AntSet(const char *text);
int iAntSetValue(const char *keyword, double value);
int iAntSetValues(const char *keyword, double value1, double value2);
int iAntAzVel(float rate);
int iAntElVel(float rate);
int iAntAzPos(uint16_t angle);
int iAntElPos(uint16_t angle);
int iAntAzStop();
int iAntElStop();
int iAntAutoRad(uint16_t on);
int iAntTavoMode(uint16_t on);
int iAntNoiseGen(uint16_t on);
int iAntServo(uint16_t on);
int iAntRadiate(uint16_t on);
int iAntSigGenCw(uint16_t on);
int iAntSigGenOut(uint16_t on);
int iAntTrPower(uint16_t on);
int iAntPwbw(uint16_t code);
int iAntPolar(uint16_t code);
int iAntDkorMode(uint16_t code);
int iAntDkorRlnq(uint16_t value);
int iAntDkorWuse(uint16_t value);
int iAntNstOut(uint32_t value);
int iAntToggle(int32_t ms);
int iAntWaitRad(int32_t ms);
int iAntNoiseToggle();
int iAntReset();
int iAntTime();
int iAntNstFilter(const char *site, uint16_t on);
int iAntReportMode(const char *name, uint16_t wait);
int iAntSigGenVal(int32_t level, uint16_t wait);
int iAntChat(int byte);
int32_t antGetNstOut();

// ---------------------------------------------------------------------------
// Command records (ant_records*)

void antPostCommand(int record, const void *bytes, int length, uint32_t seenMask);
// Collects unseen records (mode 0 all, 1 not own posts, 2 not ped_rcv's);
// *out is allocated with malloc and belongs to the caller, null when 0.
int antCollectCommands(uint32_t readerMask, int mode, uint8_t **out);

// ---------------------------------------------------------------------------
// BITE status block and commands (ant_bite*)

// Display record of one item.
struct bite_item_view {
  float fValue;
  uint8_t lValue;
  uint8_t lItemCritical;
  uint8_t lFault;
  uint8_t iColour;
  uint8_t lQBite;
  uint8_t lControl;
  uint8_t lPressed;
  uint8_t lTavo;
  uint8_t iItemCode;
  char sItemText[19];   // 18 characters and the NUL at 31
};
static_assert(sizeof(bite_item_view) == 32 && offsetof(bite_item_view, sItemText) == 13);

void loadBiteSetup(const bitemon_setup *setup);
tal_status iLoadBiteSetupFile();
tal_status iWriteBiteSetupFile();
int lGetBiteSetup(bitemon_setup *copy, int force);
void getBiteItem(bitemon_field_def *item, int index);
void putBiteItem(const bitemon_field_def *item, int index);
void biteEvalUnit(int unit);
void biteSummarize();
void antGetBiteBits(uint32_t values[8], uint32_t faults[8], uint32_t criticals[8]);
void antTakeBiteEvents(uint32_t events[8]);
void antGetBiteSummary(int32_t *summary, int32_t *firstItem);
int iGetBiteUnitCounts(int32_t *bytesIn, int32_t *bytesOut, int n);
int iGetBiteUnitAges(uint32_t *ages, int n);
int iBiteItemState(const char *name);
void sBiteItemText(bite_item_view *view, int index);
int iBiteSCmd(int letter);
int iBiteUCmd(int letter, int unit);
int iBiteButton(uint16_t value, int32_t item);
// Effects of the BITESCMD, BITEUCMD and BITEBUTN keywords on the segment.
void antBiteSystemRequest(int letter);
void antBiteUnitRequest(int letter, int unitId);
void antBiteButtonPress(int value, int item);

// ---------------------------------------------------------------------------
// Provided by the filter, intake, link and simulator sources

void filterInit(filter_memory *memory, int points, int channels);
void filterBind(filter_binding *binding, filter_memory *memory, filter_lock_fn lock, filter_lock_fn unlock);
void filterAdd(filter_binding *binding, uint32_t time, const double *values);
void filterShift(filter_binding *binding, const double *deltas);
int filterPredict(filter_binding *binding, uint32_t time, double *values);
// The time packet of the segment is usable.
bool lTimePacketValid(const ant_status_shm *segment);
// Fetches the controlling host's antenna setup into ActiveSetup.
tal_status ReadRemoteSetup();
// Maps tavo_pedsim, fills it and starts pedsim_rcv and pedsim_xmt.
tal_status startPedSim(int option);
