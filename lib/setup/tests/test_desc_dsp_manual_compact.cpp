// The compact record of dsp_manual_setup: fields at their offsets, the
// conversions both ways and the fields that the record folds together.
#include <gtest/gtest.h>

#include <cstring>

#include "tal/dsp_compact.h"
#include "tal/tavo_desc.h"

namespace {

// Checks the conversion between dsp_manual_setup and its fixed byte record, first by offset, then
// as a round trip, then for values that do not fit. Each test starts from this sample, which takes
// the defaults and overwrites many fields with distinct values so that a swapped offset shows.
// lim_dspSetupToCompact makes the record and lim_dspSetupFromCompact turns it back. Fields that
// share one place in the record hold equal values here, and the round trip test makes them differ
// on purpose.
dsp_manual_setup sample() {
  dsp_manual_setup d;
  memset(&d, 0, sizeof d);
  EXPECT_EQ(lim_bind_tavo("dsp_manual_setup", &d, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  d.ldsp_available = 1;
  d.itype = 7;
  d.iwidcnt = 3;
  for (int i = 0; i < 4; i++) {
    d.ipwidths[i] = static_cast<int16_t>(100 + i);
    d.ipwbits[i] = static_cast<uint16_t>(0xF000 + i);
    d.iminprf[i] = 60 + i;
    d.imaxprf[i] = 19000 + i;
    d.itpower[i] = 1000000 + i;
  }
  d.iwavelength = 531;
  d.isync_fuzz = -3;
  d.interface = 4;
  d.lCheckByteOrder = 1;
  d.idspprf = 1000;
  d.inoiseprf = 250;
  d.ipw_wait = 1600;
  d.ihorizwidth = 95;
  d.ivertwidth = 97;
  d.iantgain = 452;
  d.Horiz = {21, 21, 31, -41};
  d.idspagcode = 5;
  d.idspdualdelay = 6;
  d.lPolarAvailable = 1;
  d.lDualReceiver = 0;
  d.lXmtSimultaneous = 0;
  memset(d.strid, 'S', sizeof d.strid);  // 40 characters, no NUL
  d.izdr_bias = -17;
  for (int32_t &e : d.iRangeMaskSpacing) e = 25000;
  d.iwindow = 2;
  d.linvert_velocities = 1;
  d.ldigital_gain = 1;
  d.iDataWidths = 2;
  d.iaqclock = 35000000;
  strcpy(d.sdevice, "procexport-host");
  d.lPhidpAvailable = 1;
  d.lRhohvAvailable = 1;
  d.lSqiAvailable = 0;
  d.iGasAtten = 0x89ABCDEF;
  return d;
}

// Reads n bytes, at most 4, lowest byte first, by starting at the highest one and shifting. Bytes
// 13 02 00 00 (hex) give 0x213 = 531. The result is unsigned, so a negative field must be expected
// as its two's complement at that width: -3 in two bytes is 0xFFFD.
uint32_t le(const dsp_manual_compact &r, int at, int n) {
  uint32_t v = 0;
  for (int k = n - 1; k >= 0; k--) v = v << 8 | r.bytes[at + k];
  return v;
}

TEST(DspManualCompact, FieldsAtTheirOffsets) {
  dsp_manual_setup d = sample();
  dsp_manual_compact r;
  // The nonzero fill reveals bytes the conversion leaves unset, since the gaps and the tail are
  // expected to be 0.
  memset(&r, 0xEE, sizeof r);
  lim_dspSetupToCompact(&r, &d);
  struct Case { int at, n; uint32_t value; };
  // Arrays are checked at their first and last element, and texts at their first and last byte.
  // The 40 bytes of strid run from 94 to 133 with no terminator, while sdevice starts at 164 and
  // is zero after its 15 characters. The word at 208 is the text "8.09" read lowest byte first.
  const Case cases[] = {
      {0, 1, 1}, {1, 1, 7}, {2, 2, 3}, {4, 2, 100}, {10, 2, 103}, {12, 2, 0xF000}, {18, 2, 0xF003},
      {20, 4, 531}, {24, 2, 0xFFFD}, {26, 1, 4}, {27, 1, 1}, {28, 4, 1000}, {32, 4, 60}, {44, 4, 63},
      {48, 4, 19000}, {60, 4, 19003}, {64, 4, 250}, {68, 4, 1600}, {72, 2, 95}, {74, 2, 97}, {76, 2, 452},
      {78, 2, 21}, {80, 2, 31}, {82, 2, 0xFFD7}, {84, 2, 0}, {86, 2, 5}, {88, 2, 6}, {90, 2, 0},
      {92, 1, 1}, {93, 1, 0}, {94, 1, 'S'}, {133, 1, 'S'}, {134, 2, 0xFFEF}, {136, 4, 1000000},
      {148, 4, 1000003}, {152, 4, 25000}, {156, 1, 2}, {157, 1, 1}, {158, 1, 1}, {159, 1, 2},
      {160, 4, 35000000}, {164, 1, 'p'}, {178, 1, 't'}, {179, 1, 0}, {203, 1, 0}, {204, 1, 1}, {205, 1, 1},
      {206, 1, 0}, {207, 1, 0}, {208, 4, 0x39302E38}, {212, 4, 0}, {216, 4, 0x89ABCDEF},
  };
  for (const Case &c : cases) EXPECT_EQ(le(r, c.at, c.n), c.value) << c.at;
  // The rest of the record must be cleared, not left with the 0xEE fill.
  for (int at = 220; at < 400; at++) EXPECT_EQ(r.bytes[at], 0) << at;
}

TEST(DspManualCompact, RoundTripFoldsThePairedFields) {
  dsp_manual_setup d = sample();
  d.Horiz.iXmtLossHAndV = 33;   // folded into iXmtLossSingle
  d.lXmtSimultaneous = 1;       // folded into lDualReceiver
  d.iRangeMaskSpacing[2] = 5000;  // only element 0 travels
  dsp_manual_compact r;
  lim_dspSetupToCompact(&r, &d);
  dsp_manual_setup back;
  // A fill other than zero proves that the conversion back sets the whole structure, padding
  // included, because the final memcmp covers every byte.
  memset(&back, 0x55, sizeof back);
  lim_dspSetupFromCompact(&back, &r);

  // Starts from zero, so a setup field that is not copied below is expected to come back as 0.
  dsp_manual_setup expect;
  memset(&expect, 0, sizeof expect);
  expect.ldsp_available = d.ldsp_available;
  expect.itype = d.itype;
  expect.iwidcnt = d.iwidcnt;
  memcpy(expect.ipwidths, d.ipwidths, sizeof d.ipwidths);
  memcpy(expect.ipwbits, d.ipwbits, sizeof d.ipwbits);
  expect.iwavelength = d.iwavelength;
  expect.isync_fuzz = d.isync_fuzz;
  expect.interface = d.interface;
  expect.lCheckByteOrder = d.lCheckByteOrder;
  expect.idspprf = d.idspprf;
  memcpy(expect.iminprf, d.iminprf, sizeof d.iminprf);
  memcpy(expect.imaxprf, d.imaxprf, sizeof d.imaxprf);
  expect.inoiseprf = d.inoiseprf;
  expect.ipw_wait = d.ipw_wait;
  expect.ihorizwidth = d.ihorizwidth;
  expect.ivertwidth = d.ivertwidth;
  expect.iantgain = d.iantgain;
  // Not copied from d: the 33 is lost, and both loss fields come back as the 21 of iXmtLossSingle.
  expect.Horiz = {21, 21, 31, -41};
  expect.idspagcode = d.idspagcode;
  expect.idspdualdelay = d.idspdualdelay;
  expect.lPolarAvailable = d.lPolarAvailable;
  // Both flags come back from the one stored lDualReceiver, which is 0, so the 1 in
  // lXmtSimultaneous is lost.
  expect.lDualReceiver = 0;
  expect.lXmtSimultaneous = 0;
  memcpy(expect.strid, d.strid, sizeof d.strid);
  expect.izdr_bias = d.izdr_bias;
  memcpy(expect.itpower, d.itpower, sizeof d.itpower);
  // Element 0 is spread over the whole array, so the 5000 in element 2 returns as 25000.
  for (int32_t &e : expect.iRangeMaskSpacing) e = 25000;
  expect.iwindow = d.iwindow;
  expect.linvert_velocities = d.linvert_velocities;
  expect.ldigital_gain = d.ldigital_gain;
  expect.iDataWidths = d.iDataWidths;
  expect.iaqclock = d.iaqclock;
  memcpy(expect.sdevice, d.sdevice, sizeof d.sdevice);
  expect.lPhidpAvailable = d.lPhidpAvailable;
  expect.lRhohvAvailable = d.lRhohvAvailable;
  expect.lSqiAvailable = d.lSqiAvailable;
  memcpy(expect.sVersion, d.sVersion, sizeof d.sVersion);
  expect.iGasAtten = d.iGasAtten;
  EXPECT_EQ(memcmp(&back, &expect, sizeof back), 0);

  // And the record made from the result is the same record.
  dsp_manual_compact again;
  // Folding loses information only once: after the first trip the paired fields agree, and
  // converting again changes nothing.
  lim_dspSetupToCompact(&again, &back);
  EXPECT_EQ(memcmp(&again, &r, sizeof r), 0);
}

TEST(DspManualCompact, AntennaGainAndDataWidths) {
  dsp_manual_setup d = sample();
  d.iantgain = 70000;
  dsp_manual_compact r;
  lim_dspSetupToCompact(&r, &d);
  // The record keeps the low 16 bits of the gain: 70000 - 65536 = 4464.
  EXPECT_EQ(le(r, DSPC_IANTGAIN, 2), 4464u);
  // Both bytes set to 0xFF must read back as -1, so the stored gain is signed and values above
  // 32767 do not survive the trip.
  r.bytes[DSPC_IANTGAIN] = 0xFF;
  r.bytes[DSPC_IANTGAIN + 1] = 0xFF;
  // Codes 0 to 2 pass through unchanged, and the larger ones tried, 5 and 255, come back as 2.
  const struct { uint8_t record, setup; } widths[] = {{0, 0}, {1, 1}, {2, 2}, {5, 2}, {255, 2}};
  for (auto w : widths) {
    r.bytes[DSPC_IDATAWIDTHS] = w.record;
    dsp_manual_setup back;
    lim_dspSetupFromCompact(&back, &r);
    EXPECT_EQ(back.iDataWidths, w.setup) << int(w.record);
    EXPECT_EQ(back.iantgain, -1);
  }
}

} // namespace
