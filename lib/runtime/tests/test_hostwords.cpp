// Batch-mode and filter-spec host words, CPU names, layer statuses.
#include <gtest/gtest.h>

#include <cstring>

#include "hostwords.h"

namespace {

// Checks the conversions between 16-bit host words and the batch and filter records, and the
// lookups that turn CPU numbers and IPP statuses into names and tal statuses. Records go through
// both encoding and decoding, so the two sides must agree on word order, scale and sign. Two tests
// fill a record with junk first, which exposes a field that decoding leaves alone. The tests share
// no state and can run in any order.
TEST(BatchWords, DecodeClearsAndTakesOnlyTheWordsGiven) {
  zel8BatchSetup b;
  std::memset(&b, 0xFF, sizeof b);
  uint16_t w[11] = {3, 5000, 25000, 10000, 600, 12000, 2, 500, 800, 1200, 65535};
  decodeBatchArgs(&b, w, 0);
  zel8BatchSetup zero{};
  EXPECT_EQ(std::memcmp(&b, &zero, sizeof b), 0);
  decodeBatchArgs(&b, w, 1);
  EXPECT_EQ(b.lAvailable, 1u);
  EXPECT_EQ(b.fLoPrfScl, 0.0f);
  decodeBatchArgs(&b, w, 11);
  // Fractions travel as scaled integers, with a scale per word: 5000 / 10000 = 0.5, 25000 / 100 =
  // 250, 12000 / 20 = 600.
  EXPECT_FLOAT_EQ(b.fLoPrfScl, 0.5f);
  EXPECT_FLOAT_EQ(b.fLoPrfOff, 250.0f);
  EXPECT_FLOAT_EQ(b.fSampsScl, 1.0f);
  EXPECT_FLOAT_EQ(b.fSampsOff, 6.0f);
  EXPECT_FLOAT_EQ(b.fMaxUnfoldKM, 600.0f);
  EXPECT_EQ(b.iLoPrfAvgSide, 2);
  EXPECT_FLOAT_EQ(b.fdBOverWid, 12.0f);
  EXPECT_FLOAT_EQ(b.fdBAddNseThr, 655.35f);
  uint16_t back[11];
  EXPECT_EQ(encodeBatchArgs(&b, back), 11);
  w[0] = 1;   // only bit 0 survives
  EXPECT_EQ(std::memcmp(back, w, sizeof w), 0);
  decodeBatchArgs(&b, w, 99);   // more than 11 words: the 11 are read
  EXPECT_FLOAT_EQ(b.fdBAddNseThr, 655.35f);
}

TEST(BatchWords, EncodingRoundsAndKeepsTheLow16Bits) {
  zel8BatchSetup b{};
  b.lAvailable = 7;
  b.fMaxUnfoldKM = 600;
  // 5.004 x 100 = 500.4, stored as 500.
  b.fdBOverRefl = 5.004f;
  b.iLoPrfAvgSide = 0x12345;
  b.fSampsOff = 1000;   // 100000 -> low 16 bits
  uint16_t w[11];
  encodeBatchArgs(&b, w);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[5], 12000);
  EXPECT_EQ(w[7], 500);
  EXPECT_EQ(w[6], 0x2345);
  EXPECT_EQ(w[4], 100000 & 0xFFFF);
}

TEST(FilterWords, SignsAndScales) {
  zel8SpecFilt f{};
  f.iType = 3;
  f.iMinWidth = 2;
  f.iSlopePts = -1;
  f.iEdgePts = 3;
  f.fClutWidthMS = 0.3f;
  f.iWinType = 0x102;
  uint16_t w[6];
  encodeFilterSpecWords(w, &f);
  EXPECT_EQ(w[4], 300);
  EXPECT_EQ(w[2], 0xFFFF);
  zel8SpecFilt g;
  decodeFilterSpecWords(&g, w);
  EXPECT_EQ(g.iSlopePts, -1);
  EXPECT_FLOAT_EQ(g.fClutWidthMS, 0.3f);
  EXPECT_EQ(g.iWinType, 0x102u);
  // These words have their top bit set. The first four are signed, so 0x8001 becomes 32769 - 65536
  // = -32767; the width and the window word are unsigned and stay positive.
  uint16_t neg[6] = {0x8000, 0xFFFE, 0x8001, 0xFFFF, 65535, 0x9000};
  decodeFilterSpecWords(&g, neg);
  EXPECT_EQ(g.iType, -32768);
  EXPECT_EQ(g.iMinWidth, -2);
  EXPECT_EQ(g.iSlopePts, -32767);
  EXPECT_EQ(g.iEdgePts, -1);
  EXPECT_FLOAT_EQ(g.fClutWidthMS, 65.535f);
  EXPECT_EQ(g.iWinType, 0x9000u);
}

// Records and their six words, worked out from the word formats: integers as
// their low 16 bits, the clutter width in thousandths.
TEST(FilterWords, RoundTripTable) {
  struct Row {
    zel8SpecFilt rec;
    uint16_t words[6];
  };
  // In the last row -300 becomes 65536 - 300 = 65236, which is 0xFED4.
  const Row rows[] = {
      {{0, 0, 0, 0, 0.0f, 0}, {0, 0, 0, 0, 0, 0}},
      {{3, 5, -1, -32768, 0.3f, 0x102}, {3, 5, 0xFFFF, 0x8000, 300, 0x102}},
      {{1, 32767, 2, 10, 65.535f, 0x1FF}, {1, 0x7FFF, 2, 10, 65535, 0x1FF}},
      {{2, -2, 7, 1, 1.25f, 0x100}, {2, 0xFFFE, 7, 1, 1250, 0x100}},
      {{-1, 4, 0, -300, 0.001f, 0xFFFF}, {0xFFFF, 4, 0, 0xFED4, 1, 0xFFFF}},
  };
  for (const Row &r : rows) {
    uint16_t w[6];
    encodeFilterSpecWords(w, &r.rec);
    for (int i = 0; i < 6; i++) EXPECT_EQ(w[i], r.words[i]) << "word " << i;
    zel8SpecFilt back;
    std::memset(&back, 0xA5, sizeof back);
    // Decoding starts from the table's words, not from the encoder's output, so matching mistakes
    // in the two functions cannot cancel out.
    decodeFilterSpecWords(&back, r.words);
    EXPECT_EQ(back.iType, r.rec.iType);
    EXPECT_EQ(back.iMinWidth, r.rec.iMinWidth);
    EXPECT_EQ(back.iSlopePts, r.rec.iSlopePts);
    EXPECT_EQ(back.iEdgePts, r.rec.iEdgePts);
    EXPECT_FLOAT_EQ(back.fClutWidthMS, r.rec.fClutWidthMS);
    EXPECT_EQ(back.iWinType, r.rec.iWinType);
  }
}

// Every width word decodes to a value that encodes back to the same word, and
// widths between thousandths round to the nearest.
TEST(FilterWords, WidthWordsSurviveDecodeAndEncode) {
  // The counter is wider than the word: a uint16_t would wrap from 0xFFFF to 0 and the loop would
  // not end.
  for (uint32_t v = 0; v <= 0xFFFF; v++) {
    const uint16_t in[6] = {0, 0, 0, 0, static_cast<uint16_t>(v), 0};
    zel8SpecFilt f;
    decodeFilterSpecWords(&f, in);
    uint16_t out[6];
    encodeFilterSpecWords(out, &f);
    // ASSERT stops at the first mismatch instead of reporting up to 65,536 of them.
    ASSERT_EQ(out[4], v);
  }
  zel8SpecFilt f{};
  uint16_t w[6];
  f.fClutWidthMS = 1.2344f;
  encodeFilterSpecWords(w, &f);
  EXPECT_EQ(w[4], 1234);
  // 1234.6 must go up to 1235; cutting off the fraction would give 1234 for both widths.
  f.fClutWidthMS = 1.2346f;
  encodeFilterSpecWords(w, &f);
  EXPECT_EQ(w[4], 1235);
}

TEST(LayerNames, CpuTypesAndStatuses) {
  EXPECT_STREQ(sCpuTypeName(0), "Unknown CPU");
  EXPECT_STREQ(sCpuTypeName(7), "Pentium(R) 4 Hyperthreaded");
  EXPECT_STREQ(sCpuTypeName(17), "Itanium(TM) Dual");
  // A number without a name of its own still yields printable text.
  EXPECT_STREQ(sCpuTypeName(10), "CPU not in talIppCpuType()");
  EXPECT_STREQ(sCpuTypeName(ippGetCpuType()), "Unknown CPU");
  EXPECT_EQ(iIppStatus(ippStsNoErr), TAL_SUCCESS);
  tal_status s = iIppStatus(ippStsSizeErr);
  EXPECT_TRUE(tal_is(s, DSP_LIBRARY_ERROR));
  tal_arg none[4];
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(s, 0, none, text);
  // IPP's own wording must appear, so the converted status has to keep which IPP error it came
  // from, not just the general code.
  EXPECT_NE(std::strstr(text, "Wrong vector size"), nullptr) << text;
}

} // namespace
