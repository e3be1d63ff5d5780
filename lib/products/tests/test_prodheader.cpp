// Product header records: the layouts by byte offset, initialisation,
// filling from an ingest header, RAW data-type sets, RHI value, colour
// scale, level selection and time-zone conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "datatypes.h"
#include "tal/colour_setup.h"
#include "tal/prodheader.h"
#include "tal/prodtype.h"

namespace {

// Little-endian reads at byte offsets of any record.
template <typename R>
uint32_t u16(const R &r, size_t at) {
  // Building the value from single bytes fixes the byte order and needs no alignment, so odd
  // offsets work as well.
  const auto *b = reinterpret_cast<const uint8_t *>(&r);
  return uint32_t(b[at] | b[at + 1] << 8);
}
// Joins two 16-bit halves, the low one first.
template <typename R>
uint32_t u32(const R &r, size_t at) {
  return u16(r, at) | u16(r, at + 2) << 16;
}
// The explicit length keeps zero bytes in the string, so padding is compared as well.
template <typename R>
std::string bytes(const R &r, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char *>(&r) + at, n);
}

// The flags share the imills field with the milliseconds, which are left at zero here.
ymds_time at(int year, int month, int day, int h, int m, uint16_t flags = 0) {
  ymds_time t{};
  t.iyear = uint16_t(year);
  t.imon = uint16_t(month);
  t.iday = uint16_t(day);
  t.isec = uint32_t(h * 3600 + m * 60);
  t.imills = flags;
  return t;
}

TEST(ProdHeader, ConfigAndHeaderInitialisation) {
  static prod_config_block c;
  // A fill of 0xEE makes each byte that the initialiser fails to set stand out.
  memset(&c, 0xEE, sizeof c);
  const ymds_time t = at(2024, 2, 29, 12, 0);
  ProdConfigInit(&c, &t, "CAPPI_1");
  EXPECT_EQ(u16(c, 0), 26u);
  EXPECT_EQ(u16(c, 2), 6u);
  EXPECT_EQ(u32(c, 4), 320u);
  EXPECT_EQ(u16(c, 8), 0u);
  EXPECT_EQ(u16(c, 10), 1u);
  // The given time is stored twice, at 32 and at 44.
  EXPECT_EQ(bytes(c, 32, 12), bytes(t, 0, 12));
  EXPECT_EQ(bytes(c, 44, 12), bytes(t, 0, 12));
  EXPECT_EQ(bytes(c, 62, 12), "CAPPI_1     ");
  EXPECT_EQ(bytes(c, 74, 12), "CAPPI_1     ");
  // The given time has no flags, so the UTC bit shows that tInit comes from the clock and not from
  // t.
  EXPECT_NE(c.tInit.imills & YMDS_FLG_UTC, 0);   // stamped now, in UTC
  EXPECT_GE(c.tInit.iyear, 2024);
  EXPECT_EQ(u32(c, 16), 0u);
  EXPECT_EQ(bytes(c, 120, 10), std::string(10, '\0'));

  static prod_header h;
  memset(&h, 0xEE, sizeof h);
  // The first text has exactly 16 characters and fills its field without a terminator; the second
  // is short and shows the zero padding.
  const char text1[] = "first text 16 by", text2[] = "second";
  ProdHeaderInit(&h, nullptr, text1, text2, "PPI");
  EXPECT_EQ(u16(h, 0), 27u);
  EXPECT_EQ(u16(h, 2), 8u);
  EXPECT_EQ(u32(h, 4), 640u);
  EXPECT_EQ(u16(h, 10), 1u);
  // From here on 12 + k in a header offset means offset k inside the configuration.
  EXPECT_EQ(u16(h, 12), 26u);   // the configuration at 12
  EXPECT_EQ(bytes(h, 12 + 62, 12), "PPI         ");
  // Without a time spec the times and zone fields stay zero.
  EXPECT_EQ(bytes(h, 364, 12), std::string(12, '\0'));
  EXPECT_EQ(bytes(h, 12 + 32, 24), std::string(24, '\0'));
  EXPECT_EQ(u16(h, 404), 0u);
  EXPECT_EQ(u16(h, 438), 0u);
  EXPECT_EQ(bytes(h, 624, 8), std::string(8, '\0'));
  // The length argument is needed because the literal contains zeros, at which a plain conversion
  // would stop.
  EXPECT_EQ(bytes(h, 348, 8), std::string("8.09\0\0\0\0", 8));
  EXPECT_EQ(bytes(h, 356, 8), std::string("8.09\0\0\0\0", 8));
  EXPECT_EQ(bytes(h, 422, 16), "first text 16 by");
  EXPECT_EQ(bytes(h, 406, 16), "first text 16 by");
  EXPECT_EQ(bytes(h, 332, 16), std::string("second\0\0\0\0\0\0\0\0\0\0", 16));
  // This name field is padded with blanks, where the text fields above use zeros.
  EXPECT_EQ(bytes(h, 466, 12), std::string(12, ' '));
  EXPECT_EQ(u32(h, 452), 500u);
  EXPECT_EQ(u32(h, 480), 500u);
  EXPECT_EQ(u16(h, 502), 1u);
  EXPECT_EQ(u16(h, 462), 0u);
  EXPECT_EQ(u16(h, 504), 0u);
  EXPECT_EQ(bytes(h, 582, 32), std::string(32, '\0'));
  // With one: its time, zone minutes and name.
  full_time_spec ts{};
  // The two offsets differ so that a swap between the fields at 438 and 404 would show.
  ts.Ymds = at(2023, 7, 1, 6, 30);
  memcpy(ts.sLocalTZName, "EEST\0\0\0\0", 8);
  ts.iMinutesWest = -180;
  ts.iLocalWest = -120;
  ProdHeaderInit(&h, &ts, text1, text2, "PPI");
  EXPECT_EQ(bytes(h, 364, 12), bytes(ts.Ymds, 0, 12));
  EXPECT_EQ(bytes(h, 12 + 32, 12), bytes(ts.Ymds, 0, 12));
  // The reader returns unsigned values, so -180 arrives as 65356 and needs the cast back to a
  // signed 16-bit number.
  EXPECT_EQ(int16_t(u16(h, 438)), -180);
  EXPECT_EQ(int16_t(u16(h, 404)), -120);
  EXPECT_EQ(bytes(h, 624, 8), std::string("EEST\0\0\0\0", 8));
}

// An ingest header whose byte i is (7 i + 3) & 255, its task name RAIN_A.
ingest_volume_header *patternIngest() {
  // One static buffer serves all callers. It is refilled on each call, so a test that wants to
  // change bytes takes a copy.
  static ingest_volume_header in;
  // As 7 is odd, any 256 neighbouring bytes are all different, and a field copied from a nearby
  // wrong offset is noticed.
  for (size_t i = 0; i < sizeof in.bytes; i++) in.bytes[i] = uint8_t(7 * i + 3);
  memcpy(in.bytes + 2068, "RAIN_A      ", 12);
  return &in;
}

TEST(ProdHeader, FromIngest) {
  const ingest_volume_header *in = patternIngest();
  static prod_header h;
  ProdHeaderInit(&h, nullptr, "a", "b", "SURV_AB");
  h.config.iProductType = 1;
  h.config.iFlags = 0xFFFF;
  // Marks the 28 bytes at 376, which are checked at the end to be unchanged.
  memset(h.pad376, 0xEE, sizeof h.pad376);
  const int16_t correction = 1000;
  ProdHeaderFromIngest(&h, in, "given text 16 by", correction);
  EXPECT_EQ(u16(h, 12 + 86), 0x6082u);
  EXPECT_EQ(u16(h, 0), 27u);
  EXPECT_EQ(u16(h, 2), 8u);
  // Initialisation had put 640 here; filling from the ingest header sets it to 0.
  EXPECT_EQ(u32(h, 4), 0u);
  EXPECT_EQ(u16(h, 10), 1u);   // the flags stay
  // SURV_AB keeps its suffix and takes the base of RAIN_A.
  EXPECT_EQ(bytes(h, 12 + 74, 12), "RAIN_AB     ");
  EXPECT_EQ(bytes(h, 332, 16), "given text 16 by");
  EXPECT_EQ(bytes(h, 348, 8), std::string("8.09\0\0\0\0", 8));
  struct Copy {
    size_t to, from, width;   // width 1: a byte into 16 bits; 3: signed 16 into 32
  } copies[] = {{356, 136, 8}, {364, 100, 12}, {404, 160, 2}, {422, 162, 16}, {406, 144, 16}, {438, 178, 2},
                {448, 188, 2}, {450, 190, 2},  {560, 228, 4}, {460, 626, 2},  {452, 760, 4},  {456, 764, 4},
                {462, 768, 2}, {464, 774, 2},  {466, 778, 12}, {570, 796, 2}, {480, 1744, 4}, {504, 1770, 2},
                {484, 1772, 4}, {488, 1264, 4}, {492, 1268, 4}, {614, 232, 2}, {624, 236, 8}};
  // Compares raw bytes, so these fields must keep their width and byte order. The three widened
  // fields are checked one by one below.
  for (const Copy &c : copies) EXPECT_EQ(bytes(h, c.to, c.width), bytes(*in, c.from, c.width)) << c.to;
  // Byte 790 holds 157, above 127, so a sign-extended copy would give 65437 instead.
  EXPECT_EQ(u16(h, 478), in->bytes[790]);
  EXPECT_EQ(u16(h, 568), in->bytes[791]);
  // The source bytes are 217 and 224, which make -7975. The sign must carry into all 32 bits.
  EXPECT_EQ(int32_t(u32(h, 496)), int32_t(int16_t(u16(*in, 1274))));
  EXPECT_EQ(u16(h, 502), 1u);
  EXPECT_EQ(u16(h, 580), 0u);
  // The sum wraps at 16 bits. With this pattern it is 15413 + 11815 - 1000 = 26228.
  EXPECT_EQ(u16(h, 616), (u16(*in, 190) + u16(*in, 188) - 1000u) & 0xFFFF);
  EXPECT_EQ(bytes(h, 376, 28), std::string(28, '\xEE'));   // bytes it does not name stay
  // Not RAW: the RAW fields stay.
  EXPECT_EQ(u32(h, 12 + 164), 0u);
}

TEST(ProdHeader, RawSetAndRhiValue) {
  const ingest_volume_header *in = patternIngest();
  static prod_header h;
  ProdHeaderInit(&h, nullptr, "a", "b", "RAW");
  h.config.iProductType = 15;
  // Marks the gap between the first word of the data-type set and the rest, which must stay as it
  // is.
  memset(h.config.pad172, 0xEE, sizeof h.config.pad172);
  ProdHeaderFromIngest(&h, in, "t", 0);
  // The 24-byte set is split on the way in: its first 4 bytes go to 164 and the other 20 to 184,
  // with other fields between them.
  EXPECT_EQ(bytes(h, 12 + 164, 4), bytes(*in, 628, 4));
  EXPECT_EQ(bytes(h, 12 + 184, 20), bytes(*in, 632, 20));
  EXPECT_EQ(bytes(h, 12 + 172, 8), std::string(8, '\xEE'));
  EXPECT_EQ(u32(h, 12 + 168), u32(*in, 1268));
  EXPECT_EQ(u32(h, 12 + 204), u16(*in, 130));
  dsp_data_mask back{};
  // Starts at the first word and gathers both parts into 24 consecutive bytes, which must equal
  // the ingest header's set.
  DataMaskCompact(&back, &h.config.iRawSet0);
  EXPECT_EQ(bytes(back, 0, 24), bytes(*in, 628, 24));

  // RHI: header 616 x 100000 / divisor, truncated; divisor 0 and overflow guarded.
  struct Case {
    // The first two fields are added and the correction is taken off: 1000 + 234 gives 1234, and
    // 123400000 / 7 is cut to 17628571. Negative results are cut towards zero. With 30000 the
    // product is 3000000000, too large for 32 bits, so the value stops at the limit.
    uint16_t v448, v450;
    int16_t correction;
    int32_t divisor, value;
  } cases[] = {{1000, 234, 0, 7, 17628571}, {0, 0, 1234, 7, -17628571}, {100, 0, 0, 3, 3333333},
               {1000, 234, 0, 0, 0},        {30000, 0, 0, 1, 2147483647}, {0, 0, 30000, 1, -2147483647 - 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.divisor);
    static ingest_volume_header rin;
    // Works on a copy so that the pattern stays intact for the next case.
    rin = *in;
    rin.bytes[188] = uint8_t(c.v448), rin.bytes[189] = uint8_t(c.v448 >> 8);
    rin.bytes[190] = uint8_t(c.v450), rin.bytes[191] = uint8_t(c.v450 >> 8);
    ProdHeaderInit(&h, nullptr, "a", "b", "RHI");
    h.config.iProductType = 2;
    // Set after ProdHeaderInit, which resets the configuration, and before the call that divides
    // by it.
    h.config.iRhiDivisor = c.divisor;
    // The 99 shows that a zero divisor writes 0 and does not merely skip the field.
    h.config.iRhiValue = 99;
    ProdHeaderFromIngest(&h, &rin, "t", c.correction);
    EXPECT_EQ(h.config.iRhiValue, c.value);
  }
}

TEST(ProdHeader, ColourScaleOfTheDataType) {
  static color_setup colors;
  memset(&colors, 0, sizeof colors);
  static prod_header h;
  ProdHeaderInit(&h, nullptr, "a", "b", "PPI");
  const int g = iDtScaleGroup(2);
  // The group indexes the 15 scale lists below, so a value out of range must end the test here.
  ASSERT_GE(g, 0);
  ASSERT_LT(g, 15);
  // A reference into the setup, so the later change of s.iflags is seen by the next call.
  setup_scale_def &s = colors.dtype[g].scales[0];
  s.iflags = 3;
  s.inum_levels = 15;
  s.iset_number = 4;
  // Seams run from -2000 to 5500. The negative ones wrap in the unsigned field and are read back
  // through a signed cast.
  for (int i = 0; i < 16; i++) s.ilevel_seams[i] = uint16_t(i * 500 - 2000);
  colors.dtype[g].scales[1].inum_levels = 7;   // only the first scale counts
  h.config.iDataType = 2;
  EXPECT_EQ(ProdColorScaleFromSetup(&h, &colors), 1);
  EXPECT_EQ(u32(h, 12 + 272), 0xD00u);
  EXPECT_EQ(u32(h, 12 + 276), 0u);
  EXPECT_EQ(u32(h, 12 + 280), 50u);
  EXPECT_EQ(u16(h, 12 + 284), 15u);
  EXPECT_EQ(u16(h, 12 + 286), 4u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(int16_t(u16(h, 12 + 288 + 2 * size_t(i))), i * 500 - 2000);
  s.iflags = 2;
  ProdColorScaleFromSetup(&h, &colors);
  // Clearing the lowest flag bit takes 0x400 out of 0xD00 and leaves the rest.
  EXPECT_EQ(u32(h, 12 + 272), 0x900u);
  // A type whose group lies beyond the 15 lists leaves the scale alone.
  int beyond = 0;
  for (int type = 0; type <= 54; type++) {
    if (iDtScaleGroup(type) < 15) continue;
    beyond++;
    SCOPED_TRACE(type);
    h.config.iDataType = uint16_t(type);
    // The 77 must survive, as a return value of 0 means that nothing was copied.
    h.config.iScaleLevels = 77;
    EXPECT_EQ(ProdColorScaleFromSetup(&h, &colors), 0);
    EXPECT_EQ(h.config.iScaleLevels, 77);
  }
  // Without this the loop could pass without having tested a single type.
  EXPECT_GT(beyond, 0);
  EXPECT_EQ(ProdColorScaleFromSetup(&h, nullptr), 0);
}

TEST(ProdHeader, LevelsOfMultiLevelProducts) {
  static prod_config_block c;
  ProdConfigInit(&c, nullptr, "L");
  // A CAPPI with levels 1000, 1500, 2000 and 2500. One level takes 100 x 200 bins of 2 bytes, or
  // 40000 bytes, so the offset is the level's index times 40000.
  c.iProductType = 3;
  c.iFirstLevel = 1000;
  c.iLevelStep = 500;
  c.iLevelCount = 4;
  c.iDataType = 9;   // 16-bit
  c.iLevelBins1 = 100;
  c.iLevelBins2 = 200;
  struct Case {
    // The nearest level wins: 2300 lies 2.6 steps up and goes to index 3. A tie goes up, so 1250
    // selects 1500 while 1249 stays at 1000. Heights outside the range end at the first or last
    // level.
    int32_t wanted, value, offset;
  } cases[] = {{2300, 2500, 3 * 40000}, {800, 1000, 0}, {0, 1000, 0}, {9000, 2500, 3 * 40000}, {2000, 2000, 80000},
               {1249, 1000, 0},         {1250, 1500, 40000}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.wanted);
    prod_level_request r{};
    r.iWanted = k.wanted;
    int32_t offset = -1;
    EXPECT_EQ(iProdLevelSelect(&c, &r, &offset), k.value);
    EXPECT_EQ(offset, k.offset);
  }
  prod_level_request r{};
  r.iWanted = 2000;
  int32_t offset = -1;
  c.iDataType = 2;   // 8-bit: half the bytes
  EXPECT_EQ(iProdLevelSelect(&c, &r, &offset), 2000);
  EXPECT_EQ(offset, 40000);
  c.iProductType = 26;   // NDOP: 12 bytes a bin, its own first level
  c.iNdopFirstLevel = 1000;
  EXPECT_EQ(iProdLevelSelect(&c, &r, &offset), 2000);
  // 100 x 200 x 12 is 240000 bytes a level, and 2000 is the level at index 2.
  EXPECT_EQ(offset, 480000);
  c.iProductType = 3;
  // With a single level the wanted height does not matter.
  c.iLevelCount = 1;
  r.iWanted = 9000;
  EXPECT_EQ(iProdLevelSelect(&c, &r, &offset), 1000);
  EXPECT_EQ(offset, 0);
  c.iLevelCount = 4;
  // A step of zero cannot be divided by; the first level is the answer.
  c.iLevelStep = 0;
  EXPECT_EQ(iProdLevelSelect(&c, &r, &offset), 1000);
  c.iProductType = 32;
  // The SRI level is returned multiplied by 100, and its sign is kept.
  c.iSriLevel = -25;
  EXPECT_EQ(iProdLevelSelect(&c, &r, &offset), -2500);
  EXPECT_EQ(offset, 0);
  c.iProductType = 1;
  // Reset so that the 0 for a product without levels must be written by the call.
  offset = -1;
  EXPECT_EQ(iProdLevelSelect(&c, &r, &offset), 0);
  EXPECT_EQ(offset, 0);
  struct Count {
    uint16_t type;
    int32_t count;
    int levels;
  } counts[] = {{3, 0, 1}, {3, 80, 50}, {3, -5, 1}, {3, 7, 7}, {26, 50, 50}, {1, 7, 1}, {2, 80, 1}};
  for (const Count &k : counts) {
    c.iProductType = k.type;
    c.iLevelCount = k.count;
    EXPECT_EQ(iProdLevelCount(&c), k.levels) << k.type << " " << k.count;
  }
}

TEST(ProdHeader, TimeZones) {
  // Fixes the zone of the process, so the results cannot depend on the machine that runs the test.
  setenv("TZ", "UTC", 1);
  tzset();
  static prod_header h;
  ProdHeaderInit(&h, nullptr, "a", "b", "PPI");
  memcpy(h.sLocalTZName, "EST\0\0\0\0\0", 8);
  // 300 minutes west is five hours behind UTC. The shift is the number of minutes added to the
  // time, and daylight saving takes 60 off the minutes west.
  h.iRecordWest = 300;
  h.iLocalWest = 300;
  ymds_time t{};
  char zone[8];
  int16_t shift = 0;
  // Local daylight-saving 23:30, 300 minutes west: 03:30 UTC the next day.
  h.config.tProduct = at(2007, 3, 15, 23, 30, YMDS_FLG_LOCAL_DST);
  ProdTimeZoneConvert(&t, zone, &shift, PROD_TZ_CONVERT | PROD_TZ_TO_UTC, &h);
  // 300 - 60 = 240 minutes, and 23:30 plus four hours passes midnight.
  EXPECT_EQ(shift, 240);
  EXPECT_EQ(t.iday, 16);
  EXPECT_EQ(t.isec, 3u * 3600 + 30 * 60);
  EXPECT_EQ(t.imills, YMDS_FLG_UTC);
  EXPECT_STREQ(zone, "UTC");
  // Already UTC: no shift.
  h.config.tProduct = at(2007, 3, 15, 23, 30, YMDS_FLG_UTC);
  ProdTimeZoneConvert(&t, zone, &shift, PROD_TZ_CONVERT | PROD_TZ_TO_UTC, &h);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(t.isec, 23u * 3600 + 30 * 60);
  // UTC 02:00 to local with the zone on daylight-saving time: 22:00 the day before.
  h.config.tProduct = at(2007, 3, 15, 2, 0, YMDS_FLG_UTC | YMDS_FLG_ZONE_DST);
  ProdTimeZoneConvert(&t, zone, &shift, PROD_TZ_CONVERT, &h);
  EXPECT_EQ(shift, -240);
  EXPECT_EQ(t.iday, 14);
  EXPECT_EQ(t.isec, 22u * 3600);
  // The UTC flag is gone and the local daylight-saving flag is set, while the zone flag is carried
  // over.
  EXPECT_EQ(t.imills, YMDS_FLG_ZONE_DST | YMDS_FLG_LOCAL_DST);
  EXPECT_STREQ(zone, "EST");
  // A local time to local: named after the recorded zone, unchanged.
  h.config.tProduct = at(2007, 3, 15, 2, 0);
  ProdTimeZoneConvert(&t, zone, &shift, PROD_TZ_CONVERT, &h);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(t.isec, 2u * 3600);
  EXPECT_STREQ(zone, "EST");
  // No conversion: the time's own flags name the zone.
  h.config.tProduct = at(2007, 3, 15, 2, 0, YMDS_FLG_UTC);
  // PROD_TZ_TO_UTC has no effect by itself; without PROD_TZ_CONVERT the time is left as it is.
  ProdTimeZoneConvert(&t, zone, &shift, PROD_TZ_TO_UTC, &h);
  EXPECT_STREQ(zone, "UTC");
  EXPECT_EQ(shift, 0);
  // Without a recorded name the zone is named by its offset. Minutes west are negative to the
  // east, so -180 becomes "+03".
  memset(h.sLocalTZName, 0, 8);
  h.iRecordWest = -180;
  h.config.tProduct = at(2007, 3, 15, 2, 0);
  ProdTimeZoneConvert(&t, zone, &shift, 0, &h);
  EXPECT_STREQ(zone, "+03");

  // The same rules for any time with given minutes west.
  const ymds_time local = at(2007, 12, 31, 22, 0), utc = at(2007, 12, 31, 22, 0, YMDS_FLG_UTC);
  YmdsTimeZoneConvert(&t, &shift, PROD_TZ_CONVERT, &local, 300);
  EXPECT_EQ(shift, 0);
  // Compares the whole record, so the flags must be unchanged too.
  EXPECT_EQ(memcmp(&t, &local, sizeof t), 0);
  YmdsTimeZoneConvert(&t, &shift, PROD_TZ_CONVERT | PROD_TZ_TO_UTC, &utc, 300);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(memcmp(&t, &utc, sizeof t), 0);
  // 22:00 plus 300 minutes is 03:00 the next day, which here carries through day, month and year.
  YmdsTimeZoneConvert(&t, &shift, PROD_TZ_CONVERT | PROD_TZ_TO_UTC, &local, 300);
  EXPECT_EQ(shift, 300);
  EXPECT_EQ(t.iyear, 2008);
  EXPECT_EQ(t.imon, 1);
  EXPECT_EQ(t.iday, 1);
  EXPECT_EQ(t.isec, 3u * 3600);
  EXPECT_EQ(t.imills, YMDS_FLG_UTC);
  // A zone 60 minutes east of UTC: the shift is +60, and the UTC flag is cleared from the result.
  YmdsTimeZoneConvert(&t, &shift, PROD_TZ_CONVERT, &utc, -60);
  EXPECT_EQ(shift, 60);
  EXPECT_EQ(t.isec, 23u * 3600);
  EXPECT_EQ(t.imills, 0);
}

} // namespace
