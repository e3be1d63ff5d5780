// The names under which the control processor and the hardware diagnostics
// call some KX-44 and synchro functions; each is the function beside it.
#pragma once

#include "vez/kx44.h"
#include "vez/kx44_panel.h"
#include "vez/synchro.h"

using Kx44SynchroState = kx44Analog;

// Monitor multiplexer: enable, channel code (revision-1 panels swap codes).
inline void Kx44SetSynchroMode(Kx44Unit *u, bool enable, int code) { Kx44SelectMonitorChannel(u, enable, code); }
inline int iKx44SynchroResCode(int index) { return iKx44MuxChannel(index); }
inline tal_status iKx44CountEdges(Kx44Unit *u, int n) { return Kx44WaitPanelEdges(u, n); }
inline uint32_t iKx44ReadInput(Kx44Unit *u, int channel) { return iKx44IntChannelValue(u, channel); }
inline int iKx44SetInputMask(Kx44Unit *u, int setBits, int clearBits) { return iKx44SetOutputMask(u, setBits, clearBits); }
// Drive lines: the off set, then the on set.
inline void Kx44SetLedDrive(Kx44Unit *u, int offSet, int onSet) { Kx44SetDirectDrive(u, offSet, onSet); }
inline int iKx44GetLedDrive(Kx44Unit *u) { return iKx44GetDirectInputs(u); }
inline void Kx44SetPhaseOutputs(Kx44Unit *u, int setA, int setB) { Kx44SetTriggerSources(u, setA, setB); }
// Axis true = AZ; the proximity (coarse) angle may be null.
inline int iKx44ReadShaftEncoder(Kx44Unit *u, kx44Encoder *enc, bool az, const uint16_t *proximity) {
  return iKx44ReadEncoder(u, az, enc, proximity);
}
// The demodulator's rate in degrees a second.
inline float fSynchroAngleDeg(const synchroState *s) { return fSynchroRateDegPerSec(s); }
