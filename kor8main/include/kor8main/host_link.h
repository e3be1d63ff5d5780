// Host link records: the 7-bit framing shared with the host computer and the
// antenna daemons, the record layouts of both directions, the angle records
// and the decoder of inbound records.
#pragma once

#include <cstddef>
#include <pthread.h>

#include <cstdint>

// ---- framing ------------------------------------------------------------------
// A record: start byte 0x80..0xFE naming its kind, data bytes 0x00..0x7F, end
// byte 0xFF.  Lengths below count the start and data bytes, not the end byte,
// unless a name ends in _BYTES (the whole record on the wire).

constexpr uint8_t HOST_END = 0xFF;
constexpr int HOST_RECORD_MAX = 120;   // receive buffer: longer is a bad record

// 7-bit groups, lowest first.
void pack7bit7(uint8_t *out, uint32_t v);
void pack7bit14(uint8_t *out, uint32_t v);
void pack7bit21(uint8_t *out, uint32_t v);
void pack7bit28(uint8_t *out, uint32_t v);
void pack7bit32(uint8_t *out, uint32_t v);   // five bytes, the last holds bits 28-31
// A 16-bit angle (or signed velocity) rounded to 14 bits, low group first.
void packAngle14(uint8_t *out, uint16_t v);
// The low 14 bits as they are, low group first.
void packRaw14(uint8_t *out, uint32_t v);
// A target of an inbound record: hi * 512 + lo * 4.
uint16_t uUnpackAngle14(const uint8_t *in);

// ---- outbound angle records ---------------------------------------------------

// isio_xmtfmt / istag_format codes.
enum : int { HOST_FMT_NONE = 0, HOST_FMT_RCV03 = 1, HOST_FMT_RCV01 = 3, HOST_FMT_RCV05 = 6 };

struct hostRcv01 {
  uint8_t start;            // 0x80
  uint8_t azAngle[2];       // servo angles
  uint8_t elAngle[2];
  uint8_t flags1, flags2;
  uint8_t end;
};
static_assert(sizeof(hostRcv01) == 8 && offsetof(hostRcv01, flags1) == 5);

struct hostRcv02 {
  uint8_t start;            // 0x80
  uint8_t azAngle[2];
  uint8_t elAngle[2];
  uint8_t azVelocity[2];
  uint8_t elVelocity[2];
  uint8_t flags1, flags2, flags3;
  uint8_t attenuation;
  uint8_t timeTag[2];       // sample time, low 14 bits of the millisecond clock
  uint8_t end;
};
static_assert(sizeof(hostRcv02) == 16 && offsetof(hostRcv02, flags1) == 9 && offsetof(hostRcv02, timeTag) == 13);

struct hostRcv05 {
  uint8_t head[15];         // bytes 0 to 14 of hostRcv02
  uint8_t dualFlags;        // 15
  uint8_t dualModes;        // 16
  uint8_t dualRequests;     // 17
  uint8_t polarisation;     // 18
  uint8_t spare[4];         // 19-22
  uint8_t end;
};
static_assert(sizeof(hostRcv05) == 24 && offsetof(hostRcv05, polarisation) == 18);

struct hostRcv03 {
  uint8_t start, zero;
  uint8_t azAngle[2], elAngle[2];
  uint8_t azAntenna[2], elAntenna[2];
  uint8_t pitch[2], roll[2], heading[2];
  uint8_t azVelocity[2], elVelocity[2];
  uint8_t pitchRate[2], rollRate[2], headingRate[2];
  uint8_t flags1, flags2, flags3;
  uint8_t attenuation;
  uint8_t timeTag[2];
  uint8_t latitude[3], longitude[3];
  uint8_t height[2];
  uint8_t eastVelocity[2], northVelocity[2], verticalVelocity[2];
  uint8_t end;
};
static_assert(sizeof(hostRcv03) == 47 && offsetof(hostRcv03, pitch) == 10 && offsetof(hostRcv03, flags1) == 26 &&
              offsetof(hostRcv03, latitude) == 32 && offsetof(hostRcv03, height) == 38 &&
              offsetof(hostRcv03, verticalVelocity) == 44);

// One sample of what the angle records carry beside the status images: the
// servo state of both axes (0 AZ, 1 EL) and the INU record.
struct hostAngleSample {
  uint16_t servoAngle[2];        // binary angles
  uint16_t antennaAngle[2];
  int16_t velocity[2];           // smoothed, bin/s
  uint32_t sampleTimeMs;
  // INU
  uint16_t pitch, roll, heading; // binary angles
  int16_t pitchRate, rollRate, headingRate;
  uint8_t inuStatus;
  uint32_t latitude, longitude;  // 32-bit binary angles
  int32_t height;                // hundredths of a metre
  int32_t eastVelocity, northVelocity, verticalVelocity;   // hundredths of m/s
  // dual-controller supervision
  uint16_t dualStateWord;
  uint8_t ownMode, otherMode;
};

// Writes the record of the format and its name ("RCV01" ...) when name is
// not null (room for 6); returns its length (8, 16, 24 or 47), 0 for format 0.
int angleRecordBuild(int format, const hostAngleSample *sample, uint8_t *buffer, char *name);
uint8_t hostFlagByte1();
uint8_t hostFlagByte2(bool rcv01);
uint8_t hostFlagByte3(uint16_t dualStateWord);
uint8_t hostAttenuation();

// ---- other outbound records -------------------------------------------------

constexpr int HOST_TIME_BYTES = 11;
constexpr int HOST_INTBITE_BYTES = 13;
constexpr int HOST_ADCBITE_BYTES = 33;
constexpr int HOST_AUXSTSBITE_BYTES = 13;
constexpr int HOST_CHAT_BYTES = 8;
constexpr int HOST_ADC_CHANNELS = 10;

struct hostTimeRecord {
  uint8_t start;            // 0xB0
  uint8_t year[2];
  uint8_t month, day, hour, minute, second, hundredths;
  uint8_t zero;
  uint8_t end;
};
static_assert(sizeof(hostTimeRecord) == HOST_TIME_BYTES && offsetof(hostTimeRecord, hundredths) == 8);

struct hostIntBiteRecord {
  uint8_t start;            // 0xC0
  uint8_t id;
  uint8_t shutdown[5];      // bits 0-27 in four groups, then bits 28-31 and flags
  uint8_t inu;              // inuStatus bits (stabilised platform)
  uint8_t status1, status2;
  uint8_t virtual1, virtual2;
  uint8_t end;
};
static_assert(sizeof(hostIntBiteRecord) == HOST_INTBITE_BYTES && offsetof(hostIntBiteRecord, inu) == 7 &&
              offsetof(hostIntBiteRecord, virtual1) == 10);

struct hostAdcBiteRecord {
  uint8_t start;            // 0xAF
  uint8_t id;
  uint8_t millivolts[HOST_ADC_CHANNELS][3];   // 21-bit two's complement
  uint8_t end;
};
static_assert(sizeof(hostAdcBiteRecord) == HOST_ADCBITE_BYTES && offsetof(hostAdcBiteRecord, millivolts) == 2);

struct hostAuxBitsRecord {  // auxiliary status BITE out, auxiliary control bits in
  uint8_t start;            // 0xC0
  uint8_t id;
  uint8_t bits[10];         // 64 image bits
  uint8_t end;
};
static_assert(sizeof(hostAuxBitsRecord) == HOST_AUXSTSBITE_BYTES && offsetof(hostAuxBitsRecord, bits) == 2);

struct hostChatRecord {
  uint8_t start;            // 0xF1
  uint8_t text[6];
  uint8_t end;
};
static_assert(sizeof(hostChatRecord) == HOST_CHAT_BYTES);

void timeRecordBuild(uint8_t *record, uint16_t year, uint16_t month, uint16_t day, uint32_t secondsOfDay,
                     uint16_t milliseconds);
void intBiteBuild(uint8_t *record, uint8_t id, uint32_t shutdownWord, bool startupErrors, bool stabilised,
                  uint8_t inuStatus, bool inuStale);
void adcBiteBuild(uint8_t *record, uint8_t id, const float volts[HOST_ADC_CHANNELS]);
void auxStsBiteBuild(uint8_t *record, uint8_t id, const uint8_t image[8]);
void chatRecordBuild(uint8_t *record, const char *text, int count);
// 64 image bits into the ten 7-bit bytes of an auxiliary record, and back.
void packAuxBits(uint8_t *out, const uint8_t image[8]);
void unpackAuxBits(uint8_t image[8], const uint8_t *in);

// ---- inbound records --------------------------------------------------------

// One decoded antenna command per axis (0 AZ, 1 EL).
struct hostAxisCommand {
  uint8_t mode;             // 2 velocity, 3 position
  uint8_t pad;
  int16_t velocity;         // bin/s
  uint16_t target;          // binary angle
  int16_t driveLevel;       // never set by a record
};
static_assert(sizeof(hostAxisCommand) == 8);

enum : uint8_t { HOST_AXIS_VELOCITY = 2, HOST_AXIS_POSITION = 3 };

struct hostLinkCounters {
  uint16_t goodIn, badIn;
  uint32_t bytesIn;
  uint32_t recordsOut, bytesOut;
};

extern hostAxisCommand hostAxisCommands[2];
extern hostLinkCounters hostCounters;
// lastCommandMs and hostControl (watchdog), hostResetRequest and
// polChangeCount (control tick) are declared with their owners.
extern uint8_t hostPolCode;
extern volatile uint8_t hostDualModeRequest;    // 0 none, else 1..3
extern volatile uint8_t hostDualModeNew;        // set with every new request

// Force flags of the processor's own BITE units (internal, analog, aux status).
extern volatile uint8_t intBiteForce, adcBiteForce, auxStsBiteForce;

// BITE command hook of one unit: code, unit id (-1 all units), time.
using hostBiteHook = void (*)(int code, int unitId, uint32_t nowMs);
void intBiteCommand(int code, int unitId, uint32_t nowMs);
void adcBiteCommand(int code, int unitId, uint32_t nowMs);
void auxStsBiteCommand(int code, int unitId, uint32_t nowMs);

// Applies a stored command to the servo's axis command of that axis (by
// default axisCmd[axis]); null leaves the decoded commands where they are.
extern void (*hostServoCommandHook)(int axis, const hostAxisCommand *command);

// Decodes one complete record (start byte first, no end byte); 1 when it
// was taken, 0 when counted as bad or ignored.
int hostRecordDecode(int length, const uint8_t *record);

// ---- host link tasks ----------------------------------------------------------

// What the link needs from the INU: its time and status; false while the INU
// is stale or absent (then no time record goes out).
struct hostInuView {
  uint16_t year, month, day, milliseconds;
  uint32_t secondsOfDay;
  uint8_t status;          // inuStatus
};
// Where the link takes the servo's and the INU's state: by default the servo
// task's records (angleSampleLock, the axis records, inuRecord, adcVolts);
// a test may put its own source in.
extern bool (*hostInuHook)(hostInuView *out);
// Fills the sample under angleSampleLock; false when there is none.
extern bool (*hostAngleSampleHook)(hostAngleSample *out);
// Waits up to ms for angleSampleCount to differ from *seen (then updated);
// true when a new sample came.
extern bool (*hostWaitSampleHook)(int ms, uint32_t *seen);
// The ten analog input voltages.
extern void (*hostAdcVoltsHook)(float volts[HOST_ADC_CHANNELS]);

// Serial I/O monitor: channel n is watch-mask bit 1 << n; an entry is the
// byte + 256 x channel.  The host link uses channels 0 (received) and 1 (sent).
constexpr uint32_t SIO_CHANNEL_RHOST = 1u << 0;
constexpr uint32_t SIO_CHANNEL_XHOST = 1u << 1;
constexpr int SIO_MONITOR_FIFO_BYTES = 8192;
extern volatile uint32_t sioWatchMask;
extern pthread_mutex_t sioMonitorLock;
// The monitor FIFO (initialised on first use).
uint16_t *sioMonitorFifo();
void sioMonitorLog(uint32_t channelBit, const uint8_t *data, int length);

void hostSend(const uint8_t *data, int length, const char *tag);
void hostChatSend(const uint8_t *records, int count);
bool hostStatusBuild(bool newSample);

// The receive splitter: feeds bytes of the link into the record buffer and
// hands every complete record to hostRecordDecode.
void hostRcvReset();
void hostRcvFeed(const uint8_t *bytes, int count);

void *hostRcvTask(void *task);
void *hostNetTask(void *task);
void *hostXmtTask(void *task);
// The network receive loop's lock callback: 'l' (108) locks the angle-log
// mutex of the servo task (angleLogMutex), anything else unlocks it.
void angleLogLock(int op);
void *serialTagTask(void *task);
