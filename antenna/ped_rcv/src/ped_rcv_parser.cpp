// The receive parser: picks packets out of the link bytes by their start
// byte, checks them, and puts what they carry into tavo_antenna.  Bytes
// that fit no packet are skipped one at a time and counted.
#include <algorithm>
#include <cstring>

#include "ant_intake.h"
#include "ant_pedio.h"
#include "pedpkt.h"
#include "ped_rcv.h"
#include "tal/bytefifo.h"
#include "tal/timerec.h"

namespace {

// Turns the channel's byte stream into updates of the shared segment. pedRcvRun alternates refill
// with a parse loop, which picks a handler by the byte at iRead. A handler returns false, with
// iRead unmoved, while its packet is incomplete; otherwise it consumes the packet or skips one
// byte, so the loop always advances. lPedRcvSetup must succeed first, and the servo amplifier
// format has a loop of its own.
int buffered(const ped_rcv_state *s) { return s->iEnd - s->iRead; }
const uint8_t *at(const ped_rcv_state *s) { return s->buffer + s->iRead; }

// Reads more bytes (at most 48, at most want when want > 0) and takes the
// arrival clock.
void refill(ped_rcv_state *s, int want) {
  // Taken before the read, which may move iRead and iEnd. The byte count below relies on
  // iAntReadInput leaving the unread bytes at the front of the buffer, where iEnd equals before
  // plus the new bytes.
  int before = buffered(s);
  int room = PED_RCV_BUFFER - before;
  int size = std::min(PED_RCV_REFILL, room);
  if (want > 0) size = std::min(size, want);
  iAntReadInput(s->iFd, s->buffer, &s->iRead, &s->iEnd, size);
  s->pChannel->iBytesIn += s->iEnd - before;
  // Read after the input call, so time spent waiting for bytes is not counted as age of the data.
  MarkTimeMs(&s->iArrival);
}

void skipOne(ped_rcv_state *s) {
  // Only one byte goes, because a good packet may start inside the rejected bytes.
  s->pChannel->iBadIn++;
  s->iRead++;
}

void keepSample(uint8_t *sample, int32_t *length, const uint8_t *from, int n) {
  n = std::min(n, PED_RCV_SAMPLE);
  memcpy(sample, from, static_cast<size_t>(n));
  *length = n;
}

// Byte 1 of a BITE status packet to a unit index; -1 for none.
int findUnit(const ant_status_shm *seg, int id) {
  // A count of 0 still searches the first unit, and a count too large stays inside the array.
  int n = std::clamp<int>(seg->BiteSetup.iunit_cnt, 1, ANT_BITE_UNITS);
  for (int u = 0; u < n; u++) {
    const bitemon_unit_info &unit = seg->BiteSetup.units[u];
    if (unit.iunit_id != id) continue;
    // A length outside 3..128 cannot be a packet of this link.
    return unit.iunit_length >= 3 && unit.iunit_length <= ANT_BITE_PACKET ? u : -1;
  }
  return -1;
}

// Returns false when more bytes are needed.
bool angle(ped_rcv_state *s) {
  if (buffered(s) < s->iAngleLength) return false;
  const uint8_t *p = at(s);
  if (!lBinaryPacketOk(p, s->iAngleLength)) {
    keepSample(s->pChannel->sBadPacket, &s->pChannel->iBadPacketLen, p, buffered(s));
    skipOne(s);
    return true;
  }
  int tag = s->Timing.lUseTag ? iPacketTimeTag(p, s->iFormat) : 0;
  // iRead must still be at the start byte, since the count includes this packet. With two 16-byte
  // packets in one refill at 9600 baud it is 32, then 16, which dates them 36 and 20 ms before
  // arrival.
  uint32_t t = iPedRcvPacketTime(&s->Timing, s->iArrival, buffered(s), tag);
  logAnglePacket(p, t, s->iFormat, s->iAngleLength, s->pLog);
  s->iRead += s->iAngleLength;
  return true;
}

bool biteStatus(ped_rcv_state *s, ant_status_shm *seg) {
  if (buffered(s) < 2) return false;
  const uint8_t *p = at(s);
  int copy = std::min(buffered(s), ANT_BITE_PACKET);
  // Stored before any check, so the segment also shows rejected or partial packets, and possibly
  // bytes that follow the packet.
  memcpy(seg->sBitePacket, p, static_cast<size_t>(copy));
  seg->iBitePacketLen = copy;
  // These defaults describe the 'M' packet: start byte, 'M' and end byte, with no unit.
  int unit = -1, length = 3;
  if (p[1] != 'M') {
    unit = findUnit(seg, p[1]);
    if (unit < 0) {
      skipOne(s);
      return true;
    }
    length = seg->BiteSetup.units[unit].iunit_length;
  }
  if (buffered(s) < length) return false;
  if (!lBinaryPacketOk(p, length)) {
    skipOne(s);
    return true;
  }
  if (unit < 0) {
    seg->lBiteIntroReq = 1;
  } else {
    bite_unit_state &u = seg->BiteUnit[unit];
    u.iUnitBytesIn += length;
    u.iUnitReportMs = s->iArrival;
    // Has to come before biteEvalUnit, which is given only the unit index.
    memcpy(u.sPacket, p, static_cast<size_t>(length));
    antPostCommand(ANT_BITE_RECORD + unit, p, length, ANT_SEEN_LINK);
    biteEvalUnit(unit);
    biteSummarize();
  }
  s->iRead += length;
  return true;
}

bool timePacket(ped_rcv_state *s, ant_status_shm *seg) {
  if (buffered(s) < PED_TIME_LEN) return false;
  const uint8_t *p = at(s);
  if (!lBinaryPacketOk(p, PED_TIME_LEN)) {
    skipOne(s);
    return true;
  }
  ped_time_fields f;
  pedGetTimePacket(p, &f);
  int utc = seg->ActiveSetup.lTimePacketUtc ? 1 : 0;
  ymds_time t{};
  t.isec = static_cast<uint32_t>(f.hour * 3600 + f.minute * 60 + f.second);
  // The mask keeps the milliseconds (99 hundredths give 990) clear of the UTC flag that shares the
  // field.
  t.imills = static_cast<uint16_t>(((f.hundredths * 10) & YMDS_MS_MASK) | (utc ? YMDS_FLG_UTC : 0));
  t.iyear = static_cast<uint16_t>(f.year);
  t.imon = static_cast<uint16_t>(f.month);
  t.iday = static_cast<uint16_t>(f.day);
  ymds_time now;
  // Read in the packet's own time base, or the offset would include the zone difference.
  GetTimeYmds(&now, utc);
  seg->iTimeRecvMs = s->iArrival;
  seg->PacketTime = t;
  seg->iTimeOffsetMs = iYmdsDiffMs(&t, &now);
  seg->iTimeState = 1;
  seg->iTimeError = 0;
  s->iRead += PED_TIME_LEN;
  return true;
}

bool chat(ped_rcv_state *s, ant_status_shm *seg) {
  if (buffered(s) < PED_CHAT_LEN) return false;
  const uint8_t *p = at(s);
  if (!lBinaryPacketOk(p, PED_CHAT_LEN)) {
    skipOne(s);
    return true;
  }
  // A zero ends the text early: "hi" queues two characters and none of the padding.
  for (int i = 1; i <= PED_CHAT_CHARS && p[i] != 0; i++)
    if (bfifo_write(seg->ChatInFifo, p[i]) < 0) s->pChannel->iBadIn++;
  s->iRead += PED_CHAT_LEN;
  return true;
}

bool commandText(ped_rcv_state *s) {
  if (buffered(s) < 2) return false;
  int length = at(s)[1] + 3;   // byte 1 has bit 7 clear in a good packet; a bad one fails the check
  // A length byte of 0xFF would ask for 258 bytes, more than the buffer can ever hold, and the
  // parser would wait for ever.
  if (length > PED_RCV_BUFFER) {
    skipOne(s);
    return true;
  }
  if (buffered(s) < length) return false;
  uint8_t *p = s->buffer + s->iRead;
  if (!lBinaryPacketOk(p, length)) {
    skipOne(s);
    return true;
  }
  // The end byte becomes the string's terminator, so this must follow the packet check, which
  // needs it intact.
  p[length - 1] = 0;
  AntSet(reinterpret_cast<const char *>(p + 2));
  s->iRead += length;
  return true;
}

void unknown(ped_rcv_state *s) {
  int n = std::min(buffered(s), PED_RCV_SAMPLE);
  // Keeps the longest run: of 48 stray bytes the first call stores 48, and the following ones,
  // with 47 and fewer, leave it alone.
  if (n >= s->pChannel->iOddPacketLen) keepSample(s->pChannel->sOddPacket, &s->pChannel->iOddPacketLen, at(s), n);
  skipOne(s);
}

} // namespace

bool lPedRcvSetup(ped_rcv_state *s, ant_channel *channel, int fd, int format, FILE *log) {
  memset(s, 0, sizeof *s);
  s->iFd = fd;
  s->iFormat = format;
  s->pChannel = channel;
  s->pLog = log;
  const ant_manual_setup &setup = pAntStatus()->ActiveSetup;
  bool second = channel == &pAntStatus()->Channel[1];
  int baud = second ? setup.iBaudRate2 : setup.iBaudRate1;
  // The servo amplifier format has no angle packet, so its length of 0 is no error.
  if (format != PED_FMT_SA3860) {
    s->iAngleLength = iPedAnglePacketLength(format);
    if (s->iAngleLength == 0) {
      channel->iRcvReady = ANT_BAD_STATUS_FORMAT;
      return false;
    }
  }
  pedRcvTimingInit(&s->Timing, setup.iInterfaceType, baud, setup.iNetDelayMs,
                   format != PED_FMT_ORIGINAL && setup.lUseTimeStamp);
  return true;
}

void pedRcvParseBuffered(ped_rcv_state *s) {
  ant_status_shm *seg = pAntStatus();
  while (buffered(s) > 0) {
    bool done;
    switch (at(s)[0]) {
    case PED_START_ANGLE: done = angle(s); break;
    case PED_START_STATUS:
    case PED_START_BITE: done = biteStatus(s, seg); break;
    case PED_START_TIME: done = timePacket(s, seg); break;
    case PED_START_CHAT: done = chat(s, seg); break;
    case PED_START_TEXT: done = commandText(s); break;
    default: unknown(s); done = true; break;
    }
    if (!done) return;
  }
}

void pedRcvParseServoReplies(ped_rcv_state *s) {
  ant_status_shm *seg = pAntStatus();
  while (buffered(s) >= PED_SA_REPLY_LEN) {
    const uint8_t *p = at(s);
    if (p[0] == '@' && p[1] == '8' && p[3] == '\r' && p[4] == '\n') {
      // Any code other than PED_SA_ACK counts as a refusal, such as 'N'.
      if (p[2] == PED_SA_ACK) seg->iServoAmpAck = 1;
      else seg->iServoAmpNak = 1;
      s->iRead += PED_SA_REPLY_LEN;
    } else {
      keepSample(s->pChannel->sBadPacket, &s->pChannel->iBadPacketLen, p, buffered(s));
      skipOne(s);
    }
  }
}

void pedRcvRun(ped_rcv_state *s) {
  // Set before the first read, so the channel reports ready even while the pedestal is silent.
  s->pChannel->iRcvReady = 1;
  if (s->iFormat == PED_FMT_SA3860) {
    for (;;) {
      // Fewer than 5 bytes are left after each parse, so this asks for 1 to 5. It never passes 0,
      // which would lift the limit; with 4 left over it waits for just one more.
      refill(s, PED_SA_REPLY_LEN - buffered(s));
      pedRcvParseServoReplies(s);
    }
  }
  for (;;) {
    refill(s, 0);
    pedRcvParseBuffered(s);
  }
}
