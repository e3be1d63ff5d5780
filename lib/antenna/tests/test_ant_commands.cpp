// Antenna text commands (AntSet and its encoders) and the command records
// through which they are delivered.
#include <cstdlib>

#include "taltest/bounds.h"
#include "tal/angle.h"
#include "tal/bytefifo.h"
#include "tal/timerec.h"
#include "test_ant_fixture.h"

using namespace anttest;

namespace {

// Runs as a ZEL8 program on a serial link with the radiate and noise source controls enabled.
// AntSet() interprets a text, changes the shared status and posts the text in the record of its
// keyword. The tests look at both results.
class AntCommands : public AntTree {
protected:
  void SetUp() override {
    AntTree::SetUp();
    ASSERT_EQ(build(ANT_PROG_ZEL8,
                    [](ant_manual_setup &s) {
                      // The rate and elevation limits below are the ones the axis tests run into,
                      // and the times are a few hundredths of a second so that commands which wait
                      // return quickly.
                      s.fazvelmax = 36;
                      s.felvelmax = 18;
                      // Binary angles have 65536 steps to the circle. The lower limit has to be
                      // stored signed: -5 degrees is about -910, and 95 degrees about 17294.
                      s.ielmin = static_cast<int16_t>(iDegToBin16(-5));
                      s.ielmax = iDegToBin16(95);
                      s.isiggen_max = 10;
                      s.isiggen_min = -100;
                      s.fsiggen_settle = 0.02f;
                      s.fnoise_toggle_time = 0.02f;
                      s.freport_mode_delay = 0.01f;
                      s.fRadiateTogglePeriod = 0.02f;
                      s.itoggle_time = 300;
                      strcpy(s.sreport_mode[1], "PPI");
                      strcpy(s.sreport_mode[3], "RHI");
                      // Slots 0 and 2 are filled and slot 1 is left out, so a site's filter bit
                      // shows its slot number: ABC is bit 0, XYZ is bit 2. The fourth byte copied
                      // is the terminator.
                      memcpy(s.sreport_sites[0], "ABC", 4);
                      memcpy(s.sreport_sites[2], "XYZ", 4);
                    }),
              TAL_SUCCESS);
    seg = pAntStatus();
    // Commands as with a serial link whose controls are all enabled.
    seg->ActiveSetup.iInterfaceType = ANT_IF_SERIAL;
    for (kor_bit_def *d : {&seg->ActiveSetup.cont_radiate, &seg->ActiveSetup.cont_nst}) d->lenabled = 1;
    seg->ActiveSetup.status_radiate.lenabled = 1;
    // The enable flags were changed after build(), so the masks derived from them have to be built
    // again before a command is tried.
    ASSERT_EQ(iAntBuildMasks(), TAL_SUCCESS);
    seg->iControlBits = 0;
  }

  // The text of command record k.
  std::string record(int k) {
    // iLength alone limits the text.
    const ant_command_record &r = seg->CommandRecord[k];
    return std::string(reinterpret_cast<const char *>(r.sText), r.iLength);
  }
  // Reader bit 1 in mode 0 takes every record that was posted, seen or not. The caller frees the
  // buffer, which is null when the result is 0.
  int collectAll(uint8_t **out) { return antCollectCommands(1, 0, out); }

  ant_status_shm *seg = nullptr;
};

TEST_F(AntCommands, OnOffKeywordsSetTheirBitUsingTheLowEightBits) {
  const struct {
    const char *keyword;
    int record;
    int32_t bit;
  } cases[] = {
      {"AUTORAD", 2, 0x200000},  {"TAVOMODE", 3, 0x80000},  {"NOISEGEN", 4, 0x400000},
      {"SERVO", 9, 0x10000},     {"SIGGENCW", 13, 0x1000000}, {"SIGGENOUT", 14, 0x800000},
      {"TRPOWER", 16, 0x40000},
  };
  for (const auto &c : cases) {
    std::string on = std::string(c.keyword) + " 1";
    int before = seg->iCommandCount;
    // AntSet() returns the new command count on success and a negative value on a syntax error.
    EXPECT_EQ(AntSet(on.c_str()), before + 1);
    EXPECT_EQ(seg->iControlBits & c.bit, c.bit) << c.keyword;
    EXPECT_EQ(record(c.record), on);
    EXPECT_EQ(seg->CommandRecord[c.record].iSenderType, static_cast<uint32_t>(ANT_PROG_ZEL8));
    EXPECT_EQ(seg->CommandRecord[c.record].iSenderPid, static_cast<uint32_t>(getpid()));
    // The number is cut to an integer and then to its low eight bits: 256 is 0x100 and leaves 0,
    // 0.9 becomes 0. -1 leaves 255 and therefore switches on.
    for (const char *off : {" 256", " 0", " 0.9"}) {
      // Switched on again before each off text, otherwise a command that did nothing would pass
      // too.
      AntSet(on.c_str());
      AntSet((std::string(c.keyword) + off).c_str());
      EXPECT_EQ(seg->iControlBits & c.bit, 0) << c.keyword << off;
    }
    AntSet((std::string(c.keyword) + " -1").c_str());   // -1 is 255
    EXPECT_EQ(seg->iControlBits & c.bit, c.bit) << c.keyword;
    seg->iControlBits = 0;
  }
}

TEST_F(AntCommands, AxisCommandsLimitRatesAndElevation) {
  AntSet("AZCMD VEL 100");
  EXPECT_FLOAT_EQ(seg->fAzVelCmd, 36);
  // The mode is 1 for velocity, 2 for position and 0 for stop.
  EXPECT_EQ(seg->iAzMode, 1);
  AntSet("AZCMD VEL -100");
  EXPECT_FLOAT_EQ(seg->fAzVelCmd, -36);
  AntSet("AZCMD VEL 12.5");
  EXPECT_FLOAT_EQ(seg->fAzVelCmd, 12.5f);
  AntSet("ELCMD VEL -30");
  EXPECT_FLOAT_EQ(seg->fElVelCmd, -18);
  EXPECT_EQ(seg->iElMode, 1);
  AntSet("AZCMD POS 45");
  EXPECT_EQ(seg->iAzPosCmd, iDegToBin16(45));
  EXPECT_EQ(seg->iAzMode, 2);
  AntSet("AZCMD STOP");
  EXPECT_EQ(seg->iAzMode, 0);
  // All commands of one axis share a record, so the stop has replaced the position text.
  EXPECT_EQ(record(0), "AZCMD STOP");

  const struct {
    // An angle outside -5..95 goes to the limit that is nearer round the circle. 200 is 105 past
    // the upper limit and 155 from the lower one, so it becomes 95. 300 is the same direction as
    // -60, 55 below the lower limit, so it becomes -5.
    float degrees, expected;
  } el[] = {{100, 95}, {10, 10}, {-5, -5}, {95, 95}, {-20, -5}, {300, -5}, {200, 95}};
  for (const auto &c : el) {
    char text[40];
    snprintf(text, sizeof text, "ELCMD POS %g", c.degrees);
    AntSet(text);
    EXPECT_EQ(seg->iElPosCmd, iDegToBin16(c.expected)) << c.degrees;
    EXPECT_EQ(seg->iElMode, 2);
  }
  AntSet("ELCMD STOP");
  EXPECT_EQ(seg->iElMode, 0);
}

TEST_F(AntCommands, SyntaxErrorsChangeNothingPostNothingCountNothing) {
  // The list covers blank texts, missing or unreadable arguments, unknown words and a keyword in
  // lower case. 1e999 overflows to infinity and is refused like inf, whereas a large finite number
  // such as 1e12 is accepted and limited.
  for (const char *text : {"", "   ", "AZCMD", "AZCMD JUMP", "AZCMD VEL", "AZCMD POS x", "FOO 1", "SERVO x",
                           "SERVO", "servo 1", "NSTFLT ABC", "SIGGENVAL 5", "BITEUCMD 77", "SERVO nan",
                           "SERVO inf", "SERVO 1e999"}) {
    reports().clear();
    int count = seg->iCommandCount;
    int32_t bits = seg->iControlBits;
    int16_t az = seg->iAzMode;
    EXPECT_LT(AntSet(text), 0) << text;
    EXPECT_EQ(seg->iCommandCount, count) << text;
    EXPECT_EQ(seg->iControlBits, bits) << text;
    EXPECT_EQ(seg->iAzMode, az) << text;
    ASSERT_EQ(reports().size(), 1u) << text;
    EXPECT_EQ(reports()[0].status, ANT_SYNTAX);
    // The report quotes the text unchanged between angle brackets, so an empty command appears as
    // <>.
    EXPECT_NE(reports()[0].text.find(std::string("<") + text + ">"), std::string::npos) << reports()[0].text;
  }
  uint8_t *buf = nullptr;
  EXPECT_EQ(collectAll(&buf), 0);
  EXPECT_EQ(buf, nullptr);
}

TEST_F(AntCommands, NumbersReadTheirLeadingDigitsAndIgnoreExtraWords) {
  // Reading stops at the first character that does not belong to the number, and words after the
  // last argument are ignored. Fractions are cut towards zero, so -7.9 gives -7.
  AntSet("NSTOUT 1500ms and more");
  EXPECT_EQ(seg->iNstOut, 1500);
  AntSet("NSTOUT -7.9");
  EXPECT_EQ(seg->iNstOut, -7);
  AntSet("NSTOUT 1e12");   // kept within 32 bits
  EXPECT_EQ(seg->iNstOut, INT32_MAX);
  AntSet("PWBW 7");
  EXPECT_EQ(seg->iPwbwCmd, 3);
  // 65539 is 65536 + 3, so 3 remains.
  AntSet("POLAR 65539");   // low 16 bits
  EXPECT_EQ(seg->iPolarCmd, 3);
  AntSet("DKORMODE 2");
  AntSet("DKORRLNQ 257");
  AntSet("DKORWUSE 9");
  EXPECT_EQ(seg->iDkorMode, 2);
  EXPECT_EQ(seg->iDkorRlnq, 1);
  EXPECT_EQ(seg->iDkorWuse, 9);
  // Tabs and line ends around the keyword count as blanks.
  AntSet("\tRESET\n");
  EXPECT_EQ(seg->iControlBits & ANT_CT_RESET, ANT_CT_RESET);
}

TEST_F(AntCommands, RadiateKeepsItsFirstOnTime) {
  AntSet("RADIATE 1");
  ymds_time first = seg->RadiateOnTime;
  // Two commands in quick succession could carry the same time, so the stored one is moved back to
  // make an overwrite visible.
  first.isec -= 5;   // made visibly older
  seg->RadiateOnTime = first;
  AntSet("RADIATE 1");
  EXPECT_EQ(memcmp(&seg->RadiateOnTime, &first, sizeof first), 0);
  AntSet("RADIATE 0");
  EXPECT_EQ(seg->iControlBits & ANT_BIT_RADIATE, 0);
  // Switching off ends the period, so this command takes a new on time, while the repeated one
  // above kept the old.
  AntSet("RADIATE 1");
  EXPECT_NE(memcmp(&seg->RadiateOnTime, &first, sizeof first), 0);
}

TEST_F(AntCommands, NoiseSourceFilterNeedsItsControlAndMatchesSiteNames) {
  // The first three letters decide, so ABCDEF selects the site ABC in slot 0.
  AntSet("NSTFLT ABCDEF 1");
  EXPECT_EQ(seg->iNstFilterBits & 1, 1);
  // Cleared so that the time taken when the filter is switched on can be seen.
  seg->iNstFilterTime[2] = 0;
  AntSet("NSTFLT XYZ 1");
  EXPECT_EQ(seg->iNstFilterBits & 0b101, 0b101);
  EXPECT_NE(seg->iNstFilterTime[2], 0u);
  AntSet("NSTFLT ABC 0");
  EXPECT_EQ(seg->iNstFilterBits & 0b101, 0b100);
  // Without the noise source control the command neither sets nor clears a filter bit. XYZ
  // therefore stays on after its 0 command.
  seg->iControlMask &= ~ANT_CT_NST;
  int count = seg->iCommandCount;
  AntSet("NSTFLT abc 1");
  AntSet("NSTFLT XYZ 0");
  EXPECT_EQ(seg->iNstFilterBits & 0b101, 0b100);
  EXPECT_EQ(seg->iCommandCount, count + 2);   // still posted and counted
  EXPECT_EQ(record(7), "NSTFLT XYZ 0");
}

TEST_F(AntCommands, ReportModeFindsTheNameOrClearsTheIndex) {
  int count = seg->iCommandCount;
  AntSet("RSTMODE RHI 1");
  EXPECT_EQ(seg->iReportModeCmd, 3);
  EXPECT_STREQ(seg->sReportModeCmd, "RHI");
  // A name that is found adds one to the count besides the command itself. The unknown name below
  // adds only the command, which makes three in all.
  EXPECT_EQ(seg->iCommandCount, count + 2);   // the match and the command
  AntSet("RSTMODE ABCDEFGHIJKLMNOPQRSTUVWXYZ 0");
  EXPECT_EQ(seg->iReportModeCmd, 0);
  // The name is kept to 19 characters and a terminator, even when no mode matches it and the index
  // becomes 0.
  EXPECT_STREQ(seg->sReportModeCmd, "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(seg->iCommandCount, count + 3);
}

TEST_F(AntCommands, SignalGeneratorLevelIsKeptWithinTheSetupLimits) {
  const struct {
    // The level is limited to -100..10, the two ends set in the fixture.
    const char *text;
    int32_t level;
  } cases[] = {{"SIGGENVAL 50 0", 10}, {"SIGGENVAL -500 0", -100}, {"SIGGENVAL -42 0", -42}};
  for (const auto &c : cases) {
    AntSet(c.text);
    EXPECT_EQ(seg->iSigGenCmd, c.level) << c.text;
  }
  int count = seg->iCommandCount;
  AntSet("SIGGENVAL 3 1");
  // One command can raise the count by two, so a difference in the count is not a number of
  // commands.
  EXPECT_EQ(seg->iCommandCount, count + 2);
}

TEST_F(AntCommands, NoiseToggleRaisesTheNoiseBitForItsTime) {
  int count = seg->iCommandCount;
  AntSet("NOISETOG");
  // The bit goes up and down again within the call, so it is already clear when AntSet() returns.
  EXPECT_EQ(seg->iControlBits & ANT_CT_NOISE, 0);
  EXPECT_EQ(seg->iCommandCount, count + 2);
  // With no toggle time the extra count falls away and only the command itself is counted.
  seg->ActiveSetup.fnoise_toggle_time = 0;
  AntSet("NOISETOG");
  EXPECT_EQ(seg->iCommandCount, count + 3);
}

TEST_F(AntCommands, TimeCommandNeedsAValidTimePacket) {
  int count = seg->iCommandCount;
  AntSet("TIME");
  // Without a valid time packet the command is still posted and counted, but no time setting is
  // requested.
  EXPECT_EQ(seg->lTimeSetReq, 0);
  EXPECT_EQ(seg->iCommandCount, count + 1);
  EXPECT_EQ(record(20), "TIME");
  // Together these describe a packet received just now, without error and 250 ms off, which is
  // enough for the request to be raised.
  seg->iTimeState = 1;
  seg->iTimeError = 0;
  seg->iTimeOffsetMs = 250;
  seg->iTimeRecvMs = GetTimeMs();
  AntSet("TIME");
  EXPECT_EQ(seg->lTimeSetReq, 1);
}

TEST_F(AntCommands, RadiateToggleSwitchesAStuckRadiateOffAndOn) {
  AntSet("RADIATE 1");
  // Makes radiate look 10 s old without waiting, but does not take isec below 0.
  seg->RadiateOnTime.isec = seg->RadiateOnTime.isec >= 10 ? seg->RadiateOnTime.isec - 10 : 0;
  ymds_time old = seg->RadiateOnTime;
  int count = seg->iCommandCount;
  // Commanded on and reported off for 10 s, more than the 5 s allowed: toggle.
  AntSet("TOGGLE 5000");
  EXPECT_EQ(seg->lToggleActive, 1);
  EXPECT_EQ(seg->iControlBits & ANT_BIT_RADIATE, ANT_BIT_RADIATE);
  // Radiate was switched off and on again within the call, so the control bit looks untouched and
  // only the new on time gives it away.
  EXPECT_NE(memcmp(&seg->RadiateOnTime, &old, sizeof old), 0);
  EXPECT_EQ(seg->iCommandCount, count + 2);
  // Just switched on again: within the time allowed, no toggle, no longer active.
  AntSet("TOGGLE 5000");
  // The toggle above restarted the on time, so its age is far below the 5000 ms allowed.
  EXPECT_EQ(seg->lToggleActive, 0);
  EXPECT_EQ(seg->iCommandCount, count + 3);
  // Reported on: nothing.
  seg->iStatusBits = ANT_BIT_RADIATE;
  // The old on time is put back so that age alone would call for a toggle. Only the reported
  // status holds it off.
  seg->RadiateOnTime = old;
  AntSet("TOGGLE 5000");
  EXPECT_EQ(seg->lToggleActive, 0);
  EXPECT_EQ(memcmp(&seg->RadiateOnTime, &old, sizeof old), 0);
}

TEST_F(AntCommands, WaitRadiateWaitsOnlyWhileRadiateIsYoung) {
  AntSet("RADIATE 1");
  uint32_t t0 = GetTimeMs();
  AntSet("WAITRAD 0");
  seg->RadiateOnTime.isec = seg->RadiateOnTime.isec >= 10 ? seg->RadiateOnTime.isec - 10 : 0;
  AntSet("WAITRAD 5000");   // radiate has been on for 10 s: no wait
  // A full wait would take 5000 ms, so staying under 4000 ms shows that none took place.
  EXPECT_LT(GetTimeMs() - t0, 4000u);
  EXPECT_EQ(record(12), "WAITRAD 5000");
}

TEST_F(AntCommands, ChatBytesGoIntoTheChatFifo) {
  AntSet("CHAT 65");
  AntSet("CHAT 322");   // 322 & 0xFF = 66
  EXPECT_EQ(bfifo_count(seg->ChatOutFifo), 2);
  EXPECT_EQ(bfifo_read(seg->ChatOutFifo), 65);
  EXPECT_EQ(bfifo_read(seg->ChatOutFifo), 66);
  // Only a relay program sends chat through the encoder.
  int count = seg->iCommandCount;
  // From any other program the byte is handed back as the result, and nothing is queued, posted or
  // counted.
  EXPECT_EQ(iAntChat(0x41), 0x41);
  EXPECT_EQ(bfifo_count(seg->ChatOutFifo), 0);
  EXPECT_EQ(seg->iCommandCount, count);
}

TEST_F(AntCommands, ChatWaitsWhileTheFifoIsFullAndPedXmtRuns) {
  // The queue holds 79 bytes, so the next write is refused.
  for (int i = 0; i < 79; i++) ASSERT_EQ(bfifo_write(seg->ChatOutFifo, i), 1);
  int drained[2];
  ASSERT_EQ(pipe(drained), 0);
  // The child stands in for channel 1's ped_xmt: it takes one byte out.
  pid_t reader = fork_child([this, &drained] {
    // The pause gives AntSet() time to meet the full queue before room is made.
    usleep(50000);
    int b = bfifo_read(seg->ChatOutFifo);
    return write(drained[1], &b, sizeof b) == sizeof b ? 0 : 1;
  });
  // The wait for room takes place only while this process is alive, so the pid must be in place
  // before the command.
  seg->Channel[0].iXmtPid = reader;
  AntSet("CHAT 200");   // returns once the reader made room
  seg->Channel[0].iXmtPid = 0;
  int first = -1;
  ASSERT_EQ(read(drained[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(taltest::wait_child(reader, taltest::kEventBoundMs, nullptr));
  // One byte went out and one came in. The reads below check that the new byte 200 stands behind
  // the old ones.
  EXPECT_EQ(bfifo_count(seg->ChatOutFifo), 79);
  EXPECT_EQ(seg->Channel[0].iBadOut, 0);
  for (int i = 1; i < 79; i++) EXPECT_EQ(bfifo_read(seg->ChatOutFifo), i);
  EXPECT_EQ(bfifo_read(seg->ChatOutFifo), 200);
  close(drained[0]);
  close(drained[1]);
}

// Nothing drains a full queue when no ped_xmt runs (or one stopped draining):
// the byte is dropped and counted as a byte that could not be sent, and the
// command is still posted and counted.
TEST_F(AntCommands, ChatIntoAFullFifoIsDroppedAndCountedWhenNothingDrainsIt) {
  for (int i = 0; i < 79; i++) ASSERT_EQ(bfifo_write(seg->ChatOutFifo, i), 1);
  // With no ped_xmt registered there is nobody to wait for, so 200 drops take no noticeable time.
  seg->Channel[0].iXmtPid = 0;
  const int32_t before = seg->Channel[0].iBadOut;
  for (int i = 0; i < 200; i++) {
    int count = seg->iCommandCount;
    EXPECT_EQ(AntSet("CHAT 7"), count + 1);
  }
  EXPECT_EQ(seg->Channel[0].iBadOut - before, 200);
  EXPECT_EQ(record(21), "CHAT 7");
  EXPECT_EQ(bfifo_count(seg->ChatOutFifo), 79);
  EXPECT_EQ(bfifo_read(seg->ChatOutFifo), 0);   // the queued bytes stay as they were

  // A ped_xmt that is registered but does not drain: dropped after a bounded wait.
  ASSERT_EQ(bfifo_write(seg->ChatOutFifo, 79), 1);
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t stuck = fork_child([&hold] {
    char c;
    // The child has to close its own copy of the write end, or its read would never see the end of
    // the pipe when the parent closes the other copy.
    close(hold[1]);
    return read(hold[0], &c, 1) >= 0 ? 0 : 1;   // until the test closes the pipe
  });
  seg->Channel[0].iXmtPid = stuck;
  AntSet("CHAT 8");
  seg->Channel[0].iXmtPid = 0;
  // Ends the read in the child. It must come before wait_child(), which would otherwise run into
  // its time limit.
  close(hold[1]);
  close(hold[0]);
  EXPECT_TRUE(taltest::wait_child(stuck, taltest::kEventBoundMs, nullptr));
  EXPECT_EQ(seg->Channel[0].iBadOut - before, 201);
  EXPECT_EQ(bfifo_count(seg->ChatOutFifo), 79);
}

TEST_F(AntCommands, EncodersBuildTheTexts) {
  // Azimuth is written as 0 to 360 degrees and elevation with a sign: 0xC000 is 270 for azimuth,
  // while 0xE000, or 315 degrees, becomes -45 for elevation. BITE letters and unit ids travel as
  // decimal numbers, so 'D' is 68 and 0x10 is 16.
  const struct {
    std::function<int()> call;
    int record;
    const char *text;
  } cases[] = {
      {[] { return iAntAzVel(12.5f); }, 0, "AZCMD VEL 12.5"},
      {[] { return iAntElVel(-3); }, 1, "ELCMD VEL -3"},
      {[] { return iAntAzPos(0xC000); }, 0, "AZCMD POS 270"},
      {[] { return iAntElPos(0xE000); }, 1, "ELCMD POS -45"},
      {[] { return iAntElPos(0x4000); }, 1, "ELCMD POS 90"},
      {[] { return iAntAzStop(); }, 0, "AZCMD STOP"},
      {[] { return iAntElStop(); }, 1, "ELCMD STOP"},
      {[] { return iAntAutoRad(1); }, 2, "AUTORAD 1"},
      {[] { return iAntTavoMode(0); }, 3, "TAVOMODE 0"},
      {[] { return iAntNoiseGen(1); }, 4, "NOISEGEN 1"},
      {[] { return iAntServo(65535); }, 9, "SERVO 65535"},
      {[] { return iAntRadiate(0); }, 10, "RADIATE 0"},
      {[] { return iAntSigGenCw(1); }, 13, "SIGGENCW 1"},
      {[] { return iAntSigGenOut(1); }, 14, "SIGGENOUT 1"},
      {[] { return iAntTrPower(1); }, 16, "TRPOWER 1"},
      {[] { return iAntPwbw(2); }, 18, "PWBW 2"},
      {[] { return iAntPolar(5); }, 19, "POLAR 5"},
      {[] { return iAntDkorMode(1); }, 22, "DKORMODE 1"},
      {[] { return iAntDkorRlnq(1); }, 23, "DKORRLNQ 1"},
      {[] { return iAntDkorWuse(0); }, 24, "DKORWUSE 0"},
      {[] { return iAntNstOut(4000000000u); }, 6, "NSTOUT 4000000000"},
      {[] { return iAntToggle(-5); }, 11, "TOGGLE -5"},
      {[] { return iAntWaitRad(0); }, 12, "WAITRAD 0"},
      {[] { return iAntNoiseToggle(); }, 5, "NOISETOG"},
      {[] { return iAntReset(); }, 17, "RESET"},
      {[] { return iAntTime(); }, 20, "TIME"},
      {[] { return iAntNstFilter("XYZ", 1); }, 7, "NSTFLT XYZ 1"},
      {[] { return iAntReportMode("PPI", 0); }, 8, "RSTMODE PPI 0"},
      {[] { return iAntSigGenVal(-20, 0); }, 15, "SIGGENVAL -20 0"},
      {[] { return iBiteSCmd('D'); }, 26, "BITESCMD 68"},
      {[] { return iBiteUCmd('M', 0x10); }, 27, "BITEUCMD 77 16"},
      {[] { return iBiteButton(1, 3); }, 25, "BITEBUTN 1 3"},
  };
  for (const auto &c : cases) {
    int count = seg->iCommandCount;
    // Greater than rather than count + 1, because some of these commands, such as the noise
    // toggle, raise the count twice.
    EXPECT_GT(c.call(), count) << c.text;
    EXPECT_EQ(record(c.record), c.text);
  }
  EXPECT_EQ(antGetNstOut(), static_cast<int32_t>(INT32_MAX));   // 4e9 kept within 32 bits
}

TEST_F(AntCommands, ARelayProgramSendsChatBytes) {
  int code = -1;
  pid_t p = fork_child([] {
    // The program type belongs to the process, so the child gives up the inherited attachment and
    // registers anew as a relay. Exit codes 1 and 2 tell a failed start from a failed send.
    iAntDetach();
    if (iAntInitialize(ANT_PROG_RELAY, 0) != TAL_SUCCESS) return 1;
    return iAntChat(0x1FF) > 0 ? 0 : 2;
  });
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(p, taltest::kEventBoundMs, &status));
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_EQ(code, 0);
  // 0x1FF is cut to its low byte. The queue and the records are shared, so the parent sees what
  // the child sent.
  EXPECT_EQ(bfifo_read(seg->ChatOutFifo), 0xFF);
  EXPECT_EQ(record(21), "CHAT 255");
}

// ---------------------------------------------------------------------------
// Command records

TEST_F(AntCommands, ALaterPostReplacesAnUnreadOne) {
  AntSet("RADIATE 1");
  AntSet("RADIATE 0");
  uint8_t *buf = nullptr;
  int n = antCollectCommands(4, 0, &buf);
  // Each keyword has one record, so just the last RADIATE is left. A text is framed by 0xF2 and
  // its length in front and 0xFF behind: 3 + 9 bytes.
  ASSERT_EQ(n, 3 + 9);
  EXPECT_EQ(buf[0], 0xF2);
  EXPECT_EQ(buf[1], 9);
  EXPECT_EQ(memcmp(buf + 2, "RADIATE 0", 9), 0);
  EXPECT_EQ(buf[11], 0xFF);
  free(buf);
}

TEST_F(AntCommands, CollectingAgainWithTheSameMaskGivesNothing) {
  AntSet("SERVO 1");
  const uint8_t raw[3] = {0x80, 0x10, 0xFF};
  antPostCommand(ANT_ANGLE_RECORD, raw, 3, 0);
  uint8_t *buf = nullptr;
  int n = antCollectCommands(2, 2, &buf);
  // The raw angle record counts 3 bytes without a frame, and "SERVO 1" counts 3 + 7, so the total
  // is 13.
  ASSERT_EQ(n, 3 + 3 + 7);
  EXPECT_EQ(memcmp(buf, raw, 3), 0);   // the angle record first, raw
  EXPECT_EQ(buf[3], 0xF2);
  free(buf);
  // Preset to a value that is not null, to show that an empty collection overwrites the pointer.
  buf = reinterpret_cast<uint8_t *>(1);
  EXPECT_EQ(antCollectCommands(2, 2, &buf), 0);
  EXPECT_EQ(buf, nullptr);
  // Another reader still gets both once.
  EXPECT_EQ(antCollectCommands(8, 2, &buf), 13);
  free(buf);
  // Mode 0 delivers everything every time; other modes nothing.
  EXPECT_EQ(antCollectCommands(2, 0, &buf), 13);
  free(buf);
  EXPECT_EQ(antCollectCommands(16, 3, &buf), 0);
  EXPECT_EQ(buf, nullptr);
}

TEST_F(AntCommands, PacketsFromThePedestalSideAreNotSentBackToTheLink) {
  const uint8_t bite[4] = {0xAF, 0x11, 0x01, 0xFF};
  // The last argument marks readers as served from the start, so the link never gets this packet
  // while reader 1 does.
  antPostCommand(ANT_BITE_RECORD + 1, bite, 4, ANT_SEEN_LINK);
  uint8_t *buf = nullptr;
  EXPECT_EQ(antCollectCommands(ANT_SEEN_LINK, 2, &buf), 0);
  EXPECT_EQ(antCollectCommands(1, 2, &buf), 4);
  EXPECT_EQ(memcmp(buf, bite, 4), 0);
  free(buf);
}

TEST_F(AntCommands, ModeOneSkipsOwnPostsModeTwoSkipsTheReceiverOfChannelOne) {
  AntSet("SERVO 1");
  uint8_t *buf = nullptr;
  EXPECT_EQ(antCollectCommands(1, 1, &buf), 0);   // own post
  // Posts of another process, one of them as ped_rcv of channel 1.
  pid_t p = fork_child([] {
    iAntDetach();
    if (iAntInitialize(ANT_PROG_PED_RCV, 0) != TAL_SUCCESS) return 1;
    AntSet("TRPOWER 1");
    iAntDetach();
    return 0;
  });
  ASSERT_TRUE(taltest::wait_child(p, taltest::kEventBoundMs, nullptr));
  ASSERT_EQ(seg->CommandRecord[16].iSenderType, static_cast<uint32_t>(ANT_PROG_PED_RCV));
  // Reader bit 2 has collected nothing so far, so the sender alone decides. "SERVO 1" makes 3 + 7
  // = 10 bytes, and "TRPOWER 1" would have added 12.
  int n = antCollectCommands(2, 2, &buf);   // mode 2: the SERVO post, not ped_rcv's
  ASSERT_EQ(n, 10);
  EXPECT_EQ(memcmp(buf + 2, "SERVO 1", 7), 0);
  free(buf);
  n = antCollectCommands(4, 1, &buf);   // mode 1: ped_rcv's post, not our own
  ASSERT_EQ(n, 12);
  EXPECT_EQ(memcmp(buf + 2, "TRPOWER 1", 9), 0);
  free(buf);
}

TEST_F(AntCommands, FullRecordsCollectAt4820BytesAndLongTextsAreCut) {
  uint8_t bytes[200];
  for (int i = 0; i < 200; i++) bytes[i] = static_cast<uint8_t>(i);
  // Each post offers 200 bytes and is cut to 128.
  for (int k = 0; k < ANT_COMMAND_RECORDS; k++) antPostCommand(k, bytes, 200, 0);
  EXPECT_EQ(seg->CommandRecord[5].iLength, 128);
  antPostCommand(3, bytes, -4, 0);
  EXPECT_EQ(seg->CommandRecord[3].iLength, 0);
  // Fills record 3 again after the negative length emptied it, since the total below needs every
  // record full.
  antPostCommand(3, bytes, 128, 0);
  uint8_t *buf = nullptr;
  int n = antCollectCommands(1, 0, &buf);
  // 37 records of 128 bytes are 4736. The 28 text records add a frame of 3 bytes each, 84 in all,
  // which makes 4820. The nine raw records come first, so the first frame starts at 9 * 128.
  EXPECT_EQ(n, 4820);
  EXPECT_EQ(buf[9 * 128], 0xF2);
  EXPECT_EQ(buf[9 * 128 + 1], 128);
  EXPECT_EQ(buf[9 * 128 + 130], 0xFF);
  free(buf);
  antPostCommand(37, bytes, 5, 0);    // no such record: nothing
  antPostCommand(-1, bytes, 5, 0);
}

TEST_F(AntCommands, APostRaisesAllEightEventFlags) {
  // Cleared first, since flags left over from earlier posts would hide one that this post does not
  // raise.
  for (uint32_t i = 0; i < 8; i++) tal_clref(ANT_FLAG_FIRST + i);
  AntSet("RESET");
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(tal_readef(ANT_FLAG_FIRST + i), 1) << i;
}

TEST_F(AntCommands, LongTextsPostUpTo128BytesAndInterpret119) {
  std::string text = "SERVO 1" + std::string(150, ' ') + "tail";
  AntSet(text.c_str());
  EXPECT_EQ(seg->CommandRecord[9].iLength, 128);
  // Seven characters and 112 blanks make 119, so the digit is the 120th character. The interpreter
  // does not reach it and finds a keyword without its number.
  std::string cut = "NSTOUT " + std::string(112, ' ') + "5";   // the number lies beyond 119
  reports().clear();
  EXPECT_LT(AntSet(cut.c_str()), 0);
  EXPECT_EQ(reportsOf(ANT_SYNTAX), 1);
}

} // namespace
