// The antenna servo: per-axis coefficients compiled from the axis setup,
// the axis records that carry the servo state, the control law, the servo
// task with its angle inputs, and the platform stabilisation transform.
//
// Units: angles are 16-bit binary angles (65536 per turn); drive, tach and
// velocity levels are counts with +-2047 = +-100 % of full scale; velocities
// are binary-angle units per second (bin/s).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "tal/kor8_setup.h"
#include "tal/timerec.h"

struct kor8_nv;

constexpr int SERVO_AZ = 0;
constexpr int SERVO_EL = 1;
constexpr int SERVO_HISTORY = 1041;   // one entry per law run
constexpr int SERVO_RING = 128;       // law-run rings of the virtual tach
constexpr int SERVO_WATCH_RING = 32;  // watchdog rings
constexpr int SERVO_VTACH_MAX = 64;

// Compiled coefficients of one axis (rebuilt while the tasks are stopped).
struct servoCoefs {
  int16_t rateToTach;       // bin/s -> tach counts x 4096
  int16_t tachToRate;       // tach counts -> bin/s x 1024
  float tachScale;          // K, deg/s per percent of full scale
  int16_t pedsimAccel;
  int16_t pad0;
  int32_t slewStep;
  int16_t angleMask;
  int16_t angleOffset;
  int16_t posSustain, negSustain;
  int16_t posSlope, negSlope;
  int16_t velMax;
  int16_t velDeadzone;
  int16_t velGain;
  int16_t intGain;
  int32_t intLimit;
  int16_t overspeedLevel;
  int16_t overspeedRuns;
  int16_t tcalHigh, tcalLow, tcalFixed;
  int16_t uantError;
  int16_t uantSamples;
  int16_t pservoHyst[2];
  int16_t pservoPos[2];
  int16_t pservoLevel[2];
  int16_t pservoSlope[3];
  int16_t driveOffset;
  int16_t tachOffset;
  int16_t accelMargin;
  int16_t accelZeroScale;
  int16_t uantDecay24;
  int16_t uantModel[25];
  int16_t spare;
  int16_t vtachN;
  int32_t vtachNorm;
  int32_t vtachMinTravel;
  int16_t vtachDecayN;
  int16_t vtachModel[SERVO_VTACH_MAX];
};

// The watchdog's per-axis block (written and read by the watchdog checks).
struct servoWatchBlock {
  int16_t checkIndex;   // 0..31
  int16_t holdoff;      // checks left before faults may be set
  int16_t tachAverage;  // mean of the last 10 tach means
  int16_t angleTravel;  // angle ring difference over 10 checks
  int16_t modelError;   // predicted minus measured tach mean
  int16_t errorRun;     // consecutive checks with the model error out of bounds
  int16_t tachRing[SERVO_WATCH_RING];
  int16_t driveRing[SERVO_WATCH_RING];
  int16_t angleRing[SERVO_WATCH_RING];
};

struct servoAxis {
  uint16_t rawAngle;
  int16_t antennaAngle;
  uint32_t angleTimeMs;
  int16_t auxOffset;
  uint8_t reversed, flipped;
  int16_t velocity;
  int16_t filteredTach;
  int16_t drive;
  int16_t servoAngle;
  int16_t smoothedVelocity;
  int16_t pad0;
  int32_t velocityAcc;
  int32_t integrator;
  uint16_t stepPhase;
  int16_t overspeedCount;
  uint16_t softLow, softHigh;
  uint16_t shutLow, shutHigh;
  int16_t stabHistory[16];
  int16_t lastTarget;
  uint8_t moving;
  uint8_t angleJumped;
  int16_t rawTachHistory[SERVO_HISTORY];
  int16_t filteredTachHistory[SERVO_HISTORY];
  int16_t driveHistory[SERVO_HISTORY];
  int16_t angleHistory[SERVO_HISTORY];
  servoWatchBlock watch;
  int16_t lawAngleRing[SERVO_RING];
  int16_t lawDriveRing[SERVO_RING];
  int16_t vtachHoldoff;
};

struct servoState {
  uint32_t sampleTimeMs;
  servoAxis axis[2];
};

struct axisCommand {
  volatile uint8_t mode;        // 0 stop, 1 velocity level, 2 velocity, 3 position, 4 direct drive
  volatile int16_t velLevel;
  volatile int16_t velocity;
  volatile uint16_t target;
  volatile int16_t driveLevel;
  volatile int16_t velDemand;
  volatile int16_t stabVelDemand;
};

// The internal pedestal model of an axis.  The law sets its rate once per
// law run; its position moves on with the time of every servo sample (as a
// real antenna does between law runs), so that the angles sampled every
// tick follow the scan instead of standing for two ticks in three.
struct pedsimState {
  uint32_t position;  // 32-bit binary angle
  int32_t rate;       // bin/s in 16.16 fixed point
  uint32_t iTimeMs;   // millisecond clock that position is for
  uint8_t lTimed;     // iTimeMs is set (cleared with the servo state)
};

struct platformTransform {
  float dM[9];
  float M[9];
  float pedVector[3];
  float earthVector[3];
  float earthAz, earthEl;
  float sinPedAz, cosPedAz, sinPedEl, cosPedEl;
};

// The INU record: what the inertial unit driver keeps of the unit's latest
// stored record (the platform transform reads only the attitude and rates).
// Written under angleSampleLock; readers in other threads copy it under the
// same lock.
struct inuAttitude {
  uint16_t roll, pitch, heading;              // binary angles, corrected
  int16_t rollRate, pitchRate, headingRate;   // bin/s, corrected
  uint8_t inuStatus;     // low byte of the unit's status word; 0xFF while stale
  uint8_t lNoData;       // no record stored since the driver started
  uint8_t pad0[2];
  uint32_t latitude, longitude;  // 32-bit binary angles
  ymds_time inuTime;     // the unit's own time of the latest stored record
  ymds_time receiveTime; // system time (UTC) at which it was read
  ymds_time validTime;   // receive time of the latest stored record with a good status
  int32_t bytesReceived, bytesDiscarded;   // kept below 1,000,000
  int32_t crcErrors, goodRecords;
  int32_t height;        // hundredths of a metre
  int16_t eastVelocity, northVelocity, verticalVelocity;   // hundredths of m/s, upward positive
  int16_t pad1;
};

extern servoState servo;
extern servoCoefs servoCoef[2];
extern axisCommand axisCmd[2];
extern pedsimState pedsim[2];
extern platformTransform platform;
extern inuAttitude inuRecord;
extern volatile uint8_t lInuStale;
extern float adcVolts[10];
extern uint16_t servoHistoryIndex;   // 0..1040
// The millisecond time of the angle sample behind each entry of the angle
// histories (servo.sampleTimeMs when the entry was written).
extern uint32_t servoSampleMsHistory[SERVO_HISTORY];
extern uint16_t servoRingIndex;      // 0..127
extern uint16_t servoLawCycle;       // incremented when the three-tick cycle wraps
extern uint8_t servoCycle;           // 0 AZ law, 1 EL law, 2 stabilisation step
extern pthread_mutex_t angleSampleLock;
extern pthread_cond_t angleSampleReady;
extern volatile uint32_t angleSampleCount;
extern volatile uint32_t servoTickCount;

// ---- control law --------------------------------------------------------------

float fTachScale(const kor8_aesetup *ae);
void compileServoCoefs(servoCoefs *c, const kor8_aesetup *ae);
void resetServoAxis(servoAxis *axis, const servoCoefs *c);
void servoAxisLimitsUpdate();
void servoAcceptAngle(int axisIndex, uint16_t angle, uint32_t timeMs, float maxRateDegPerSec, int lsbStep,
                      int expectedShift);
int16_t servoAxisLaw(axisCommand *cmd, servoAxis *axis, const servoCoefs *c, const kor8_aesetup *ae,
                     pedsimState *ped, uint32_t overspeedBit, int adcTach, float synchroRate, bool isElevation);
int16_t iTachToSustainDrive(int level, const servoCoefs *c);
int32_t iTachCalRatio(const servoAxis *axis, const servoCoefs *c, int32_t *accel);
int16_t iVelocityLoop(int v, const servoCoefs *c, servoAxis *axis, bool integrate);
int32_t iPositionServoRate(int32_t error, const servoCoefs *c, uint8_t *moving);
float fTachFilter(const int16_t *history, int order, float seconds);
int16_t iVirtualTach(servoAxis *axis, const servoCoefs *c, const kor8_aesetup *ae);
// Moves the pedestal model's position on to the sample time t at its rate,
// over the whole time since the last call; the first call after a clear or
// a start of the servo task only takes the time.
void pedsimAdvance(pedsimState *ped, uint32_t t);
// Clears the axis records, commands, pedestal models and indexes.
void servoStateClear();
// Compiles both axes and resets their servo state (rate computation).
void servoRatesCompile();

// ---- servo task -------------------------------------------------------------

void *servosTask(void *task);
// One tick's sensor work and law step.
void servoReadAxes(int16_t indexShift[2]);
// Everything the task does between two paced ticks (acquisition, sensor
// work, law, stepper), for a caller that paces the ticks itself.
void servoTick();
// Prepares the per-start state of the task (status masks, synchros).
// The angle-log mutex of the servo task's angle logging.
extern pthread_mutex_t angleLogMutex;

void servoTaskStart();
void servoTaskEnd();
void stepperOutputs(int phase);
// One axis's stepper pulse for a tick: phase 1 raises the step signal when
// the phase accumulator overflows, phase 0 lowers it.
void stepperAxisStep(int phase, bool *step, bool *dir, servoAxis *axis, const axisCommand *cmd,
                     const kor8_aesetup *ae);

// ---- platform stabilisation ------------------------------------------------

void platformMatrix(const inuAttitude *inu, platformTransform *t);
void platformAngles(uint16_t pedAz, uint16_t pedEl, platformTransform *t);
void platformRates(int azDemand, int elDemand, const platformTransform *t, int16_t *azPedDemand,
                   int16_t *elPedDemand);

// ---- watchdog and front panel --------------------------------------------

// Host link state the watchdog reads (written by the host link decoder).
extern volatile uint8_t hostControl;
extern volatile uint32_t lastCommandMs;
extern volatile uint8_t hostActiveUnit;
// Controller state (mode) words of a dual-controller pair: [0] this unit's,
// [1] the other unit's.  Nothing in this program sets them (the pair's
// supervision is not carried); the front panel and the RCV05 records show
// them, so they stay 0 ("--") unless a supervisor fills them.
extern volatile uint16_t dkorStateWords[2];
void *watchdogTask(void *task);
void watchdogChecks();
void axisWatchdogCheck(servoAxis *axis, const kor8_aesetup *ae, const servoCoefs *c, uint32_t tachBit,
                       uint32_t responseBit);
bool tachConsistencyTest(servoAxis *axis, const servoCoefs *c);
bool axisResponseTest(servoAxis *axis, const servoCoefs *c);
void axisIndexSupervise();
void watchdogClear();

void frontPanelUpdate();
void frontPanelFaultText(uint32_t word, char *line);
void frontPanelTemplate(char *line, int templateNumber);
void frontPanelClear();
// Number texts ending at a position of a character field (see front_panel.cpp).
void angleText360(char *field, uint16_t a, int end, bool hundredths);
void signedAngleText(char *field, uint16_t a, int end, bool hundredths);
void elevationText(char *field, uint16_t a, int end, bool hundredths);
void fixed1Text(char *field, int32_t value, int width, int end);
void fixed2Text(char *field, int32_t value, int width, int end);
void latLonText(uint32_t angle, char *field, char degree);
int digitsText(char *field, uint32_t value, int end, int minDigits, int maxDigits, int base);
int hexDigitValue(char c);

// ---- limits (shutdown word family) ----------------------------------------

void shutdownLimitCheck(const kor8_aesetup *ae, const servoCoefs *c, const servoAxis *axis, uint32_t lowBits,
                        uint32_t highBits);
uint16_t iSoftLimitClamp(uint16_t angle, const kor8_aesetup *ae, const servoAxis *axis);
// The axis lines of the help view.
void servoHelpLines(FILE *out);
