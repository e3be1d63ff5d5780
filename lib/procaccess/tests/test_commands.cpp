// Processor commands: each sends exactly the host words of the processor's
// command formats, captured on the processor side of the simulated FIFO.
// The expected sequences are written out by hand from those formats.
#include <cerrno>
#include <cmath>
#include <functional>
#include <iterator>

#include "pa_fixture.h"

namespace {

using namespace patest;

// The initial operating-parameter block of a ZEL8 with GPARM word 30 = iflags
// and a wavelength of 5.30 cm.
Words initialBlock(uint16_t iflags) {
  // Words 0 to 19 come from the table and 20 to 27, which travel by XARGS, stay 0. Word 19 is the
  // wavelength in thousandths of a centimetre: 5.30 cm gives 5300.
  Words b(28, 0);
  const uint16_t head[20] = {25,     iflags, 1966,   8,      0xFE70, 128, 160, 0xFEA0, 3,    522,
                             0xAAAA, 0x8888, 0xC0C0, 0xC000, 0,      0,   1600, 0xAAAA, 0, 5300};
  for (int i = 0; i < 20; i++) b[static_cast<size_t>(i)] = head[i];
  return b;
}

// SOPRM as a ZEL8 gets it: XARGS with 8 (words 20..27), then the command, then words 0..19.
Words sendBlock(const Words &b, bool flag1) {
  // 0x0118 is (8 << 5) | 24, the XARGS command with its word count. The result is 1 + 8 + 1 + 20 =
  // 30 words. flag1 picks 0x0002 over 0x0102, the form expected after setting thresholds.
  Words w = {0x0118};
  w.insert(w.end(), b.begin() + 20, b.end());
  w.push_back(flag1 ? 0x0002 : 0x0102);
  w.insert(w.end(), b.begin(), b.begin() + 20);
  return w;
}

// Joins the parts in the order given, so an expectation can mix single command words with whole
// blocks.
Words cat(std::initializer_list<Words> parts) {
  Words all;
  for (const Words &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

dsp_data_mask types(std::initializer_list<int> list) {
  dsp_data_mask m{};
  for (int t : list) dtMaskSet(&m, t);
  return m;
}

// One row of a table for runTable. The answers have to be complete beforehand, because the test
// has no second thread to play the processor while run waits. For a command that is refused before
// anything is sent, expect is empty.
struct Case {
  const char *name;
  int model;                                   // the handle's model for this case
  std::function<void(DspHandle *)> prep;       // run first; what it sends is not checked
  Words prepAnswers;
  Words answers;                               // queued before the command
  std::function<tal_status(DspHandle *)> run;
  tal_status want;
  Words expect;
};

// Runs the command tables on the simulated FIFO; the single tests further down open the processor
// themselves.
class Commands : public FifoTest {
protected:
  // customTrig[1] is what trigger mode 5 uses and customTrig[2] what mode 6 uses. The period 70000
  // is there because it does not fit in 16 bits, and the empty entry provokes DSP_NO_CUSTOM_TRIG.
  dsp_manual_setup commandSetup() {
    dsp_manual_setup s = defaultSetup(8, DSP_KIND_FIFO);
    s.lPolarAvailable = 1;
    s.lPhiAvailable = 1;
    s.iDataWidths = 2;
    s.customTrig[1].iNumPeriods = 3;
    s.customTrig[1].iPeriods[0] = 1000;
    s.customTrig[1].iPeriods[1] = 70000;
    s.customTrig[1].iPeriods[2] = 3;
    s.customTrig[2].iNumPeriods = 0;
    s.lXmtPhaseControl = 1;
    s.iXmtTubeType = 2;
    return s;
  }
  // Each row gets a freshly opened handle, so parameters a command keeps in the handle cannot leak
  // into the next row. The setup on disk is written once and shared by all rows.
  void runTable(const Case *table, size_t n) {
    ASSERT_TRUE(writeSetup(commandSetup()));
    for (size_t k = 0; k < n; k++) {
    const Case &c = table[k];
    tal_status st = 0;
    h = dsp_open(&st);
    ASSERT_NE(h, nullptr) << c.name;
    // The setup always describes a ZEL8; the other model is put into the open handle, so opening
    // is the same for each row.
    h->model.iModel = c.model;
    if (c.prep) {
      if (!c.prepAnswers.empty()) answer(c.prepAnswers);
      c.prep(h);
      // Reading the FIFO empty discards what prep sent, leaving only the words of run for the
      // comparison.
      sent();
    }
    if (!c.answers.empty()) answer(c.answers);
    tal_status got = c.run(h);
    EXPECT_TRUE(tal_is(got, c.want)) << c.name << ": status " << std::hex << got;
    EXPECT_EQ(sent(), c.expect) << c.name;
    // An answer left over would mean the command read fewer words than the processor supplies, and
    // the next read would be out of step.
    EXPECT_EQ(waitingForHost(), 0) << c.name << ": every queued answer is taken";
    dsp_close(h);
    // Cleared so that TearDown does not close the same handle again if a later row stops the test.
    h = nullptr;
  }
  }
};

TEST_F(Commands, EachCommandSendsItsWords) {
  const Words GP = gparm(5, 0, 0x0040);
  // 0x0240 is 0x0040 with bit 9 set, a processor currently at 16-bit output. It makes PROC send
  // the block again when the requested width differs.
  Words GPwide = gparm(5, 0, 0x0240);
  Words GPnoise = gparm(5, 0, 0x0040);
  // Word 8 of the answer carries the noise error bits; the value 2 is what must come back as
  // DSP_NOISE_ERR1.
  GPnoise[8] = 2;
  // Firmware 15.3, too old for the upper request half. The command can learn this only by asking,
  // so 0x0029 is sent before the refusal.
  const Words GP7 = gparm(15, 3, 0x0040);

  // The block expected after the first DspSetThresholds: only the threshold words differ from the
  // initial block, which shows that the rest is filled in from the setup.
  Words thr = initialBlock(0x0040);
  thr[3] = 24;       // 1.5 x 16
  thr[4] = 0xFFE0;   // -2 x 16
  thr[5] = 128;      // 0.5 x 256
  thr[6] = 48;       // 3 x 16
  thr[11] = 0x1111;
  thr[10] = 0x2222;
  thr[12] = 0x3333;
  thr[13] = 0x4444;
  thr[17] = 0x5555;
  Words narrow = initialBlock(0x0040);
  Words wide = initialBlock(0x0240);
  Words proc = initialBlock(0x0040);
  // The sample count passed to DspSetProcParms. The same block is expected with and without the
  // missing capability, since only the status differs.
  proc[0] = 64;
  proc[1] = 0x0023;   // flags 3, kept bits of 0x0040 none, 0x20 always
  proc[8] = 5;
  proc[9] = 0x0612;   // filter byte 0x12, filter bits 3 << 9
  proc[21] = 15;      // smoothing 20 clamped

  // One command word and 512 mask words of 16 bins each, 8192 bins in all. Bin b is bit b % 16 of
  // mask[1 + b / 16], so bin 12 is bit 12 of mask[1] and bin 16 is bit 0 of mask[2].
  Words mask(513, 0);
  mask[0] = 0x0201;
  mask[1] = 0x1100;   // bins 8 and 12 (1.0 and 1.5 km at 0.125 km)
  mask[2] = 0x0001;   // bin 16 (2.0 km)

  // Builds a prep step that selects a trigger mode. It makes the command read the GPARM block,
  // which is why these rows queue GP as a prep answer.
  auto setCustom = [](int mode) {
    return [mode](DspHandle *h) { DspSetProcParms(h, 0, 64, 0, 0, 0, mode, 0, 0); };
  };

  // In the PROC word, type t from 1 to 4 is bit 15 - t, so types 1 to 4 give 0x7800, and 16-bit
  // types 8 and 9 take the places of 1 and 2. Rates go out as 6000000 / rate: 1000 gives 6000.
  // Custom periods are sent as two words, low one first: 70000 = 1 * 65536 + 4464.
  const Case cases[] = {
      {"first thresholds fill the block", 8, nullptr, {}, {GP},
       [](DspHandle *h) { return DspSetThresholds(h, 1.5f, -2, 0.5f, 3, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555); },
       TAL_SUCCESS, cat({{0x0029}, sendBlock(thr, true)})},
      {"PROC 8-bit moments", 8, nullptr, {}, {GP},
       [](DspHandle *h) { auto t = types({1, 2, 3, 4}); return DspProc(h, false, &t, 0, 0); }, TAL_SUCCESS,
       {0x0029, 0x7806}},
      {"PROC 8-bit after 16-bit clears iflags bit 9", 8, nullptr, {}, {GPwide},
       [](DspHandle *h) { auto t = types({1, 2, 3, 4}); return DspProc(h, false, &t, 0, 0); }, TAL_SUCCESS,
       cat({{0x0029}, sendBlock(narrow, false), {0x7806}})},
      {"PROC 16-bit sets iflags bit 9", 8, nullptr, {}, {GP},
       [](DspHandle *h) { auto t = types({8, 9}); return DspProc(h, false, &t, 0, 0); }, TAL_SUCCESS,
       cat({{0x0029}, sendBlock(wide, false), {0x6006}})},
      {"PROC mixed widths", 8, nullptr, {}, {},
       [](DspHandle *h) { auto t = types({2, 9}); return DspProc(h, false, &t, 0, 0); }, DSP_TYPES_MIXED, {}},
      {"PROC type the processor lacks", 8, nullptr, {}, {},
       [](DspHandle *h) { auto t = types({33}); return DspProc(h, false, &t, 0, 0); }, DSP_TYPES_UNAVAIL, {}},
      {"PROC upper request half", 8, nullptr, {}, {GP},
       [](DspHandle *h) { auto t = types({52}); return DspProc(h, false, &t, 0, 0); }, TAL_SUCCESS,
       {0x0029, 0x0038, 0x0100, 0x0006}},
      {"PROC upper half on an old ZEL7", 7, nullptr, {}, {GP7},
       [](DspHandle *h) { auto t = types({52}); return DspProc(h, false, &t, 0, 0); }, DSP_TYPES_UNAVAIL,
       {0x0029}},
      {"PROC mode 3", 8, nullptr, {}, {}, [](DspHandle *h) { return DspProc(h, false, nullptr, 0x32, 3); },
       TAL_SUCCESS, {0x4C66}},
      {"range mask", 8, nullptr, {}, {},
       [](DspHandle *h) {
         uint16_t m[512];
         int flags = DspBuildRangeMask(h, m, 1.0f, 3, 0.5f, 0);
         // If the mask had to be altered, nothing is loaded; the status would still match, but the
         // comparison of the words then fails the row.
         return flags == 0 ? DspLoadRangeMask(h, m, 2) : 0;
       },
       TAL_SUCCESS, mask},
      {"pulse width", 8, nullptr, {}, {}, [](DspHandle *h) { return DspSetPulseWidth(h, 1000, 2); }, TAL_SUCCESS,
       {0x0A10, 6000}},
      {"custom trigger periods", 8, setCustom(5), {GP}, {},
       [](DspHandle *h) { return DspSetPulseWidth(h, 1000, 1); }, TAL_SUCCESS,
       {0x00D8, 1000, 0, 4464, 1, 3, 0, 0x0510, 0}},
      {"custom trigger without periods", 8, setCustom(6), {GP}, {},
       [](DspHandle *h) { return DspSetPulseWidth(h, 1000, 1); }, DSP_NO_CUSTOM_TRIG, {}},
      {"noise sample", 8, nullptr, {}, {GP}, [](DspHandle *h) { return DspSampleNoise(h, 32, 1000); },
       TAL_SUCCESS, {0x0305, 32, 6000, 0x0029}},
      {"noise sample error bit", 8, nullptr, {}, {GPnoise}, [](DspHandle *h) { return DspSampleNoise(h, -1, 0); },
       DSP_NOISE_ERR1, {0x0005, 0, 0, 0x0029}},
      {"noise levels", 8, nullptr, {}, {},
       [](DspHandle *h) {
         // Four different values, so a swapped pair would show. The rate of 0 is sent as a period
         // word of 0.
         const uint16_t w[4] = {11, 12, 13, 14};
         return DspSetNoiseLevels(h, 16, 0, w);
       },
       TAL_SUCCESS, {0x0505, 16, 0, 11, 12, 13, 14}},
      {"noise levels on a ZEL7", 7, nullptr, {}, {},
       [](DspHandle *h) {
         // The values do not matter, because the model is refused before a word is sent.
         const uint16_t w[4] = {};
         return DspSetNoiseLevels(h, 16, 0, w);
       },
       DSP_NOT_ON_MODEL, {}},
      {"thresholds by type", 8, nullptr, {}, {},
       [](DspHandle *h) { auto t = types({2}); return DspThreshByType(h, &t, 1, 2, 0.5f, 3, 0x7777); },
       TAL_SUCCESS, {0x015F, 0x4000, 0, 0, 16, 32, 128, 48, 0x7777, 0, 0}},
      {"capability missing", 8, nullptr, {}, cat({GP, GP}),
       [](DspHandle *h) { return DspSetProcParms(h, 5, 64, 3, 5, 0x12, 0, 3, 20); }, DSP_NO_CAPABILITY,
       cat({{0x0029, 0x0029}, sendBlock(proc, false)})},
      {"capability present", 8, nullptr, {}, {GP},
       [](DspHandle *h) { return DspSetProcParms(h, 0, 64, 3, 5, 0x12, 0, 3, 20); }, TAL_SUCCESS,
       cat({{0x0029}, sendBlock(proc, false)})},
      {"one-word commands", 8, nullptr, {}, {},
       [](DspHandle *h) {
         // The chain stops at the first failure, so a failing command shows both in the status and
         // as missing words at the end.
         tal_status s = DspAngleSync(h, 2, true);
         if (tal_ok(s)) s = DspSetLed(h, true);
         if (tal_ok(s)) s = DspReset(h, true, true, true);
         if (tal_ok(s)) s = DspTtyOp(h, -1);
         if (tal_ok(s)) s = DspSimulator(h, true);
         return s;
       },
       TAL_SUCCESS, {0x2A11, 0x0112, 0x01AC, 0xFF13, 0x010A}},
      {"pulse-width information", 8, nullptr, {}, {},
       [](DspHandle *h) {
         // Each code takes four bits, the first one lowest, giving 0x4321. The rates become
         // 6000000 / 1000 = 6000, then 3000, 12000 and 4000.
         const int codes[4] = {1, 2, 3, 4};
         const float prfs[4] = {1000, 2000, 500, 1500};
         return DspPwInfo(h, codes, prfs);
       },
       TAL_SUCCESS, {0x000F, 0x4321, 6000, 3000, 12000, 4000}},
      {"header configuration", 8, nullptr, {}, {}, [](DspHandle *h) { return DspConfigHeader(h, 1000); },
       TAL_SUCCESS, {0x005F, 1000, 0}},
      {"header configuration too large", 8, nullptr, {}, {}, [](DspHandle *h) { return DspConfigHeader(h, 4096); },
       DSP_NOT_ON_MODEL, {}},
      {"task identification", 8, nullptr, {}, {}, [](DspHandle *h) { return DspTaskId(h, "TASK_A", 5, 6, 7); },
       TAL_SUCCESS, {0x0038, 7, 0x017F, 5, 6, 0x4154, 0x4B53, 0x415F, 0, 0, 0, 0, 0}},
  };

  // In the task row each pair of characters shares a word, the first in the low byte: "TA" is
  // 0x4154. Unused name words are 0, and the last argument, 7, travels ahead by XARGS.
  runTable(cases, std::size(cases));
}

TEST_F(Commands, MoreCommandsSendTheirWords) {
  const Words GP4 = gparm(4, 0, 0x0040);
  // A two-digit major number uses the extra bits of word 0: 22 is 0x16, so gparm puts 6 in the top
  // four bits and 0x10 << 5 = 0x0200 below, giving 0x6200.
  const Words GP7 = gparm(22, 2, 0x0040);
  // Where XARGS comes first, its word holds the count: 0x0058 is (2 << 5) | 24 for the two words
  // 150 and 25, which are 1.5 and 0.25 in hundredths.
  const Case cases[] = {
      {"PRF sector", 8, nullptr, {}, {},
       [](DspHandle *h) {
         const uint16_t w[5] = {1, 2, 3, 4, 5};
         return DspSetPrfSector(h, 1000, w);
       },
       TAL_SUCCESS, {0x019F, 1, 2, 3, 4, 5, 0x4240, 0x000F}},   // 10^6 = 0x000F4240
      {"sync table", 8, nullptr, {}, {},
       [](DspHandle *h) {
         const uint16_t t[3] = {7, 8, 9};
         return DspLoadSyncTable(h, t, 3, 0x55);
       },
       TAL_SUCCESS, {0x0111, 3, 0x55, 7, 8, 9}},
      {"phase sequence", 8, nullptr, {}, {},
       [](DspHandle *h) {
         const uint16_t t[2] = {0x1111, 0x2222};
         return DspLoadPhaseSeq(h, 3, 2, t);
       },
       TAL_SUCCESS, {(2 << 5) | 24, 0x1111, 0x2222, 0x311F}},
      {"interface configuration", 8, nullptr, {}, {}, [](DspHandle *h) { return DspConfigIntf(h, 2, 1.5f, 0.25f); },
       TAL_SUCCESS, {0x0058, 150, 25, 0x207F}},
      {"interface configuration on an old ZEL7", 7, nullptr, {}, {GP7},
       [](DspHandle *h) { return DspConfigIntf(h, 2, 1.5f, 0.25f); }, DSP_NOT_ON_MODEL, {0x0029}},
      {"I/Q bits", 8, nullptr, {}, {},
       [](DspHandle *h) {
         // Each 32-bit value becomes two words, low half first: 0x00010002 gives 2, 1. A null
         // table is sent as four zero words, so the XARGS count stays 12.
         const uint32_t p[2] = {0x00010002, 0x00030004};
         return DspSetIqBits(h, nullptr, p, nullptr);
       },
       TAL_SUCCESS, {0x0198, 0, 0, 0, 0, 2, 1, 4, 3, 0, 0, 0, 0, 0x013F}},
      {"filter data", 8, nullptr, {}, {},
       [](DspHandle *h) {
         // An odd number of bytes shows the padding: the first byte goes to the low half, giving
         // 0x2211, and the last word is filled up with zero to 0x0033.
         static const uint8_t bytes[3] = {0x11, 0x22, 0x33};
         const DspFilterDataRec r = {3, {5, 6, 7, 8}, bytes};
         return DspLoadFilterData(h, 9, &r);
       },
       TAL_SUCCESS, {0x00D8, 9, 3, 5, 6, 7, 8, 0x0048, 0x2211, 0x0033}},
      {"filter spec", 8, nullptr, {}, {},
       [](DspHandle *h) {
         // The negative field goes out as its 16-bit two's complement, -2 as 0xFFFE, and the width
         // in thousandths, 1.25 as 1250. The slot number follows the command word 0x001F.
         const zel8SpecFilt f = {2, 3, -2, 4, 1.25f, 0x103};
         return DspLoadFilterSpec(h, 5, &f);
       },
       TAL_SUCCESS, {0x00D8, 2, 3, 0xFFFE, 4, 1250, 0x0103, 0x001F, 5}},
      {"filter spec into slot 0 (ignored by the processor)", 8, nullptr, {}, {},
       [](DspHandle *h) {
         const zel8SpecFilt f = {2, 3, -2, 4, 1.25f, 0x103};
         return DspLoadFilterSpec(h, 0, &f);
       },
       tal_errno_status(EINVAL), {}},
      {"filter spec into slot 8", 8, nullptr, {}, {},
       [](DspHandle *h) {
         // With slot 0 above, this marks the bounds: slots 1 to 7 can be loaded. The record is the
         // one accepted for slot 5, so the slot alone causes the refusal, and nothing is sent.
         const zel8SpecFilt f = {2, 3, -2, 4, 1.25f, 0x103};
         return DspLoadFilterSpec(h, 8, &f);
       },
       tal_errno_status(EINVAL), {}},
      {"filter spec of type 4", 8, nullptr, {}, {},
       [](DspHandle *h) {
         // Slot 7 is valid, which leaves the type, 4, as the reason for the refusal.
         const zel8SpecFilt f = {4, 3, -2, 4, 1.25f, 0x103};
         return DspLoadFilterSpec(h, 7, &f);
       },
       tal_errno_status(EINVAL), {}},
      {"filter spec on a ZEL7", 7, nullptr, {}, {},
       [](DspHandle *h) {
         const zel8SpecFilt f = {2, 3, -2, 4, 1.25f, 0x103};
         return DspLoadFilterSpec(h, 5, &f);
       },
       DSP_NOT_ON_MODEL, {}},
      {"filter specs read back on a ZEL7", 7, nullptr, {}, {},
       [](DspHandle *h) {
         // May stay uninitialised, as only the status is checked and nothing may be sent.
         zel8SpecFilt slots[8];
         return DspReadFilterSpecs(h, slots);
       },
       DSP_NOT_ON_MODEL, {}},
      {"target simulator", 8, nullptr, {}, {GP4},
       [](DspHandle *h) {
         // The firmware block is read first, hence the queued GP4 and the leading 0x0029. The six
         // data words keep their order and four zero words end the command.
         const DspTargSimRec r = {3, 0, {1, 2, 3, 4, 5, 6}};
         return DspTargSimSet(h, 2, &r);
       },
       TAL_SUCCESS, {0x0029, 0x21BF, 0xC2, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0}},
      {"plot output", 8, nullptr, {}, {}, [](DspHandle *h) { return DspPlotOutput(h, false); }, TAL_SUCCESS,
       {0x0053}},
      {"burst options", 8, nullptr, {}, {}, [](DspHandle *h) { return DspSetBurstOpts(h, 0x1234); }, TAL_SUCCESS,
       {0x01DF, 0x1234}},
  };
  runTable(cases, std::size(cases));
}

// Read-back 15: RBACK with sub-command 15 and 42 words; seven six-word records
// go to slots 1..7 and slot 0 is cleared.
TEST_F(Commands, FilterSpecsAreReadBackIntoSlotsOneToSeven) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  // The second record holds the extremes: 0xFFFF and 0x8000 must be read as signed, -1 and -32768,
  // but 65535 in the width as unsigned, 65.535.
  Words ans = {0, 1, 2, 3, 300, 0,                          // slot 1
               3, 0xFFFF, 0x8000, 7, 65535, 0x0105};        // slot 2
  // Each remaining record carries its own slot number, so a record stored in the wrong slot is
  // noticed. The width 1000 * i must come back as i.
  for (uint16_t i = 3; i <= 7; i++) {
    const Words rec = {1, i, 2, 4, static_cast<uint16_t>(1000 * i), static_cast<uint16_t>(0x100 + i)};
    ans.insert(ans.end(), rec.begin(), rec.end());
  }
  ASSERT_EQ(ans.size(), 42u);
  answer(ans);
  zel8SpecFilt slots[8];
  // A nonzero fill makes sure that the zeros found in slot 0 were written by the call.
  std::memset(slots, 0x5A, sizeof slots);
  ASSERT_TRUE(tal_ok(DspReadFilterSpecs(h, slots)));
  // 0x0F16 has sub-command 15 in its high byte; the second word asks for 7 * 6 = 42 words.
  EXPECT_EQ(sent(), (Words{0x0F16, 42}));
  EXPECT_EQ(waitingForHost(), 0);

  const zel8SpecFilt zero{};
  EXPECT_EQ(std::memcmp(&slots[0], &zero, sizeof zero), 0);
  const zel8SpecFilt want[8] = {
      {},
      {0, 1, 2, 3, 0.3f, 0},
      {3, -1, -32768, 7, 65.535f, 0x105},
      {1, 3, 2, 4, 3.0f, 0x103},
      {1, 4, 2, 4, 4.0f, 0x104},
      {1, 5, 2, 4, 5.0f, 0x105},
      {1, 6, 2, 4, 6.0f, 0x106},
      {1, 7, 2, 4, 7.0f, 0x107},
  };
  for (int i = 1; i < 8; i++) {
    // Names the slot in the message of a failing comparison. Fields are compared one by one
    // because the width is a computed float.
    SCOPED_TRACE(i);
    EXPECT_EQ(slots[i].iType, want[i].iType);
    EXPECT_EQ(slots[i].iMinWidth, want[i].iMinWidth);
    EXPECT_EQ(slots[i].iSlopePts, want[i].iSlopePts);
    EXPECT_EQ(slots[i].iEdgePts, want[i].iEdgePts);
    EXPECT_FLOAT_EQ(slots[i].fClutWidthMS, want[i].fClutWidthMS);
    EXPECT_EQ(slots[i].iWinType, want[i].iWinType);
  }
}

// A short answer is a failure, not a half-filled table.
TEST_F(Commands, FilterSpecsShortAnswerFails) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  // Twelve words are two complete records, so even an answer that ends on a record boundary must
  // be refused.
  answer(Words(12, 1));
  zel8SpecFilt slots[8];
  EXPECT_FALSE(tal_ok(DspReadFilterSpecs(h, slots)));
  EXPECT_EQ(sent(), (Words{0x0F16, 42}));
}

TEST_F(Commands, TriggerWaveOfOneLine) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  // Line 0 high for ten acquisition clocks (0.13898541 us) from the pulse, no delay.
  uint16_t t[2049];
  // The width is an exact multiple of the clock, so ten samples are expected without depending on
  // how fractions are rounded.
  const float starts[6] = {0, 0, 0, 0, 0, 0}, widths[6] = {10 * 0.13898541f, 0, 0, 0, 0, 0};
  DspBuildTrigWave(h, t, starts, widths, 0, 0);
  // Word 0 is no sample. Its value equals the number of samples before the pulse, which are words
  // 1 to 1023, so the pulse falls on word 1024.
  EXPECT_EQ(t[0], 1023);
  for (int k = 1; k < 2049; k++) EXPECT_EQ(t[k] & 1, (k >= 1024 && k < 1034) ? 1 : 0) << k;
  // Lines of zero width still get one word.
  EXPECT_EQ(t[1024] & 0x3E, 0x3E);
  // 0x3E selects bits 1 to 5, the five lines of zero width, which must be low again after their
  // single word.
  EXPECT_EQ(t[1025] & 0x3E, 0);
}

TEST_F(Commands, UnsolicitedOutputIsClassifiedByItsHighByte) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  // Eight words make five items, because 0x90E4 takes the three words after it as well. 0x0041 and
  // 0x00C1 have the same high byte, yet the second is not accepted as a character and gives kind
  // -1.
  answer({0x0041, 0x8001, 0x00C1, 0x9000 | 0xE4, 0x001B, 0x0000, 0x00FF, 0x7777});
  DspOutputItem item;
  ASSERT_EQ(DspGetOutput(h, &item), TAL_SUCCESS);
  EXPECT_EQ(item.kind, 1);
  EXPECT_EQ(item.value, 0x41);
  ASSERT_EQ(DspGetOutput(h, &item), TAL_SUCCESS);
  EXPECT_EQ(item.kind, 2);
  EXPECT_EQ(item.value, 1);
  ASSERT_EQ(DspGetOutput(h, &item), TAL_SUCCESS);
  EXPECT_EQ(item.kind, -1);
  ASSERT_EQ(DspGetOutput(h, &item), TAL_SUCCESS);
  EXPECT_EQ(item.kind, 4);
  // 0xE4 = fields 0, 1, 2, 3 (lowest first); 0x1B = 3, 2, 1, 0.
  const int want[16] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0, 3, 3, 3, 3};
  // Four words with four two-bit fields each fill the 16 entries, and an entry counts as on for
  // any nonzero field.
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(item.entry[i], want[i]) << i;
    EXPECT_EQ(item.entryOn[i], want[i] != 0) << i;
  }
  ASSERT_EQ(DspGetOutput(h, &item), TAL_SUCCESS);
  EXPECT_EQ(item.kind, -1) << "0x77 is no known high byte";
  // With the FIFO empty the call still succeeds, and kind 0 tells that there was nothing to read.
  ASSERT_EQ(DspGetOutput(h, &item), TAL_SUCCESS);
  EXPECT_EQ(item.kind, 0);
}

TEST_F(Commands, FitRangeKeepsTheSpacingOfASingleBin) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  // With one bin the spacing has no effect on the end of the range, so it must come back unchanged
  // and no flag may be set.
  float start = 10.0f, spacing = 0.5f;
  int count = 1;
  EXPECT_EQ(DspFitRange(h, &start, &count, &spacing, 0), 0);
  EXPECT_FLOAT_EQ(spacing, 0.5f);
  // 8192 bins of 0.125 km end at 1023.875 km: 100 bins every 20 km do not fit.
  start = 0;
  // The last of 100 bins would lie at 99 * 20 = 1980 km. Starting at 0, the widest spacing on the
  // 0.125 km grid that fits is 10.25 km, ending at 1014.75; 10.375 would end at 1027.125.
  spacing = 20;
  count = 100;
  int flags = DspFitRange(h, &start, &count, &spacing, 0);
  // Bit 1 reports that the request was altered; other bits are left open here.
  EXPECT_EQ(flags & 2, 2);
  EXPECT_LE(start + spacing * 99, 1023.875f + 1e-3f);
  // The adjusted spacing must remain a whole number of 0.125 km bins, or the later bins would fall
  // between mask bits.
  EXPECT_FLOAT_EQ(spacing / 0.125f, std::floor(spacing / 0.125f));
}

} // namespace
