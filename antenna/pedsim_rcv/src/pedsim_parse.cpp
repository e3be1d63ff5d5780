// pedsim_rcv's parser: command packets into the simulator's commands, BITE
// interrogations into answer requests, everything else counted and sampled.
#include <cstring>

#include "ant_pedio.h"
#include "pedpkt.h"
#include "pedsim_rcv.h"
#include "tal/angle.h"
#include "tal/timerec.h"

namespace {

// Turns the incoming byte stream into changes of the simulator's shared segment. runParser keeps
// unread bytes between pos and end, takes the expected length from the lead byte and waits until
// that much is there. Accepted commands go to applyCommand, which stores them for both axes before
// logCommand prints them from the segment. Interrogations just mark units as ready to answer.
// Rejected input moves the window on by one byte.
constexpr int BUFFER_BYTES = 256;
constexpr int READ_MORE = 10;
constexpr int SAMPLE_BYTES = 128;

bool bit(uint8_t byte, int n) { return (byte >> n) & 1; }

void setBit(int32_t *word, int32_t mask, bool on) { *word = on ? (*word | mask) : (*word & ~mask); }

// XMT01 has one signed 7-bit rate byte (9); the others a rate14 per axis.
float axisRate(const uint8_t *b, int length, int rateByte) {
  // Both axes read byte 9 here; rateByte is ignored, since index 11 would lie past an 11-byte
  // packet.
  if (length == 11) return static_cast<float>(iPedXmt01RateCount(b[9]) / PED_XMT01_RATE_COUNTS);
  return static_cast<float>(iPedGetCount14(b + rateByte) / PED_RATE_COUNTS);
}

void logCommand(const ped_sim_shm *p) {
  if (!pedSimRcvLog || p->Setup.iPacketLogging != 1) return;
  char stamp[TAL_LOG_STAMP_BYTES];
  sFormatLogStamp(stamp);
  bool azVel = p->iAzModeCmd == 1, elVel = p->iElModeCmd == 1;
  antLogPrintf(pedSimRcvLog, "%s A(%c):%5.1f, E(%c):%5.1f\n", stamp, azVel ? 'V' : 'P',
               azVel ? p->fAzRateCmd : fBin16ToDeg(p->iAzPosCmd), elVel ? 'V' : 'P',
               elVel ? p->fElRateCmd : fBin16ToDeg180(p->iElPosCmd));
}

void applyCommand(ped_sim_shm *p, const uint8_t *b, int length) {
  // Stamped before the local test, so commands that local control ignores still renew the command
  // time.
  p->iCommandTimeMs = GetTimeMs();
  if (p->iStatusBits & ANT_ST_LOCAL) return;   // the pedestal is under local control
  p->iAzPosCmd = iPedGetAngle14(b + 1);
  p->iElPosCmd = iPedGetAngle14(b + 3);
  uint8_t ca = b[5], cb = b[6], cm = b[7], cl = b[8];
  int32_t cmd = p->iControlBits;
  setBit(&cmd, ANT_BIT_SIGGEN, bit(ca, 3));
  setBit(&cmd, ANT_BIT_SIGCW, bit(ca, 2));
  // Off and on are separate bits: with neither set the radiate bit keeps its state, and with both
  // set on wins because it is applied last.
  if (bit(cb, 3)) cmd &= ~ANT_BIT_RADIATE;
  if (bit(cb, 2)) cmd |= ANT_BIT_RADIATE;
  setBit(&cmd, ANT_BIT_SERVO, bit(cb, 1));
  setBit(&cmd, ANT_BIT_TRPOWER, bit(cb, 0));
  setBit(&cmd, ANT_CT_NOISE, bit(cb, 5));
  setBit(&cmd, ANT_CT_RESET, bit(cb, 6));
  if (bit(cb, 6)) p->lResetReq = 1;
  p->iControlBits = cmd;
  // Three scattered bits form a number from 0 to 7: ca bit 6 and cb bit 4 set with ca bit 5 clear
  // give 2 + 1 = 3.
  p->iPwbwCmd = static_cast<int16_t>(bit(ca, 6) * 2 + bit(cb, 4) + bit(ca, 5) * 4);
  // The high half is the report mode and the low half the NST bits: 0x51 gives mode 5 and bits 1.
  p->iReportModeCmd = cm >> 4;
  p->iNstBits = cm & 0xF;
  // The scale is inverted: a byte of 0 commands isiggen_max, and larger bytes command less.
  p->iSigGenCmd = p->Setup.isiggen_max - cl;
  if (bit(ca, 1)) {
    p->iElModeCmd = 1;
    p->fElRateCmd = axisRate(b, length, 11);
  } else {
    // Position mode leaves the last commanded rate in the segment; readers must go by the mode.
    p->iElModeCmd = 2;
  }
  if (bit(ca, 0)) {
    p->iAzModeCmd = 1;
    p->fAzRateCmd = axisRate(b, length, 9);
  } else {
    p->iAzModeCmd = 2;
  }
  // Shorter formats lack these bytes, so their fields keep the earlier values. A b[13] of 0x58
  // gives mode 2 with both flags set.
  if (length == 18) {
    p->iDkorMode = static_cast<int16_t>((b[13] >> 5) & 3);
    p->iDkorFlags[1] = bit(b[13], 4);
    p->iDkorFlags[0] = bit(b[13], 3);
    p->iPolarCmd = static_cast<int16_t>(b[14] & 7);
  }
  logCommand(p);
}

int unitCount(const ped_sim_shm *p) {
  // Caps the configured count so that the unit loops stay inside the PEDSIM_BITE_UNITS entries.
  return p->BiteSetup.iunit_cnt < PEDSIM_BITE_UNITS ? p->BiteSetup.iunit_cnt : PEDSIM_BITE_UNITS;
}

void logInterrogate(const ped_sim_shm *p) {
  if (!pedSimRcvLog || p->Setup.iPacketLogging != 1) return;
  char stamp[TAL_LOG_STAMP_BYTES];
  sFormatLogStamp(stamp);
  antLogPrintf(pedSimRcvLog, "%s BITE Interrogate\n", stamp);
}

} // namespace

void runParser(ped_sim_shm *p, int length) {
  uint8_t buffer[BUFFER_BYTES];
  int pos = 0, end = 0;
  iAntReadInput(-1, buffer, &pos, &end, READ_MORE);
  for (;;) {
    int avail = end - pos;
    if (avail <= 0) {
      iAntReadInput(-1, buffer, &pos, &end, 1);
      continue;
    }
    const uint8_t *b = buffer + pos;
    // An unknown lead byte keeps need at 1, which makes ok false below without a packet check.
    int need = 1;
    switch (b[0]) {
    case 0x90: case 0xC0: need = 3; break;
    case 0xC1: need = 4; break;
    case 0x80: need = length; break;
    default: break;
    }
    // pos stays on the lead byte, so the same packet is looked at again once more bytes have come.
    if (avail < need) {
      iAntReadInput(-1, buffer, &pos, &end, READ_MORE);
      continue;
    }
    bool ok = need > 1 && lBinaryPacketOk(b, need);
    int units = unitCount(p);
    if (ok && b[0] == 0x90) {
      if (b[1] == 0x01 || b[1] == 'M')
        for (int u = 0; u < units; u++)
          if (p->BiteSetup.units[u].lQBite) p->BiteUnit[u].lReady = 1;
      p->iBytesIn += 3;
      pos += 3;
    } else if (ok && b[0] == 0xC0) {
      if (b[1] == 'M') {
        for (int u = 0; u < units; u++)
          if (!p->BiteSetup.units[u].lcontrol_unit && !p->BiteSetup.units[u].lQBite) p->BiteUnit[u].lReady = 1;
        logInterrogate(p);
      }
      p->iBytesIn += 3;
      pos += 3;
    } else if (ok && b[0] == 0xC1) {
      for (int u = 0; u < units; u++) {
        // The search goes on after a match, so units sharing an id are all marked. These bytes
        // count per unit, not in the common iBytesIn.
        if (p->BiteSetup.units[u].iunit_id != b[1]) continue;
        p->BiteUnit[u].iBytesIn += 4;
        if (b[2] == 'M') p->BiteUnit[u].lReady = 1;
      }
      pos += 4;
    } else if (ok && b[0] == 0x80) {
      applyCommand(p, b, length);
      p->iBytesIn += length;
      pos += length;
    } else {
      int n = avail < SAMPLE_BYTES ? avail : SAMPLE_BYTES;
      if (b[0] == 0x80) {
        memcpy(p->sBadPacket, b, static_cast<size_t>(n));
        p->iBadPacketLen = n;
      } else if (need == 1 && n >= p->iOddPacketLen) {
        memcpy(p->sOddPacket, b, static_cast<size_t>(n));
        p->iOddPacketLen = n;
      }
      p->iBadIn += 1;
      // Only the lead byte is dropped, because a real packet may begin at the very next byte.
      // iBadIn therefore counts skipped bytes, not packets.
      pos += 1;
    }
  }
}
