// Extended host commands (opcode 31) and the read-back command RBACK.
#include <cstring>
#include <vector>

#include "test_host_fixture.h"
#include "hostwords.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/status.h"

namespace {

using namespace hosttest;
using HostExt = HostTest;

// The count sits above the opcode from bit 5 up, so XARGS(6) adds 6 << 5 = 0xC0. The n words after
// it are held as extra arguments for the extended command that follows. The pair is two commands
// to the processor, so tests that send it call run() twice.
constexpr uint16_t XARGS(int n) { return static_cast<uint16_t>(OP_XARGS | n << 5); }

TEST_F(HostExt, FilterSpecsOnlyForRecordsOneToSeven) {
  zel8NV &nv = g->zel8NV;
  struct Case {
    uint16_t index, type;
    bool loaded;
  };
  // Indexes 0 and 8 lie just outside the accepted range, and types 4 and 0xFFFF are refused even
  // with the good index 3. The last two rows must load.
  const Case cases[] = {{0, 1, false}, {8, 1, false}, {3, 4, false}, {3, 0xFFFF, false}, {3, 2, true}, {7, 3, true}};
  for (const Case &c : cases) {
    // Every round starts from zeroed records, so a nonzero byte afterwards can come only from this
    // round's command. It also leaves record 7 of the last round as the one filled record for the
    // read-back below.
    memset(nv.spfilts, 0, sizeof nv.spfilts);
    send({XARGS(6), c.type, 5, 6, 7, 1500, 0x103, hostExtWord(XOP_LFSPECS), c.index});
    run();
    run();
    zel8SpecFilt zero{};
    bool changed = false;
    // All eight records are compared, not just the addressed one, so a refused index that landed
    // in another record would show as well.
    for (int i = 0; i < 8; i++) changed |= memcmp(&nv.spfilts[i], &zero, sizeof zero) != 0;
    EXPECT_EQ(changed, c.loaded) << c.index << " " << c.type;
    if (c.loaded) {
      EXPECT_EQ(nv.spfilts[c.index].iType, c.type);
      // The width travels in thousandths: 1500 becomes 1.5.
      EXPECT_FLOAT_EQ(nv.spfilts[c.index].fClutWidthMS, 1.5f);
      EXPECT_EQ(nv.spfilts[c.index].iWinType, 0x103u);
    }
  }
  // Read back (sub 15): the six words of records 1-7.
  send({OP_RBACK | 15 << 8, 42});
  run();
  std::vector<uint16_t> back = recv(42);
  ASSERT_EQ(back.size(), 42u);
  // Record 7 starts at word (7 - 1) * 6 = 36 with its type, here 3. The width is the fifth word of
  // a record, hence 36 + 4 = 40, and returns as the 1500 that was sent.
  EXPECT_EQ(back[36], 3);
  EXPECT_EQ(back[40], 1500);
}

TEST_F(HostExt, HeaderConfigInterferenceFilterAndOptions) {
  zel8NV &nv = g->zel8NV;
  send({hostExtWord(XOP_CFGHDR), 0x0005, 0x8000});
  run();
  // The low half is sent first: 0x0005 and then 0x8000 make 0x80000005.
  EXPECT_EQ(static_cast<uint32_t>(iRayHeaderConfig), 0x80000005u);

  // The parameter is in hundredths, so -150 means -1.5. With a single extra argument the second
  // parameter takes the value of the first.
  send({XARGS(1), static_cast<uint16_t>(-150), hostExtWord(XOP_CFGINTF, 2)});
  run();
  run();
  EXPECT_EQ(nv.iIntFlt, 2);
  EXPECT_FLOAT_EQ(nv.fIntFltP1, -1.5f);
  EXPECT_FLOAT_EQ(nv.fIntFltP2, -1.5f);
  // A filter number of 5 is not kept; the selection falls back to 0.
  send({hostExtWord(XOP_CFGINTF, 5)});
  run();
  EXPECT_EQ(nv.iIntFlt, 0);

  struct Case {
    uint16_t v;
    uint32_t phLock, ampc;
  };
  // The 7s are markers that no option produces, so a field still at 7 was left alone. Bits 0-1
  // drive iPhLock and bits 2-3 lampc_inuse; in either pair 0 keeps the value, 1 stores 0 and 2
  // stores 1, while 3 in the low pair stores 2. The rows depend on their order, as each starts
  // from what the one before left: 0xC has a low pair of 0 and so keeps the 2 of the row above.
  nv.iPhLock = 7;
  nv.lampc_inuse = 7;
  const Case cases[] = {{0x0, 7, 7}, {0x1, 0, 7}, {0x2 | 0x4, 1, 0}, {0x3 | 0x8, 2, 1}, {0xC, 2, 1}};
  for (const Case &c : cases) {
    send({hostExtWord(XOP_BPOPTS), c.v});
    run();
    EXPECT_EQ(nv.iPhLock, c.phLock) << c.v;
    EXPECT_EQ(nv.lampc_inuse, c.ampc) << c.v;
  }
}

TEST_F(HostExt, PhaseCodeTables) {
  zel8NV &nv = g->zel8NV;
  uint16_t &w54 = g->gparmBlock[54];
  // Phase coding off: a sequence choice is refused; choice 0 only clears the bit.
  send({hostExtWord(XOP_CFGPHZ, 1)});
  run();
  EXPECT_NE(w54 & 0x40, 0);
  send({hostExtWord(XOP_CFGPHZ, 0)});
  run();
  EXPECT_EQ(w54 & 0x40, 0);

  // With phase coding on, the length of the table decides. 48 codes are refused: bit 0x40 of GPARM
  // word 54 is set and no codes are stored, yet the sequence choice 3 is still recorded.
  nv.lphcode_inuse = 1;
  std::vector<uint16_t> w = {XARGS(48)};
  for (int i = 0; i < 48; i++) w.push_back(static_cast<uint16_t>(i * 1000));
  w.push_back(hostExtWord(XOP_CFGPHZ, 3));
  send(w);
  run();
  run();
  EXPECT_NE(w54 & 0x40, 0);
  EXPECT_EQ(g->nPhaseCodes, 0);
  EXPECT_EQ(nv.iphcode_seq, 3);
  // Set-ups are counted from here, since earlier commands may have caused some.
  const int trig = rec.trigSetups.load();

  w[0] = XARGS(32);
  // 33 words keep the XARGS word and codes 0-31. This also cuts off the old command word at the
  // end, so it has to be appended again.
  w.resize(33);
  w.push_back(hostExtWord(XOP_CFGPHZ, 3));
  send(w);
  run();
  run();
  EXPECT_EQ(w54 & 0x40, 0);
  EXPECT_EQ(g->nPhaseCodes, 32);
  EXPECT_EQ(g->phaseCodeTable[31], 31000);
  EXPECT_EQ(rec.trigSetups.load(), trig + 1);
  // The same table again: no trigger set-up.
  send(w);
  run();
  run();
  EXPECT_EQ(rec.trigSetups.load(), trig + 1);
}

TEST_F(HostExt, ThresholdCommandCopiesIntoMaskedRecords) {
  // 0x1111 marks the records a command did not touch.
  for (thresholdRecord &r : g->thresholdRecords) r.iFlags = 0x1111;
  send({hostExtWord(XOP_THRESH), 0x4000, 0, 0, 8, static_cast<uint16_t>(-400), 128, 160, 0xABCD, 0, 0});
  run();
  // Mask bit 14 (0x4000) selects record 0, so a bit's number is not the index of its record.
  EXPECT_EQ(g->thresholdRecords[0].iFlags, 0xABCD);
  for (int k = 1; k < 16; k++) EXPECT_EQ(g->thresholdRecords[k].iFlags, 0x1111) << k;
  // Mask bits from the upper request half: bits 16 and 25 are PHIDP and FLAGS.
  send({hostExtWord(XOP_THRESH), 0, 0x0201, 0, 0, 0, 0, 0, 0x5555, 0, 0});
  run();
  EXPECT_EQ(g->thresholdRecords[6].iFlags, 0x5555);
  EXPECT_EQ(g->thresholdRecords[15].iFlags, 0x5555);
  EXPECT_EQ(g->thresholdRecords[7].iFlags, 0x1111);
}

TEST_F(HostExt, TaskIdentityNamePadding) {
  // The update flag is cleared and the name filled with 'x' beforehand, so that the flag's setting
  // and the NUL padding are both seen to come from the command.
  zm.lPulseInfoUpdate = false;
  memset(zm.taskId.sTaskName, 'x', sizeof zm.taskId.sTaskName);
  // "VOL_A" then a NUL: the rest of the name is NULs whatever the words say.
  send({XARGS(1), 0x1203, hostExtWord(XOP_TASKID), 7, 9, 'V' | 'O' << 8, 'L' | '_' << 8, 'A', 'Z' | 'Z' << 8, 0x4141,
        0x4141, 0x4141, 0x4141});
  run();
  run();
  EXPECT_EQ(zm.taskId.iSweep, 7);
  EXPECT_EQ(zm.taskId.iAuxNum, 9);
  EXPECT_EQ(zm.taskId.iScanType, 3);
  EXPECT_STREQ(zm.taskId.sTaskName, "VOL_A");
  for (int i = 5; i < 17; i++) EXPECT_EQ(zm.taskId.sTaskName[i], 0) << i;
  EXPECT_TRUE(zm.lPulseInfoUpdate);
  // Sixteen characters fill the name; bit 7 of each character is dropped.
  send({hostExtWord(XOP_TASKID), 1, 2, 0xC1C1, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4242});
  run();
  EXPECT_STREQ(zm.taskId.sTaskName, "AAAAAAAAAAAAAABB");
  // The scan type comes from the extra argument. This command had none, and the 3 of the earlier
  // one is not carried over.
  EXPECT_EQ(zm.taskId.iScanType, 0);
}

TEST_F(HostExt, PrfSectors) {
  // Period 1,000,000 ns: 1,000 Hz.
  send({hostExtWord(XOP_PRFSECT), 2, 10, 20, 30, 40, 1000000 % 65536, 1000000 / 65536});
  run();
  const zel8PrfSector &s = g->prfSectors[2];
  EXPECT_EQ(s.iAzHigh, 20);
  // The period arrives low half first: 16960 + 15 * 65536 = 1,000,000 ns, and 1e9 / 1,000,000 =
  // 1000 Hz.
  EXPECT_FLOAT_EQ(s.fPrfHz, 1000.0f);
  EXPECT_EQ(s.lInUse, 1);
  EXPECT_TRUE(lTrigSetupPending);
  // A period of 0 keeps the earlier PRF.
  send({hostExtWord(XOP_PRFSECT), 2, 11, 21, 31, 41, 0, 0});
  run();
  EXPECT_EQ(s.iAzHigh, 21);
  EXPECT_FLOAT_EQ(s.fPrfHz, 1000.0f);
  // An index above 7 stops: the six words that follow are command words.
  send({hostExtWord(XOP_PRFSECT), 8, OP_OTEST});
  run();
  run();
  EXPECT_EQ(recv(16).size(), 16u);
}

TEST_F(HostExt, TargetSimulation) {
  send({hostExtWord(XOP_TARGSIM, 1)});
  run();
  EXPECT_EQ(g->lTargetSim, 1);
  send({hostExtWord(XOP_TARGSIM, 2), 0x0080 | 0x6, 100, 50, static_cast<uint16_t>(-200), 30, 400, 10, 1, 2, 3, 4,
        OP_OTEST});
  run();
  const dspPhysTargSim &t = g->zel8NV.physTargSims[2];
  // Eleven words follow the load command, and the power is read as signed. Loading a target leaves
  // the simulation switched on as sub-command 1 set it; sub-command 3 switches it off.
  EXPECT_EQ(t.iFlags, 1);
  EXPECT_EQ(t.iStartKM10, 100);
  EXPECT_EQ(t.iPowerDB10, -200);
  EXPECT_EQ(t.iDopplerSpanHZ, 10);
  EXPECT_EQ(g->lTargetSim, 1);
  // This run takes the OP_OTEST behind the eleven words. Its 16-word answer shows that the load
  // read neither too few words nor too many.
  run();
  EXPECT_EQ(recv(16).size(), 16u);
  send({hostExtWord(XOP_TARGSIM, 3)});
  run();
  EXPECT_EQ(g->lTargetSim, 0);
}

TEST_F(HostExt, UserInterruptAnswersTheHookWords) {
  // The hook's return value is the number of reply words to send: the command word plus one for
  // each of the two arguments, 3 here.
  setUserHook([](uint16_t command, const uint16_t *args, int count, uint16_t *reply) {
    reply[0] = command;
    for (int i = 0; i < count; i++) reply[1 + i] = static_cast<uint16_t>(args[i] + 1);
    return count + 1;
  });
  send({XARGS(2), 10, 20, hostExtWord(XOP_USRINTR, 1)});
  run();
  run();
  EXPECT_EQ(recv(3), (std::vector<uint16_t>{hostExtWord(XOP_USRINTR, 1), 11, 21}));
  setUserHook(nullptr);
}

// Every extended command reads exactly its words: the next word is a command.
TEST_F(HostExt, ArgumentWordsPerSubOpcode) {
  struct Case {
    uint16_t word;
    int args;
  };
  const Case cases[] = {{hostExtWord(XOP_LFSPECS), 1}, {hostExtWord(XOP_CFGHDR), 2},  {hostExtWord(XOP_CFGINTF, 1), 0},
                        {hostExtWord(XOP_SETAFC), 1},  {hostExtWord(XOP_SETSLEW), 1}, {hostExtWord(XOP_BPHUNT), 0},
                        {hostExtWord(XOP_CFGPHZ), 0},  {hostExtWord(XOP_UIQBITS), 0}, {hostExtWord(XOP_THRESH), 10},
                        {hostExtWord(XOP_TASKID), 10}, {hostExtWord(XOP_PRFSECT), 7}, {hostExtWord(XOP_TARGSIM, 1), 0},
                        {hostExtWord(XOP_TARGSIM, 2), 11}, {hostExtWord(XOP_BPOPTS), 1}, {hostExtWord(XOP_USRINTR), 0}};
  // The filler words are all 1. A command that read too few would leave a 1 to be run as a
  // command, and one that read too many would swallow OP_OTEST, so in both cases the 16 words
  // would not come as expected.
  for (const Case &c : cases) {
    std::vector<uint16_t> w = {c.word};
    w.insert(w.end(), c.args, 1);   // PRFSECT: sector 1
    w.push_back(OP_OTEST);
    send(w);
    run();
    run();
    EXPECT_EQ(recv(16).size(), 16u) << std::hex << c.word;
  }
  EXPECT_TRUE(taltest::reports().empty());
  // The loop has already sent this command, so the flag is set by hand to make its clearing
  // visible.
  lBurstHuntDone = true;
  send({hostExtWord(XOP_BPHUNT)});
  run();
  EXPECT_FALSE(lBurstHuntDone);
}

// ---------------------------------------------------------------------------
using HostRback = HostTest;

TEST_F(HostRback, TablesRepeatCyclically) {
  // The operating parameters are handled as a plain run of 28 words. Word 28 of the answer is
  // therefore word 0 again, 100.
  uint16_t *op = reinterpret_cast<uint16_t *>(&g->zel8NV.opprm);
  for (int i = 0; i < 28; i++) op[i] = static_cast<uint16_t>(100 + i);
  send({OP_RBACK, 30});
  run();
  std::vector<uint16_t> back = recv(30);
  ASSERT_EQ(back.size(), 30u);
  EXPECT_EQ(back[27], 127);
  EXPECT_EQ(back[28], 100);
  EXPECT_EQ(back[29], 101);

  // Selection 3: zeros.  Count 0: nothing.
  send({OP_RBACK | 3 << 8, 5, OP_RBACK | 2 << 8, 0});
  run();
  run();
  EXPECT_EQ(recv(5), std::vector<uint16_t>(5, 0));
  EXPECT_EQ(waitingForHost(), 0);

  // Thresholds: LOG x 16, CSR x 16, SQI x 256, SIG x 16, flags, 0, 0.
  thresholdRecord &r = g->thresholdRecords[0];
  // Scaled by the factors above: 0.5 * 16 = 8, -25 * 16 = -400, 0.5 * 256 = 128 and 10 * 16 = 160.
  // Nine words are asked for, and the two after the seventh are 0, not a repeat of 8 and -400.
  r.fLog = 0.5f;
  r.fCsr = -25.0f;
  r.fSqi = 0.5f;
  r.fSig = 10.0f;
  r.iFlags = 0x8888;
  send({OP_RBACK | 12 << 8, 9});
  run();
  EXPECT_EQ(recv(9), (std::vector<uint16_t>{8, static_cast<uint16_t>(-400), 128, 160, 0x8888, 0, 0, 0, 0}));

  // The dB table in 0.01 dB, rounded; the ray-angle table over its count.
  g->ampDbTable[0] = -40.004f;
  g->nRayAngles = 3;
  g->rayAngleTable[0] = 1;
  g->rayAngleTable[1] = 2;
  g->rayAngleTable[2] = 3;
  send({OP_RBACK | 6 << 8, 1, OP_RBACK | 2 << 8, 4});
  run();
  run();
  // -40.004 * 100 rounds to -4000. Four angles asked of a table of three wrap round to the first,
  // and both replies are read together.
  EXPECT_EQ(recv(5), (std::vector<uint16_t>{static_cast<uint16_t>(-4000), 1, 2, 3, 1}));
}

TEST_F(HostRback, InformationBlockAndAnalogInputsWithoutCards) {
  g->zel8NV.iPhLock = 2;
  g->zel8NV.lampc_inuse = 1;
  g->iNoiseAz = 0x4000;
  g->iNoiseEl = 0x0100;
  g->iMaskBins = 2;
  // With two bins, entry 1 is the last range. It is sent as the whole part 12 and the rounded
  // thousandths, 345.6 giving 346.
  g->binRangeTable[1] = 12.3456f;
  send({OP_RBACK | 13 << 8, 40, OP_RBACK | 14 << 8, 8});
  run();
  std::vector<uint16_t> info = recv(40);
  ASSERT_EQ(info.size(), 40u);
  EXPECT_EQ(info[8], 12);
  EXPECT_EQ(info[9], 346);
  EXPECT_EQ(info[15], 2);
  EXPECT_EQ(info[16], 1);
  EXPECT_EQ(info[33], 0x4000);
  EXPECT_EQ(info[34], 0x0100);
  for (int i = 35; i < 40; i++) EXPECT_EQ(info[i], 0) << i;
  run();
  EXPECT_EQ(recv(8), std::vector<uint16_t>(8, 0));
}

TEST_F(HostRback, CpiHistoryNewestFirst) {
  g->zel8NV.fSyClk = 72.0f;
  // The history is a ring: newest is entry 1, then entry 0, then back to entry 44.
  cpiHistory.iNewest = 1;
  cpiDescriptor &a = cpiHistory.entry[1], &b = cpiHistory.entry[0], &c = cpiHistory.entry[44];
  a.nPulses = 0x10040;
  a.iCpiNumber = 10;
  a.firstHdr.iSysTime = 0xFFFFFF00u;   // the clock wraps inside the CPI
  // One unit of duration is 72 * 100 clock ticks, so the 5 survives the wrap only if the times are
  // subtracted as unsigned 32-bit values.
  a.lastHdr.iSysTime = 0xFFFFFF00u + 72 * 100 * 5;
  a.firstHdr.iAz = 1;
  a.firstHdr.iEl = 2;
  a.lastHdr.iAz = 3;
  a.lastHdr.iEl = 4;
  b.nPulses = 32;
  b.iCpiNumber = 9;
  b.lastHdr.iSysTime = 72 * 100 * 2;
  c.iCpiNumber = 3;   // not b's predecessor: no duration
  send({OP_RBACK | 1 << 8, 246});
  run();
  std::vector<uint16_t> w = recv(246);
  ASSERT_EQ(w.size(), 246u);
  // Each CPI gives six words: pulses, duration, last azimuth and elevation, first azimuth and
  // elevation. The pulse count is cut to 16 bits, 0x10040 giving 0x40.
  EXPECT_EQ((std::vector<uint16_t>(w.begin(), w.begin() + 12)),
            (std::vector<uint16_t>{0x40, 5, 3, 4, 1, 2, 32, 0, 0, 0, 0, 0}));
  // 240 words are 40 CPIs of six; after them the answer starts over with the newest.
  EXPECT_EQ((std::vector<uint16_t>(w.begin() + 240, w.end())), (std::vector<uint16_t>(w.begin(), w.begin() + 6)));
}

} // namespace
