// Processor access library: open, claim and close the signal processor, and
// move its 16-bit host words.  One handle, one processor setup and one
// calibration record per process (static storage, one thread).
//
// Interface kinds: 2 SCSI target (Linux generic SCSI driver), 3 the local
// host word FIFO (/dev/vez/zel-user), 4 a processor on another host through
// the export server (ProcExport).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "tal/dsp_setup.h"
#include "tal/status.h"
#include "tal/timerec.h"
#include "tal/zcalib.h"
#include "zel8_model.h"

// Facility-101 statuses of the library and the export protocol.
constexpr tal_status DSP_CODE_REFUSED = 0x650002;     // code file refused (text attached)
constexpr tal_status DSP_BYTES_REVERSED = 0x650003;   // the processor sees our words byte-swapped
constexpr tal_status DSP_BYTE_ORDER_BAD = 0x650004;   // byte-order test without a sane answer
constexpr tal_status DSP_TYPES_UNAVAIL = 0x650005;    // data types the processor cannot produce
constexpr tal_status DSP_NO_CUSTOM_TRIG = 0x65000A;   // custom trigger not possible
constexpr tal_status DSP_BAD_KIND = 0x65000B;         // operation on an unknown interface kind
constexpr tal_status DSP_RANGE_RES = 0x65000C;        // range resolution not whole range steps
constexpr tal_status DSP_NO_DEVICE = 0x65000D;        // the device node does not exist (name)
constexpr tal_status DSP_NOT_ON_MODEL = 0x65000E;     // not available on this model
constexpr tal_status DSP_UNAVAILABLE = 0x650010;      // the setup says no processor
constexpr tal_status DSP_NO_CAPABILITY = 0x650014;    // capability bit missing
constexpr tal_status DSP_CODE_LOADED = 0x650015;      // new code taken (versions attached)
constexpr tal_status DSP_CODE_WRONG_DSP = 0x650016;   // cannot load code into this processor
constexpr tal_status DSP_NOISE_INTERF = 0x650017;     // interference in the noise sample
constexpr tal_status DSP_NOISE_ERR0 = 0x650018;
constexpr tal_status DSP_NOISE_ERR1 = 0x650019;
constexpr tal_status DSP_NOISE_ERR14 = 0x65001A;
constexpr tal_status DSP_TYPES_MIXED = 0x650020;      // 8-bit and 16-bit types in one request
constexpr tal_status DSP_SCSI_SENSE1 = 0x650021;      // SCSI sense codes 1..20, other
constexpr tal_status DSP_SCSI_SENSE2 = 0x650022;
constexpr tal_status DSP_SCSI_SENSE4 = 0x650023;
constexpr tal_status DSP_SCSI_SENSE8 = 0x650028;
constexpr tal_status DSP_SCSI_SENSE10 = 0x650029;
constexpr tal_status DSP_SCSI_SENSE12 = 0x65002A;
constexpr tal_status DSP_SCSI_SENSE17 = 0x65002B;
constexpr tal_status DSP_SCSI_SENSE20 = 0x65002C;
constexpr tal_status DSP_SCSI_SENSE_OTHER = 0x65002D;
constexpr tal_status DSP_SCSI_PRODUCT = 0x650033;     // SCSI target is another model
constexpr tal_status DSP_BAD_INTERFACE = 0x650036;    // setup names an unknown interface kind
constexpr tal_status DSP_BAD_MODEL = 0x650037;        // setup names an unknown model
constexpr tal_status DSP_SERVER_OLD = 0x650038;       // export server older than 8.05
constexpr tal_status DSP_MASK_SPACING = 0x65003D;
constexpr tal_status DSP_PW_PRF = 0x65003E;
constexpr tal_status DSP_PW_BITS = 0x65003F;
constexpr tal_status DSP_PEER_REFUSED = 0x650040;     // "Nak|" text of the server attached
constexpr tal_status DSP_HELD_ELSEWHERE = 0x650041;   // another client holds the processor
constexpr tal_status DSP_SHORT_READ = 0x650043;       // fewer bytes than asked
constexpr tal_status DSP_NOT_CLAIMED = 0x650044;      // needs a handle claimed for I/O
constexpr tal_status DSP_NOT_RUNNING = 0x650045;      // no processor program holds the local processor (why attached)
constexpr tal_status DSP_DEVICE_LOCKED = 0x6B000D;    // another process holds the device
constexpr tal_status DSP_NO_REPLY = 0x6B000E;         // no or bad reply, time-out, busy

enum : int32_t { DSP_KIND_SCSI = 2, DSP_KIND_FIFO = 3, DSP_KIND_REMOTE = 4 };
enum : int32_t { DSP_FLAG_INFO = 1, DSP_FLAG_IO = 2 };

constexpr uint16_t DSP_DEFAULT_PORT = 30740;
constexpr int DSP_REPLY_TIMEOUT_MS = 6000;
constexpr const char *DSP_FIFO_NODE = "/dev/vez/zel-user";
constexpr const char *DSP_PROC_NODE = "/dev/vez/zel-proc";
constexpr const char *DSP_PROTOCOL_VERSION = "8.09";

// The processor handle.  Its head is the record the runtime library's model
// functions read (model, interface kind, range step per pulse width in 1e-5
// km, acquisition clock, data-type set, option bits, pulse widths); the
// access library keeps its own fields behind it.
struct DspHandle {
  dspHandle model;
  int32_t iFd;                 // SCSI device, FIFO node or socket; -1 when none
  int32_t iPwRadiateOffWait;   // ms
  int32_t iPwWait;             // ms
  int32_t iFlags;              // DSP_FLAG_INFO, DSP_FLAG_IO
};

// Open for information (setup read, remote socket connected); the library's
// single handle, or null with *status.
DspHandle *dsp_open_info(tal_status *status);
// Open and claim for I/O; a failed claim closes the handle again.
DspHandle *dsp_open(tal_status *status);
tal_status dsp_claim_io(DspHandle *h);
tal_status dsp_close(DspHandle *h);

tal_status dsp_read(DspHandle *h, uint16_t *words, int n, int *got);
tal_status DspReadAvail(DspHandle *h, uint16_t *words, int n, int chunk, int *got);
tal_status dsp_write(DspHandle *h, const uint16_t *words, int n);
tal_status dspr_status(DspHandle *h, uint16_t *word);
tal_status DspResetKernelFifos(DspHandle *h, int op);
tal_status DspGetTime(DspHandle *h, full_time_spec *out, int utc);

tal_status DspSetZcal(DspHandle *h, const dsp_refl_cal *cal);
dsp_manual_setup *dsp_get_manual_setup(DspHandle *h);
dsp_refl_cal *dsp_get_refl_cal(DspHandle *h);
tal_status dsp_read_manual_setup(dsp_manual_setup *setup);
tal_status dsp_read_refl_cal(dsp_refl_cal *cal);
// Reads the setup files as dsp_open_info does, for what the reads say
// alone (the notes of the setup reader, such as an empty calibration file).
// A server that opens the processor in children it forks calls it before
// each fork: the children inherit that the notes were said, so a note on a
// file comes once, not on every connection.
void dsp_note_setup_files();
tal_status dsp_write_refl_cal(const dsp_refl_cal *cal);
bool lDspDigitalGain();
bool lDspIoClaimed(const DspHandle *h);
float fDspPrf();
// For a handle of the local kind: whether the processor program runs, i.e.
// a live process holds the lock of the processor's side of the word FIFO
// (the signal processor takes it at start-up, and the kernel drops it when
// that process ends).  DSP_NOT_RUNNING when nothing holds it, DSP_NO_DEVICE
// when the node is gone (driver or card simulator removed).  Other kinds
// pass.
tal_status DspLocalProcessorRuns(const DspHandle *h);
tal_status DspCheckMaskSpacing(DspHandle *h);
tal_status DspCheckPwPrf(DspHandle *h);

// Setup text of a structure of the setup family built in memory: a heap
// buffer (free()) behind prefix, the whole length in *size.
tal_status DspSetupText(const char *prefix, const char *structName, void *object, char **text,
                        int *size);
// Reads setup text held in memory into a structure (defaults first).
tal_status DspSetupFromText(const char *text, int size, const char *structName, void *object);
// Sends prefix followed by the calibration's setup text as one packet.
tal_status DspSendSetupText(DspHandle *h, const char *prefix, const dsp_refl_cal *cal,
                            const char *name, int socket);

// Remote side (export protocol, client): connects, greets, exchanges INFO,
// takes the server's setup and calibration.
tal_status DspOpenSocket(DspHandle *h, dsp_refl_cal *cal);
// Reads one data reply ("Ack|", "AkC|" compressed, "Nak|"): bytes copied or
// inflated into buf (at most capacity), -1 on failure, with *status.
int ReadExportAck(int socket, void *buf, int capacity, tal_status *status);

// Seam of the SCSI kind: the generic SCSI driver's calls.  Tests put a fake
// target behind it; null restores the system calls.
struct DspScsiPort {
  ssize_t (*write)(int fd, const void *buf, size_t n);
  ssize_t (*read)(int fd, void *buf, size_t n);
  int (*ioctl)(int fd, unsigned long request, void *arg);
};
void DspSetScsiPort(const DspScsiPort *port);
tal_status DspScsiTransfer(int fd, void *buf, int length, bool read, const uint8_t cdb[6]);
tal_status dsp_open_for_io(DspHandle *h);
tal_status DspOpenForIo(DspHandle *h);

// The library's command state, reset by every claim (dsp_cmds.cpp).
void DspResetCommandState();
