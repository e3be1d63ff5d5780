// ped_xmt as the antenna library starts it (beside ped_rcv), writing a
// FIFO-pair serial line: the command mailbox goes out as command packets.
#include <sys/wait.h>

#include <cstring>

#include "taltest/bounds.h"
#include "../../ped_rcv/tests/ped_tree.h"
#include "pedpkt.h"
#include "tal/bytefifo.h"

using pedtest::PedTree;
using pedtest::waitFor;

namespace {

using bytes = std::vector<uint8_t>;

// A 16-byte status packet as the pedestal would send it: azimuth at byte 1, elevation at byte 3,
// the status byte sa at 9, and zeros elsewhere between start and end.
bytes rcv02(uint16_t az, uint16_t el, uint8_t sa) {
  bytes p(16, 0);
  p[0] = 0x80;
  pedPutAngle14(&p[1], az);
  pedPutAngle14(&p[3], el);
  p[9] = sa;
  p[15] = 0xFF;
  return p;
}

} // namespace

// Fixture that starts the daemons on a known setup and reads back what ped_xmt writes. split()
// cuts the byte stream into packets and keeps an incomplete tail in pending; waitPacket() feeds it
// and records each packet in seen, so that a test can also look at what came before the one it
// waited for.
class PedXmt : public PedTree {
protected:
  // Host controlling, XMT02, control lines enabled and active high, limits
  // and maximum velocities known.
  tal_status startXmt(const std::function<void(ant_manual_setup &)> &edit = {},
                      const std::function<void(bitemon_setup &)> &bite = {}) {
    return start([&](ant_manual_setup &s) {
      s.lControllingHost = 1;
      // As a 16-bit binary angle 0xFF00 is about -1.4 degrees, and 0x3000 is 67.5 degrees.
      s.ielmin = static_cast<int16_t>(0xFF00);
      s.ielmax = 0x3000;
      s.fazvelmax = 20.0f;
      s.felvelmax = 10.0f;
      // The pointer walk relies on the control lines from cont_servo_power to cont_nst lying next
      // to each other in the setup structure.
      for (kor_bit_def *d = &s.cont_servo_power; d <= &s.cont_nst; d++) {
        d->lenabled = 1;
        d->lhigh = 1;
      }
      // The test's own edit runs last, so it can override the defaults above.
      if (edit) edit(s);
    }, bite);
  }

  // Splits the link bytes into packets by their start bytes.
  std::vector<bytes> split(const bytes &in) {
    std::vector<bytes> out;
    size_t i = 0;
    while (i < in.size()) {
      size_t n = 1;
      switch (in[i]) {
      // The length follows the fixture's format member, so a test with another format must set it
      // before reading, or the packets are cut wrongly.
      case 0x80: n = static_cast<size_t>(iPedCommandLength(format)); break;
      case 0x90: n = 3; break;
      // 0xC0 starts two kinds of packet: a 3-byte system command when a command letter follows,
      // otherwise a control packet of unitLength bytes.
      case 0xC0: n = (i + 1 < in.size() && strchr("MDFC", in[i + 1])) ? 3 : unitLength; break;
      case 0xC1: n = 4; break;
      case 0xF1: n = 8; break;
      }
      // A packet whose end has not arrived yet stops the loop; its bytes go to pending and are put
      // in front of the next read.
      if (i + n > in.size()) break;
      out.emplace_back(in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + n));
      i += n;
    }
    pending.assign(in.begin() + static_cast<long>(i), in.end());
    return out;
  }

  // Reads packets until one satisfies pred (up to ms); every packet read
  // goes into seen.
  bool waitPacket(const std::function<bool(const bytes &)> &pred, bytes *found = nullptr, int ms = taltest::kEventBoundMs) {
    bool ok = false;
    waitFor([&] {
      bytes more = receive(0, 1, 20);
      bytes all = pending;
      all.insert(all.end(), more.begin(), more.end());
      for (const bytes &p : split(all)) {
        seen.push_back(p);
        // The first match is returned, but the rest of the batch is still recorded. Those packets
        // are not offered to a later call, which tests new arrivals only.
        if (!ok && pred(p)) {
          ok = true;
          if (found) *found = p;
        }
      }
      return ok;
    }, ms);
    return ok;
  }

  static bool isCommand(const bytes &p) { return p[0] == 0x80; }

  int format = 2;
  size_t unitLength = 5;
  bytes pending;
  std::vector<bytes> seen;
};

TEST_F(PedXmt, VelocityAndPositionCommands) {
  ASSERT_EQ(startXmt(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  EXPECT_EQ(seg->Channel[0].iXmtReady, 1);
  EXPECT_GT(seg->Channel[0].iXmtPid, 0);

  iAntAzVel(10.0f);
  iAntElVel(5.0f);
  bytes p;
  // The two low bits of byte 5 mark rate mode, bit 0 for azimuth and bit 1 for elevation. Waiting
  // for both skips packets built between the two commands.
  ASSERT_TRUE(waitPacket([](const bytes &b) { return isCommand(b) && (b[5] & 3) == 3; }, &p));
  ASSERT_EQ(p.size(), 14u);
  EXPECT_EQ(p[13], 0xFF);
  // With 16384 counts to 360 degrees, 10 deg/s is 455.1 and 5 deg/s is 227.6; both are sent with
  // the fraction cut off.
  EXPECT_EQ(iPedGetCount14(&p[9]), 455);
  EXPECT_EQ(iPedGetCount14(&p[11]), 227);
  EXPECT_EQ(iPedGetAngle14(&p[3]), 0x3000);   // ielmax for a rising elevation

  iAntAzPos(0x4000);
  iAntElPos(0x1000);
  ASSERT_TRUE(waitPacket([](const bytes &b) { return isCommand(b) && (b[5] & 3) == 0; }, &p));
  EXPECT_EQ(iPedGetAngle14(&p[1]), 0x4000);
  EXPECT_EQ(iPedGetAngle14(&p[3]), 0x1000);
  // In position mode these fields carry the maximum velocities of the setup, no longer the rates
  // commanded above.
  EXPECT_EQ(iPedGetCount14(&p[9]), 910);    // 20 deg/s
  EXPECT_EQ(iPedGetCount14(&p[11]), 455);   // 10 deg/s
  // At least two 14-byte packets were seen, one for each pair of commands.
  EXPECT_GE(seg->Channel[0].iBytesOut, 28);
  EXPECT_EQ(seg->Channel[0].iBadOut, 0);
}

TEST_F(PedXmt, StoppedAxisHoldsItsAngleAndLocalControlStopsIt) {
  ASSERT_EQ(startXmt(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  // An angle must be known before the stop; without one the daemon would send rate 0 and latch
  // nothing.
  send(0, rcv02(0x4000, 0x0800, 0));
  ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iBytesIn == 16; }));
  iAntAzStop();
  iAntElStop();
  bytes p;
  ASSERT_TRUE(waitPacket([](const bytes &b) {
    return isCommand(b) && (b[5] & 3) == 0 && iPedGetAngle14(&b[1]) == 0x4000;
  }, &p));
  EXPECT_EQ(iPedGetAngle14(&p[3]), 0x0800);

  // Local control at the pedestal: rate 0 on both axes, no held position.
  ASSERT_NE(seg->iStatusMask & ANT_ST_LOCAL, 0);
  // The angles stay the same and only the status byte changes, so the switch to rate 0 comes from
  // the local bit alone.
  send(0, rcv02(0x4000, 0x0800, 0x08));
  ASSERT_TRUE(waitFor([&] { return (seg->iStatusBits & ANT_ST_LOCAL) != 0; }));
  iAntAzStop();   // a command wakes the cycle
  ASSERT_TRUE(waitPacket([](const bytes &b) { return isCommand(b) && (b[5] & 3) == 3; }, &p));
  EXPECT_EQ(iPedGetCount14(&p[9]), 0);
  EXPECT_EQ(iPedGetCount14(&p[11]), 0);
  // A rate command leaves the azimuth angle field at zero, so the formerly held 0x4000 must be
  // gone.
  EXPECT_EQ(iPedGetAngle14(&p[1]), 0);
}

TEST_F(PedXmt, ControlLinesAndOneShotReset) {
  ASSERT_EQ(startXmt(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  ASSERT_NE(seg->iControlMask & ANT_BIT_SERVO, 0);
  ASSERT_NE(seg->iControlMask & ANT_CT_RESET, 0);
  iAntServo(1);
  iAntRadiate(0);
  iAntReset();
  bytes p;
  // The reset bit shows in a single packet, so the test waits for exactly that one and checks the
  // other lines in it.
  ASSERT_TRUE(waitPacket([](const bytes &b) { return isCommand(b) && (b[6] & 0x40); }, &p));
  EXPECT_EQ(p[6] & 0x02, 0x02);   // servo power on
  EXPECT_EQ(p[6] & 0x0C, 0x08);   // radiate off
  ASSERT_TRUE(waitFor([&] { return (seg->iControlBits & ANT_CT_RESET) == 0; }));
  iAntServo(1);   // the next packet, at once
  // Servo power is already on, so the command changes no line; the packet differs from p because
  // the reset bit is gone.
  ASSERT_TRUE(waitPacket([&](const bytes &b) { return isCommand(b) && b != p; }, &p));
  EXPECT_EQ(p[6] & 0x40, 0);
  EXPECT_EQ(p[6] & 0x02, 0x02);
}

TEST_F(PedXmt, ChatGoesOutInPackets) {
  ASSERT_EQ(startXmt(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  const uint8_t text[] = {'h', 'e', 'l', 'l', 'o', '!', 'x'};
  // Seven characters are one more than a packet holds, which forces a full packet and a
  // zero-filled one.
  ASSERT_EQ(bfifo_write_array(seg->ChatOutFifo, text, 7), 7);
  iAntServo(1);   // wake the cycle
  bytes p;
  ASSERT_TRUE(waitPacket([](const bytes &b) { return b[0] == 0xF1 && b[1] == 'x'; }, &p));
  EXPECT_EQ(p, (bytes{0xF1, 'x', 0, 0, 0, 0, 0, 0xFF}));
  bool first = false;
  // The full packet was sent first, so it is already in seen when the wait for the second ends.
  for (const bytes &b : seen) first |= b == bytes{0xF1, 'h', 'e', 'l', 'l', 'o', '!', 0xFF};
  EXPECT_TRUE(first);
}

struct format_case {
  int format;
  size_t length;
};
class PedXmtFormat : public PedXmt, public ::testing::WithParamInterface<format_case> {};

TEST_P(PedXmtFormat, PacketOfTheFormat) {
  // Set before the start because split() needs the same format as the daemon.
  format = GetParam().format;
  ASSERT_EQ(startXmt([&](ant_manual_setup &s) { s.icontrol_format = static_cast<int16_t>(format); }), TAL_SUCCESS);
  // The polarization has a place in the format 6 packet only; the other formats must keep their
  // length regardless.
  iAntPolar(5);
  iAntAzVel(-10.0f);
  bytes p;
  ASSERT_TRUE(waitPacket([](const bytes &b) { return isCommand(b) && (b[5] & 1); }, &p));
  ASSERT_EQ(p.size(), GetParam().length);
  EXPECT_EQ(p.back(), 0xFF);
  if (format == 3) {
    // In 7 bits -18 is 128 - 18 = 110, or 0x6E.
    EXPECT_EQ(p[9], 0x6E);   // -18 as 7 bits
    // Elevation stopped: XMT01 holds at once, whatever the rate.
    EXPECT_EQ(p[5] & 2, 0);
  } else {
    EXPECT_EQ(iPedGetCount14(&p[9]), -455);
  }
  if (format == 6) {
    EXPECT_EQ(p[14], 5);     // polarization
    EXPECT_EQ(p[15], 0);
    EXPECT_EQ(p[16], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PedXmtFormat,
                         ::testing::Values(format_case{3, 11}, format_case{4, 14}, format_case{6, 18}));

TEST_F(PedXmt, BiteInterrogationAndUnitCommands) {
  ASSERT_EQ(startXmt(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  // This is the second packet of the interrogation pair, so the 'M' command before it must already
  // be in seen.
  ASSERT_TRUE(waitPacket([](const bytes &b) { return b == bytes{0x90, 0x01, 0xFF}; }));
  bool m = false;
  for (const bytes &b : seen) m |= b == bytes{0xC0, 'M', 0xFF};
  EXPECT_TRUE(m);
  antBiteUnitRequest('D', 0x10);
  iAntServo(1);
  ASSERT_TRUE(waitPacket([](const bytes &b) { return b == bytes{0xC1, 0x10, 'D', 0xFF}; }));
  // Unit commands are counted on the unit, four bytes for the one request; the system commands go
  // to the channel's counter instead.
  EXPECT_TRUE(waitFor([&] { return seg->BiteUnit[0].iUnitBytesOut == 4; }));
  seg->lBiteReq[ANT_BITE_REQ_C] = 1;
  // Writing the request flag directly does not move the trigger counter; the servo command wakes
  // the cycle at once.
  iAntServo(1);
  ASSERT_TRUE(waitPacket([](const bytes &b) { return b == bytes{0xC0, 'C', 0xFF}; }));
}

TEST_F(PedXmt, NoOrdinaryUnitNoInterrogation) {
  ASSERT_EQ(startXmt({}, [](bitemon_setup &b) {
    // Length 4 with id 0xFF makes the unit one that does not count as ordinary, so no system
    // interrogation may go out.
    b.units[0].iunit_length = 4;
    b.units[0].iunit_id = 0xFF;
  }), TAL_SUCCESS);
  iAntServo(1);
  ASSERT_TRUE(waitPacket([](const bytes &b) { return isCommand(b) && (b[6] & 2); }));
  iAntServo(0);
  // Seeing the servo line on and then off proves that at least two cycles ran, enough for a first
  // interrogation to have shown up in seen.
  ASSERT_TRUE(waitPacket([](const bytes &b) { return isCommand(b) && !(b[6] & 2); }));
  for (const bytes &b : seen) EXPECT_EQ(b[0], 0x80);
}

TEST_F(PedXmt, ServoAmplifierStrings) {
  format = 5;
  ASSERT_EQ(startXmt([](ant_manual_setup &s) {
    s.icontrol_format = 5;
    s.istatus_format = 5;
  }, [](bitemon_setup &b) {   // no BITE packets between the strings
    b.units[0].iunit_length = 4;
    b.units[0].iunit_id = 0xFF;
  }), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  iAntAzPos(0x4000);
  iAntElPos(0x1000);
  // Answer every string with an acknowledgement; collect them.
  std::vector<std::string> strings;
  std::string buffer;
  auto pump = [&](const std::function<bool()> &until) {
    return waitFor([&] {
      bytes more = receive(0, 1, 0);
      buffer.append(more.begin(), more.end());
      // Each string is 18 bytes long. It is answered as soon as it is complete, because the daemon
      // waits up to a second for a reply before it sends the next one.
      while (buffer.size() >= 18) {
        strings.push_back(buffer.substr(0, 18));
        buffer.erase(0, 18);
        send(0, {'@', '8', 0x06, '\r', '\n'});
      }
      return until();
    }, taltest::kEventBoundMs);
  };
  ASSERT_TRUE(pump([&] {
    for (const std::string &s : strings)
      if (s == "@8POS W4000,1000\r\n") return true;
    return false;
  }));
  for (const std::string &s : strings) EXPECT_NE(s.substr(0, 6), "@8RTE ") << s;
  // With both axes positioned there is no rate string, so each cycle sends a pair, mode then
  // position, and the count is even.
  EXPECT_EQ(strings.size() % 2, 0u);
  EXPECT_EQ(strings[0], "@8MOD W000B,000B\r\n");
  iAntAzVel(1.0f);
  size_t mode = 0;
  ASSERT_TRUE(pump([&] {
    // The search leaves out the first and last string so that the neighbours checked below exist.
    for (size_t i = 1; i + 1 < strings.size(); i++)
      if (strings[i] == "@8MOD W0009,000B\r\n") mode = i;
    return mode != 0;
  })) << ::testing::PrintToString(strings);
  // Rate string, mode string, position string (elevation still positioned).
  EXPECT_EQ(strings[mode - 1], "@8RTE W02D8,0000\r\n");
  // Azimuth is now in rate mode and leaves its position field at 0000, while elevation still sends
  // its commanded 1000.
  EXPECT_EQ(strings[mode + 1], "@8POS W0000,1000\r\n");
  EXPECT_EQ(seg->Channel[0].iBadOut, 0);
}

TEST_F(PedXmt, InvalidTransmitFormatStopsWithStatus) {
  ASSERT_EQ(startXmt(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  stopDaemons();
  // The format is written straight into the segment while no daemon runs, so the next ped_xmt
  // meets it in its own setup.
  seg->ActiveSetup.icontrol_format = 1;   // the attach check passes only 2..6; the daemon checks again
  EXPECT_EQ(tal_status_code(startAntDaemons(&seg->Channel[0], 0)), ANT_BAD_CONTROL_FORMAT);
  EXPECT_EQ(seg->Channel[0].iXmtReady, ANT_BAD_CONTROL_FORMAT);
  // The failing daemon leaves through exit(), whose handler detaches it and so frees the process
  // id word.
  EXPECT_TRUE(waitFor([&] { return seg->Channel[0].iXmtPid == 0; }));
}

TEST_F(PedXmt, StoppedDaemonDetachesAndCanBeRestarted) {
  ASSERT_EQ(startXmt(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  pid_t pid = seg->Channel[0].iXmtPid;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(pedtest::processGone(pid));
  EXPECT_EQ(seg->Channel[0].iXmtPid, 0);
  pid_t rcv = seg->Channel[0].iRcvPid;
  // The receiver is stopped as well, so that startAntDaemons() starts a complete pair again.
  ASSERT_EQ(kill(rcv, SIGTERM), 0);
  ASSERT_TRUE(pedtest::processGone(rcv));
  ASSERT_EQ(startAntDaemons(&seg->Channel[0], 0), TAL_SUCCESS);
  iAntAzVel(1.0f);
  // A rate packet on the line shows that the new daemon took over both the mailbox and the output.
  ASSERT_TRUE(waitPacket([](const bytes &b) { return isCommand(b) && (b[5] & 1); }));
}

TEST_F(PedXmt, SecondChannelRunsItsOwnPair) {
  ASSERT_EQ(startXmt([](ant_manual_setup &s) {
    s.istatus2_format = 2;
    s.icontrol2_format = 6;
  }), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  EXPECT_EQ(seg->Channel[1].iRcvReady, 1);
  EXPECT_EQ(seg->Channel[1].iXmtReady, 1);
  // Two channels with a receiver and a transmitter each make four processes.
  EXPECT_EQ(daemonPids().size(), 4u);
  send(1, rcv02(0x4000, 0x0800, 0));
  ASSERT_TRUE(waitFor([&] { return seg->Channel[1].iBytesIn == 16; }));
  // The status packet went to the second line, so the first channel's counter must not move.
  EXPECT_EQ(seg->Channel[0].iBytesIn, 0);
  // Channel 2 sends XMT05 command packets and no BITE or chat.
  bytes got = receive(1, 36);
  // Format 6 packets are 18 bytes long, so the 36 bytes asked for are two of them; one is enough
  // to check start and end.
  ASSERT_GE(got.size(), 18u);
  EXPECT_EQ(got[0], 0x80);
  EXPECT_EQ(got[17], 0xFF);
  EXPECT_TRUE(waitFor([&] { return seg->Channel[1].iBytesOut >= 36; }));
}
