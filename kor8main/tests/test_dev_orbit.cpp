// The Orbit ACU driver against a scripted unit on a pseudo-terminal pair
// (the unit has no simulator): status queries until the unit is ready five
// times, the axis commands with their checksums, read-only repeats and the
// periodic full command, silence; and, on the parser directly, the fault and
// ready counts, bad replies, the BITE record and the status bits.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kor8_fixture.h"
#include "kor8main/dev_andrew.h"
#include "kor8main/dev_orbit.h"
#include "kor8main/host_link.h"
#include "tal/fdpoll.h"
#include "taltest/bounds.h"
#include "taltest/ptypair.h"

namespace {

using kor8test::Kor8State;

// The message of a text: STX, text, the sum of its bytes modulo 256 as two
// upper-case hexadecimal digits, ETX.
std::string frame(const std::string &text) {
  unsigned sum = 0;
  for (unsigned char c : text) sum += c;
  char hex[3];
  snprintf(hex, sizeof hex, "%02X", sum & 0xFF);
  return "\x02" + text + hex + "\x03";
}

class Orbit : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    kor8Live.lorbit_inuse = 1;
    kor8Live.iorbit_biteid = 0x30;
    kor8Live.iorbit_mapSts = 64;
    memset(&orbit, 0, sizeof orbit);
    orbit.lastGoodMs = uMsecClock();
    servoStateClear();
    resetShutdown(0);
  }
  void TearDown() override {
    stopTasks();
    taskCount = 0;
    memset(&orbit, 0, sizeof orbit);
    servoStateClear();
    resetShutdown(0);
    Kor8State::TearDown();
  }
  bool parse(uint8_t kind, const std::string &text) {
    orbit.lastKind = kind;
    const std::string m = frame(text);
    return orbitReplyParse(static_cast<int>(m.size()) - 1, reinterpret_cast<const uint8_t *>(m.data()));
  }
};

TEST_F(Orbit, ChecksumAndNumberTexts) {
  EXPECT_EQ(frame("RDS<"), std::string("\x02RDS<25\x03"));   // 0x52 + 0x44 + 0x53 + 0x3C = 0x125
  EXPECT_EQ(orbitChecksum("RDS<", 4), 0x25);
  const struct {
    uint16_t angle;
    bool isSigned;
    const char *text;
  } cases[] = {{0x4000, false, "90.00"}, {0xFFFF, false, "359.99"}, {0, false, "0.00"},
               {0xC000, true, "-90.00"}, {0xFF49, true, "-1.01"},   // -183 bin/s: -1.0052 deg/s
               {0xFF4A, true, "-1.00"},
               {1, true, "0.01"},        {0xC000, false, "270.00"}};
  for (const auto &c : cases) {
    char t[16];
    orbitNumberText(t, sizeof t, c.angle, c.isSigned);
    EXPECT_STREQ(t, c.text) << c.angle;
  }
}

TEST_F(Orbit, FaultAndReadyWordsCountInARow) {
  // Four words with the AZ fault set no bit; the fifth and every further one do.
  for (int i = 1; i <= 4; i++) ASSERT_TRUE(parse(ORBIT_KIND_STATUS, "16"));
  EXPECT_EQ(getShutdownWord(), 0u);
  ASSERT_TRUE(parse(ORBIT_KIND_STATUS, "16"));
  EXPECT_EQ(getShutdownWord(), 0x8u);
  resetShutdown(0);
  ASSERT_TRUE(parse(ORBIT_KIND_STATUS, "4112"));   // 0x1010: both faults
  EXPECT_EQ(getShutdownWord(), 0x18u);
  resetShutdown(0);
  ASSERT_TRUE(parse(ORBIT_KIND_STATUS, "0"));      // the count starts again
  for (int i = 1; i <= 4; i++) ASSERT_TRUE(parse(ORBIT_KIND_STATUS, "4096"));
  EXPECT_EQ(getShutdownWord(), 0u);
  // Ready: both bits, five words in a row; one word without them clears it.
  for (int i = 1; i <= 4; i++) ASSERT_TRUE(parse(ORBIT_KIND_STATUS, "6291456"));
  EXPECT_EQ(orbit.lStatusReady, 0);
  ASSERT_TRUE(parse(ORBIT_KIND_STATUS, "6291456"));
  EXPECT_EQ(orbit.lStatusReady, 1);
  ASSERT_TRUE(parse(ORBIT_KIND_STATUS, "2097152"));   // 0x200000 alone
  EXPECT_EQ(orbit.lStatusReady, 0);
  EXPECT_EQ(orbit.goodReplies, 17);
}

TEST_F(Orbit, BadRepliesChangeNothing) {
  orbit.statusWord = 7;
  const std::string good = frame("12.34");
  std::string badSum = good;
  badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
  const std::string shortOne = "\x02" "5\x03", notHex = "\x02" "12.34ZZ\x03";
  for (const std::string &m : {badSum, shortOne, notHex}) {
    orbit.lastKind = ORBIT_KIND_STATUS;
    EXPECT_FALSE(orbitReplyParse(static_cast<int>(m.size()) - 1, reinterpret_cast<const uint8_t *>(m.data())));
  }
  EXPECT_EQ(orbit.badReplies, 3);
  EXPECT_EQ(orbit.statusWord, 7u);
  // A good angle reply: 12.34 deg = 2246, and the EL command becomes acknowledged.
  snprintf(orbit.sent[SERVO_EL], sizeof orbit.sent[SERVO_EL], "PTE5.00MDE2RDE<");
  ASSERT_TRUE(parse(ORBIT_KIND_EL, "12.34"));
  EXPECT_EQ(orbit.elAngle, 2246);
  EXPECT_STREQ(orbit.acked[SERVO_EL], "PTE5.00MDE2RDE<");
  ASSERT_TRUE(parse(ORBIT_KIND_EL, "-0.50"));
  EXPECT_EQ(orbit.elAngle, static_cast<uint16_t>(-91));
}

TEST_F(Orbit, BiteRecordStatusBitsAndTheTickOrder) {
  orbit.statusWord = 0x80600011;
  uint8_t r[ORBIT_BITE_BYTES];
  orbitBiteRecord(r);
  // 0x80600011 in 7-bit groups low first: 0x11, 0x00, 0x00, 0x03, 0x08.
  const uint8_t want[8] = {0xC0, 0x30, 0x11, 0x00, 0x00, 0x03, 0x08, 0xFF};
  EXPECT_EQ(memcmp(r, want, 8), 0);
  orbit.lastGoodMs = uMsecClock() - 2500;   // silent: 0x10 added to the fifth byte
  orbitBiteRecord(r);
  EXPECT_EQ(r[6], 0x18);
  uint8_t image[KOR8_STATUS_BYTES] = {};
  orbitStatusTick(image);
  EXPECT_EQ(image[8], 0x11);
  EXPECT_EQ(image[10], 0x60);
  EXPECT_EQ(image[11], 0x80);
  EXPECT_EQ(image[12], 0x01);   // bit 96: not communicating
  orbit.lastGoodMs = uMsecClock();
  orbitStatusTick(image);
  EXPECT_EQ(image[12], 0x00);

  // Andrew and Orbit on the same bits: the Orbit runs later in the tick and wins.
  kor8Live.landrew_inuse = 1;
  kor8Live.landrew_mapstatus = 1;
  kor8Live.iorbit_mapSts = 32;
  memset(&andrew, 0, sizeof andrew);
  andrew.lastStatus[12] = 0xAA;
  memset(image, 0, sizeof image);
  devStatusTicks(image);
  EXPECT_EQ(image[4], 0x11);
  kor8Live.lorbit_inuse = 0;   // a unit not in use: its hook does not run
  devStatusTicks(image);
  EXPECT_EQ(image[4], 0xAA);
  memset(&andrew, 0, sizeof andrew);
}

// A scripted unit on the far end: reads framed commands, checks their
// checksums, answers status queries with a status word and axis commands
// with an angle, and keeps the command texts in order.
class OrbitLinked : public Orbit {
protected:
  void start() {
    ASSERT_TRUE(pair.open());
    snprintf(kor8Live.orbit_device, sizeof kor8Live.orbit_device, "%s", pair.nameA().c_str());
    tty_device d;
    devPortRecord(&d, pair.nameB().c_str(), 80, 9600, DEV_PARITY_EVEN);
    ASSERT_EQ(iTtyOpen(&unit, &d), TAL_SUCCESS);
    taskCount = 0;
    lLocalAngles = lLocalServo = 1;
    iCreateTask(orbitAcuTask, "Orbit/ACU", SCHED_RR, 11);
    for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
  }
  void TearDown() override {
    stopTasks();
    if (unit.lOpen) iTtyClose(&unit);
    Orbit::TearDown();
  }
  // Plays the unit (silent: reads, never answers) until done holds after a
  // command, at most the event bound; false when it did not come.
  bool play(bool silent, const std::function<bool()> &done) {
    const int in = fileno(unit.pRead), out = fileno(unit.pWrite);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
    while (std::chrono::steady_clock::now() < end) {
      if (!lReadReadyFD(in, 10)) continue;
      char b[64];
      ssize_t n = read(in, b, sizeof b);
      if (n > 0) buf.append(b, static_cast<size_t>(n));
      size_t etx;
      while ((etx = buf.find('\x03')) != std::string::npos) {
        const std::string m = buf.substr(0, etx + 1);
        buf.erase(0, etx + 1);
        EXPECT_GE(m.size(), 4u);
        if (m.size() < 4) return false;
        EXPECT_EQ(m[0], '\x02');
        const std::string text = m.substr(1, m.size() - 4);
        EXPECT_EQ(frame(text), m);
        texts.push_back(text);
        if (!silent) {
          const std::string reply =
              text == "RDS<" ? "6291456" : (text[text.size() - 2] == 'A' ? "12.34" : "-0.50");
          const std::string f = frame(reply);
          EXPECT_EQ(write(out, f.data(), f.size()), static_cast<ssize_t>(f.size()));
        }
        if (done()) return true;
      }
    }
    return false;
  }
  // How often text was sent at the indexes first .. end - 1 of texts.
  int count(const std::string &text, size_t first = 0, size_t end = SIZE_MAX) const {
    int n = 0;
    for (size_t i = first; i < texts.size() && i < end; i++) n += texts[i] == text;
    return n;
  }
  // The index of the k-th text sent from first on, texts.size() when none.
  size_t nth(const std::string &text, int k, size_t first = 0) const {
    for (size_t i = first; i < texts.size(); i++)
      if (texts[i] == text && --k == 0) return i;
    return texts.size();
  }
  taltest::PtyPair pair;
  tty_handle unit{};
  std::string buf;
  std::vector<std::string> texts;
};

TEST_F(OrbitLinked, ScriptedUnit) {
  axisCmd[SERVO_AZ].mode = 3;
  axisCmd[SERVO_AZ].target = 0x4000;
  axisCmd[SERVO_EL].mode = 2;
  axisCmd[SERVO_EL].velocity = -182;
  start();
  EXPECT_EQ(lLocalAngles, 0);
  // Until the unchanged AZ command went out in full a second time, the EL
  // flip after it made the EL command go out in full again, and three
  // status queries were made: the flips forget EL and AZ in turn every 2 s
  // (EL at once, AZ at 2 s, EL at 4 s).
  const std::string fullAzText = "PTA90.00MDA2RDA<", fullElText = "SVE-1.00MDE4RDE<";
  size_t az2 = 0, el2 = 0;   // the second full AZ command, the full EL one after it
  ASSERT_TRUE(play(false, [&] {
    az2 = nth(fullAzText, 2);
    el2 = nth(fullElText, 1, az2);
    return el2 < texts.size() && count("RDS<", 5) >= 3;
  })) << testing::PrintToString(texts);
  // Status only until the unit was ready five times in a row.
  for (int i = 0; i < 5; i++) EXPECT_EQ(texts[i], "RDS<") << i;
  EXPECT_EQ(texts[5], fullAzText);
  EXPECT_EQ(texts[6], fullElText);
  EXPECT_EQ(texts[7], "RDA<");   // acknowledged: a plain read
  for (size_t i = 5; i < texts.size(); i++)
    EXPECT_NE(texts[i].rfind("MD", 0), 0u) << "no mode 1 command while nothing is wrong";
  // One flip of each axis in turn: between the first full commands and the
  // second full AZ command plain reads of both axes only; after it the EL
  // command is still acknowledged (plain reads) until its own flip.  The
  // unchanged AZ command went out in full once more.
  EXPECT_EQ(count(fullAzText, 5, el2), 2) << testing::PrintToString(texts);
  EXPECT_EQ(count(fullElText, 7, az2), 0) << testing::PrintToString(texts);
  EXPECT_GE(count("RDA<", 7, az2), 1) << testing::PrintToString(texts);
  EXPECT_GE(count("RDE<", 7, az2), 1) << testing::PrintToString(texts);
  EXPECT_GE(count("RDE<", az2, el2), 1) << testing::PrintToString(texts);
  EXPECT_EQ(orbit.lStatusReady, 1);
  pthread_mutex_lock(&angleSampleLock);
  EXPECT_EQ(servo.axis[SERVO_AZ].antennaAngle, 2246);
  EXPECT_EQ(static_cast<uint16_t>(servo.axis[SERVO_EL].antennaAngle), static_cast<uint16_t>(-91));
  pthread_mutex_unlock(&angleSampleLock);

  // The unit falls silent: after 2.5 s only status queries (two in a row
  // come from a silent unit only), and the unit is marked as not
  // communicating.
  texts.clear();
  ASSERT_TRUE(play(true, [&] {
    const size_t n = texts.size();
    return n >= 3 && texts[n - 1] == "RDS<" && texts[n - 2] == "RDS<";
  })) << testing::PrintToString(texts);
  uint8_t r[ORBIT_BITE_BYTES];
  orbitBiteRecord(r);
  EXPECT_EQ(r[6] & 0x10, 0x10);
  // Replies return: the full axis command comes again.
  texts.clear();
  EXPECT_TRUE(play(false, [&] { return count(fullAzText) >= 1; })) << testing::PrintToString(texts);
  // A shutdown bit turns the axes to mode 1.
  iSetShutdownBit(0x1);
  texts.clear();
  EXPECT_TRUE(play(false, [&] { return count("MDA1RDA<") >= 1; })) << testing::PrintToString(texts);
}

} // namespace
