// KX-44 connector panel (KX44CP): detection and power, identity, parallel
// words and panel outputs, the analog monitor (V/F channels and the
// monitor multiplexer) and the two incremental encoders.
#pragma once

#include <cstdint>

#include "vez/kx44.h"

constexpr int KX44_PANEL_FIRMWARE = 4;
constexpr int KX44_PARALLEL_WORDS = 5;
// Parallel word of each connector: J1 0, J4 1, J7 2, J2 3, J5 4.
enum : int { KX44_J1 = 0, KX44_J4 = 1, KX44_J7 = 2, KX44_J2 = 3, KX44_J5 = 4 };

// V/F channels of the analog monitor.
enum : int {
  KX44_VF_AZ_TACH = 8, KX44_VF_EL_TACH = 9,
  KX44_VF_AZ_SYREF = 12,  // 12..15: SyRef, Sy12, Sy13, Sy23
  KX44_VF_EL_SYREF = 16,  // 16..19
  KX44_VF_PANEL = 20, KX44_VF_RELAY = 21, KX44_VF_GND = 23,
};

// Entries of kx44Analog.
enum : int {
  KX44_AN_INTERVAL = 0,   // microseconds
  KX44_AN_MUX0 = 1,       // 1..10: Mux0..Mux9
  KX44_AN_AZ_TACH = 11,
  KX44_AN_AZ_SYREF = 12,  // 12..15: SyRef, Sy12, Sy13, Sy23
  KX44_AN_EL_TACH = 16,
  KX44_AN_EL_SYREF = 17,  // 17..20
  KX44_AN_PANEL = 21,
  KX44_AN_RELAY = 22,
  KX44_AN_GND = 23,
};

// Encoder register bits (words 48 EL, 49 AZ).
constexpr uint32_t KX44_ENC_COUNT = 0x3F;
constexpr uint32_t KX44_ENC_INDEX = 1u << 13;
constexpr uint32_t KX44_ENC_ERROR = 1u << 14;

tal_status iKx44DetectBackpanel(Kx44Unit *u);
void Kx44PowerDown(Kx44Unit *u);
tal_status iKx44CheckPanelFirmware(Kx44Unit *u);
int iKx44GetPanelCode(Kx44Unit *u);
uint32_t iKx44GetPanelSerial(Kx44Unit *u);
int iKx44GetPanelRevision(Kx44Unit *u);
int iKx44GetPanelRevNum(Kx44Unit *u);
int iKx44GetPanelJumpers(Kx44Unit *u);

int iKx44SetOutputMask(Kx44Unit *u, int setBits, int clearBits);
void Kx44SetParallelWord(Kx44Unit *u, int index, uint32_t value);
uint32_t iKx44GetParallelWord(Kx44Unit *u, int index);
void Kx44SetPanelMode(Kx44Unit *u, int flags);
void Kx44SetPanelOutputs(Kx44Unit *u, int flags);
// Waits for count changes of the panel clock line; reports
// KX44_EDGE_TIMEOUT (and returns it) after 12,500 reads.
tal_status Kx44WaitPanelEdges(Kx44Unit *u, int count);

void Kx44SelectMonitorChannel(Kx44Unit *u, bool enable, int channel);
int iKx44MuxChannel(int muxIndex);
// 1 when the analog record was updated, 0 when less than minMicros passed.
int iKx44ReadSynchro(Kx44Unit *u, int minMicros, bool updateSynchros, bool updateTachs);
void Kx44SynchroReset(Kx44Unit *u);
kx44Analog *pKx44SynchroState(Kx44Unit *u);
float fKx44PanelVolts(Kx44Unit *u);
float fKx44RelayVolts(Kx44Unit *u);

// Result bits: 0 index seen, 1 error flagged.  coarse (16-bit binary angle)
// may be null.
int iKx44ReadEncoder(Kx44Unit *u, bool az, kx44Encoder *enc, const uint16_t *coarse);
