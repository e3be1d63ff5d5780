// The transmit cycle: wait for the period or a client's command, forward
// chat, set the clock on request, stop idle axes, send the command packet
// (or the servo amplifier strings) and the BITE commands.
#include <algorithm>
#include <cstring>

#include "ant_pedio.h"
#include "ped_xmt.h"
#include "tal/bytefifo.h"
#include "tal/timer.h"
#include "tal/timerec.h"

namespace {

// The trigger counter is polled at this step, so a command waits about 20 ms at most before the
// wait ends.
constexpr int WAIT_STEP_MS = 20;
constexpr uint32_t COMMAND_TIMEOUT_MS = 300000;
constexpr uint32_t BITE_FORCE_MS = 60000;
constexpr uint32_t PURGE_MS = 10000;
constexpr int SA_REPLY_STEPS = 10;   // of 100 ms

void sleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the remaining time in ts, so the loop sleeps just the rest and
  // a signal does not shorten the wait.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Writes one packet and counts it as sent or failed.
bool sendCounted(ped_xmt_state *s, const uint8_t *bytes, int length, const char *tag, uint32_t address = 0) {
  int n = iAntWritePacket(s->iFd, bytes, length, tag, address);
  // A short write counts the full length as bad, and nothing is retried here; command packets are
  // rebuilt in the next cycle anyway.
  if (n == length) s->pChannel->iBytesOut += length;
  else s->pChannel->iBadOut += length;
  return n == length;
}

void forwardChat(ped_xmt_state *s, ant_status_shm *seg) {
  // The FIFO is emptied in one cycle, one packet per PED_CHAT_CHARS characters; the last packet
  // may carry fewer.
  while (bfifo_count(seg->ChatOutFifo) > 0) {
    char chars[PED_CHAT_CHARS];
    int n = bfifo_read_array(seg->ChatOutFifo, chars, PED_CHAT_CHARS);
    // Leaves the loop if the FIFO reports characters but yields none, which would otherwise spin
    // for ever.
    if (n <= 0) break;
    uint8_t p[PED_CHAT_LEN];
    iPedChatPacket(p, chars, n);
    sendCounted(s, p, PED_CHAT_LEN, "XCHAT", seg->iRelayWord);
  }
}

void setClock(ant_status_shm *seg) {
  if (!seg->lTimeSetReq) return;
  if (lAntTimePacketValid()) {
    seg->iTimeSetValue = seg->iTimeOffsetMs;
    int utc = seg->ActiveSetup.lTimePacketUtc ? 1 : 0;
    ymds_time t;
    GetTimeYmds(&t, utc);
    YmdsAddMs(seg->iTimeOffsetMs, &t);
    tal_status st = SetTimeYmds(&t);
    if (tal_ok(st)) {
      seg->iTimeError = 1;     // applied
      // Once the clock has been moved the offset is used up; left in place, a second request would
      // apply it again.
      seg->iTimeOffsetMs = 0;
    } else {
      tal_report_status(st, 0);
    }
  } else {
    seg->iTimeSetValue = 0;
  }
  // The request ends on every path, also when no valid time packet exists or setting the clock
  // failed, so a client must ask again.
  seg->lTimeSetReq = 0;
}

// One servo amplifier string, then up to 1 s for its reply.
void sendServoString(ped_xmt_state *s, ant_status_shm *seg, const char *text) {
  // Both flags are cleared before the write, so a late reply to the previous string is not taken
  // for this one and a fast reply is not lost.
  seg->iServoAmpAck = 0;
  seg->iServoAmpNak = 0;
  sendCounted(s, reinterpret_cast<const uint8_t *>(text), PED_SA_LEN, s->sTag);
  for (int i = 0; i < SA_REPLY_STEPS; i++) {
    if (seg->iServoAmpAck) return;
    if (seg->iServoAmpNak) {
      // The string was already counted as sent, so a refused one appears in both counters. Silence
      // for the whole wait adds nothing, and the caller goes on.
      s->pChannel->iBadOut += PED_SA_LEN;
      return;
    }
    sleepMs(100);
  }
}

void sendUnit(ped_xmt_state *s, bite_unit_state &u, const uint8_t *bytes, int length, const char *tag) {
  iAntWritePacket(s->iFd, bytes, length, tag, 0);
  u.iUnitBytesOut += length;
}

void sendSystem(ped_xmt_state *s, uint8_t start, uint8_t what, const char *tag) {
  const uint8_t p[PED_BITE_CMD_LEN] = {start, what, PED_END};
  sendCounted(s, p, PED_BITE_CMD_LEN, tag);
}

// Control packet of a control unit: bit ibit of byte ibyte for every enabled
// item of the unit whose control bit is set.  Items outside the packet body
// are left out.
void controlPacket(const ant_status_shm *seg, int unit, uint8_t *p, int length) {
  memset(p, 0, static_cast<size_t>(length));
  p[0] = PED_START_BITE;
  p[1] = seg->BiteSetup.units[unit].iunit_id;
  p[length - 1] = PED_END;
  int n = std::min<int>(seg->BiteSetup.ifield_cnt, ANT_BITE_ITEMS);
  for (int i = 0; i < n; i++) {
    const bitemon_field_def &f = seg->BiteSetup.fields[i];
    if (f.iunit != unit || f.ldisabled) continue;
    // The values are packed 32 to a word: item 37 is bit 5 of word 1.
    if (!((seg->BiteValueBits[i / 32] >> (i % 32)) & 1)) continue;
    // The body runs from byte 2 to length - 2, bytes 2 and 3 of a 5-byte packet, so no item can
    // overwrite the start byte, unit id or end byte.
    if (f.ibyte < 2 || f.ibyte > length - 2 || f.ibit > 6) continue;
    p[f.ibyte] |= static_cast<uint8_t>(1 << f.ibit);
  }
}

void biteStep(ped_xmt_state *s, ant_status_shm *seg, uint32_t now) {
  bool introg = seg->lBiteIntroReq != 0;
  bool changed = seg->lBiteChanged != 0;
  // The flags are copied and cleared before anything is sent, so a request made during the sending
  // stays set for the next cycle.
  seg->lBiteIntroReq = 0;
  seg->lBiteChanged = 0;
  int units = std::min<int>(seg->BiteSetup.iunit_cnt, ANT_BITE_UNITS);
  int ordinary = 0;
  for (int u = 0; u < units; u++) {
    const bitemon_unit_info &info = seg->BiteSetup.units[u];
    bite_unit_state &state = seg->BiteUnit[u];
    if (info.lcontrol_unit) {
      int length = info.iunit_length;
      // Three bytes are needed for start, id and end, and a longer packet would overrun the
      // buffers p and ControlPacket.
      if (length < 3 || length > ANT_BITE_PACKET) continue;
      uint8_t p[ANT_BITE_PACKET];
      controlPacket(seg, u, p, length);
      bool forced = introg || !s->lControlSent[u] || now - s->iControlMs[u] > BITE_FORCE_MS;
      // A change flag alone sends nothing; the new packet must differ from the last one sent to
      // this unit.
      if (forced || (changed && memcmp(p, s->ControlPacket[u], static_cast<size_t>(length)) != 0)) {
        sendUnit(s, state, p, length, "XBITEC");
        memcpy(s->ControlPacket[u], p, static_cast<size_t>(length));
        s->iControlMs[u] = now;
        s->lControlSent[u] = 1;
        state.iUnitReportMs = now;
      }
      continue;
    }
    // A unit of length 4 with id 0xFF does not count as ordinary. Its own requests below are still
    // served, but without another unit the system commands after the loop are skipped.
    if (!(info.iunit_length == 4 && info.iunit_id == 0xFF)) ordinary++;
    struct { uint8_t *req; uint8_t letter; const char *tag; } reqs[] = {
        {&state.lUnitReqM, 'M', "XBINTROG"}, {&state.lUnitReqD, 'D', "XBSAMPLE"},
        {&state.lUnitReqF, 'F', "XBSETVAL"}, {&state.lUnitReqC, 'C', "XBRESET"},
    };
    for (auto &r : reqs) {
      if (!*r.req) continue;
      *r.req = 0;
      const uint8_t p[PED_UNIT_CMD_LEN] = {PED_START_UNIT, info.iunit_id, r.letter, PED_END};
      sendUnit(s, state, p, PED_UNIT_CMD_LEN, r.tag);
    }
  }
  if (ordinary == 0) return;
  // The interrogation goes out in the first cycle, on request, and again after a minute without
  // one.
  if (seg->lBiteReq[ANT_BITE_REQ_M] || !s->lIntrogSent || now - s->iLastIntrogMs > BITE_FORCE_MS) {
    seg->lBiteReq[ANT_BITE_REQ_M] = 0;
    s->iLastIntrogMs = now;
    s->lIntrogSent = 1;
    sendSystem(s, PED_START_BITE, 'M', "XBINTROG");
    sendSystem(s, PED_START_QBITE, 0x01, "XBINTROG");
  }
  if (seg->lBiteReq[ANT_BITE_REQ_D]) {
    seg->lBiteReq[ANT_BITE_REQ_D] = 0;
    sendSystem(s, PED_START_BITE, 'D', "XBSAMPLE");
  }
  if (seg->lBiteReq[ANT_BITE_REQ_F]) {
    seg->lBiteReq[ANT_BITE_REQ_F] = 0;
    sendSystem(s, PED_START_BITE, 'F', "XBSETVAL");
  }
  if (seg->lBiteReq[ANT_BITE_REQ_C]) {
    seg->lBiteReq[ANT_BITE_REQ_C] = 0;
    sendSystem(s, PED_START_BITE, 'C', "XBRESET");
  }
}

} // namespace

uint32_t iPedXmtWait(ped_xmt_state *s) {
  ant_status_shm *seg = pAntStatus();
  // A command that arrived during the last cycle has already moved the counter, so the loop ends
  // without sleeping.
  for (int waited = 0; waited < s->iPeriodMs && seg->iCommandCount == s->iTriggerSnap; waited += WAIT_STEP_MS)
    sleepMs(WAIT_STEP_MS);
  // The snapshot is taken before the mailbox is read. A command arriving later may already be in
  // this packet, but it still triggers another cycle; several commands in one wait share a cycle.
  s->iTriggerSnap = seg->iCommandCount;
  return MarkTimeMs(nullptr);
}

void pedXmtCycle(ped_xmt_state *s, uint32_t now) {
  ant_status_shm *seg = pAntStatus();
  if (!s->lChannel2) {
    forwardChat(s, seg);
    setClock(seg);
  }

  // Channel 2 counts every cycle as an access, so the idle stop is left to channel 1. It comes
  // before the build, so the stop is in this cycle's packet.
  if (s->lChannel2 || seg->iAccessCount != s->iAccessSnap) {
    s->iAccessSnap = seg->iAccessCount;
    s->iLastAccessMs = now;
  } else if (now - s->iLastAccessMs > COMMAND_TIMEOUT_MS) {
    seg->iAzMode = 0;   // no client for five minutes: stop both axes
    seg->iElMode = 0;
  }

  ped_xmt_packet p;
  pedXmtBuild(s, &p, now);
  if (s->iFormat == PED_FMT_SA3860) {
    if (p.lRateWritten) sendServoString(s, seg, p.sRate);
    // The mode string goes out each cycle, after any rate string and before any position string;
    // with no replies the three can hold the cycle for about 3 s.
    sendServoString(s, seg, p.sMode);
    if (p.lPosWritten) sendServoString(s, seg, p.sPos);
  } else {
    sendCounted(s, p.bytes, p.iLength, s->sTag);
  }

  if (!s->lChannel2) {
    biteStep(s, seg, now);
    if (now - s->iLastPurgeMs > PURGE_MS) {
      antPurgeRemoteClients(now);
      s->iLastPurgeMs = now;
    }
  }
}
