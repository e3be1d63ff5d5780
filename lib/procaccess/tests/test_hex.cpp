// Intel HEX records and the ZEL7 code download: reader and writer agree
// across a 64 KB boundary, bad lines are refused by number, adjacent records
// go out as one BOOT block, and the download ends with the take sequence.
#include <cstdio>
#include <fstream>

#include "pa_fixture.h"
#include "procaccess/dsp_hex.h"

namespace {

using namespace patest;

// One record line, its checksum computed here.
std::string rec(int type, unsigned addr, const std::vector<uint8_t> &data) {
  char buf[16];
  // The checksum covers the count, both address bytes, the type and the data, so the address is
  // added as two separate bytes.
  unsigned sum = static_cast<unsigned>(data.size()) + (addr >> 8) + (addr & 0xFF) + static_cast<unsigned>(type);
  std::string line = ":";
  snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()), addr, type);
  line += buf;
  for (uint8_t b : data) {
    snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  // The checksum byte brings the sum of the record to 0 modulo 256. An empty end record sums to 1
  // and gets FF; the outer mask turns 0x100 into 00 when the low byte of the sum is already 0.
  snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}

// Values count up from the start value and wrap after 255, so a byte that is lost or out of place
// shows in a comparison.
std::vector<uint8_t> ramp(int n, int from) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = static_cast<uint8_t>(from + i);
  return v;
}

std::string statusText(tal_status s) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(s, 0, nullptr, text);
  return text;
}

TEST(HexRecords, WriterAndReaderAgreeAcrossA64KBoundary) {
  const std::vector<uint8_t> bytes = ramp(40, 1);
  char *text = nullptr;
  size_t len = 0;
  // The stream allocates the buffer, and text and len are settled only once fclose has run. The
  // caller frees the buffer.
  FILE *out = open_memstream(&text, &len);
  // The writer compares against this upper address half. Starting at 0 it needs no base record for
  // 0xFFF0; it writes one at the crossing and leaves 1 here.
  uint32_t upper = 0;
  DspWriteHexRecords(bytes.data(), 40, 0xFFF0, &upper, out);
  fclose(out);
  // 16 bytes fit between 0xFFF0 and 0xFFFF. The base record then raises the upper half to 1, and
  // the other 24 bytes, values 17 to 40, start again at offset 0.
  const std::string want = rec(0, 0xFFF0, ramp(16, 1)) + "\n" + rec(4, 0, {0x00, 0x01}) + "\n" +
                           rec(0, 0x0000, ramp(24, 17)) + "\n";
  EXPECT_EQ(std::string(text, len), want);
  EXPECT_EQ(upper, 1u);

  // Read back: the addresses continue over the boundary.
  std::vector<uint8_t> back;
  std::vector<uint32_t> addrs;
  // The reader keeps the base here between calls, so one variable must serve the whole file and
  // start at 0.
  uint32_t base = 0;
  char *save = nullptr;
  // strtok_r cuts the text up in place, so the comparison with the wanted text has to come first.
  for (char *line = strtok_r(text, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
    uint8_t data[32];
    int n = 0;
    uint32_t addr = 0;
    ASSERT_EQ(DspReadHexRecord(line, data, &n, &addr, &base), HEX_RECORD) << line;
    // The base record succeeds with no data bytes; its effect is on base alone, which makes the
    // next address 0x10000.
    if (n == 0) continue;
    addrs.push_back(addr);
    back.insert(back.end(), data, data + n);
  }
  free(text);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(addrs, (std::vector<uint32_t>{0xFFF0, 0x10000}));
}

TEST(HexRecords, BadRecordsAreJunkOrChecksumErrors) {
  uint8_t data[32];
  int n = 0;
  uint32_t addr = 0, base = 0;
  std::string good = rec(0, 0x1234, {0xAA, 0xBB});
  EXPECT_EQ(DspReadHexRecord(good.c_str(), data, &n, &addr, &base), HEX_RECORD);
  EXPECT_EQ(addr, 0x1234u);
  std::string lower = good;
  for (char &c : lower) c = static_cast<char>(tolower(c));
  EXPECT_EQ(DspReadHexRecord(lower.c_str(), data, &n, &addr, &base), HEX_RECORD) << "lower-case digits";
  std::string bad = good;
  // The last character is the low checksum digit. Replacing it by another valid digit keeps the
  // record well formed, so the failure is a checksum error and not junk.
  bad[bad.size() - 1] = bad[bad.size() - 1] == '0' ? '1' : '0';
  EXPECT_EQ(DspReadHexRecord(bad.c_str(), data, &n, &addr, &base), HEX_CHECKSUM);
  // These records carry correct checksums and are junk for their form: 33 data bytes where 32 is
  // the limit, an unknown type, and an end record with data.
  EXPECT_EQ(DspReadHexRecord(rec(0, 0, ramp(33, 0)).c_str(), data, &n, &addr, &base), HEX_JUNK);
  EXPECT_EQ(DspReadHexRecord(rec(6, 0, {}).c_str(), data, &n, &addr, &base), HEX_JUNK);
  EXPECT_EQ(DspReadHexRecord(rec(1, 0, {0}).c_str(), data, &n, &addr, &base), HEX_JUNK);
  EXPECT_EQ(DspReadHexRecord(rec(1, 0, {}).c_str(), data, &n, &addr, &base), HEX_END);
  EXPECT_EQ(DspReadHexRecord(":10zz", data, &n, &addr, &base), HEX_JUNK);
  // Segment base (value x 16) and linear base (value x 65536).
  EXPECT_EQ(DspReadHexRecord(rec(2, 0, {0x12, 0x34}).c_str(), data, &n, &addr, &base), HEX_RECORD);
  EXPECT_EQ(base, 0x12340u);
  EXPECT_EQ(DspReadHexRecord(rec(4, 0, {0x00, 0x02}).c_str(), data, &n, &addr, &base), HEX_RECORD);
  EXPECT_EQ(DspReadHexRecord(good.c_str(), data, &n, &addr, &base), HEX_RECORD);
  // The linear base replaced the segment base instead of adding to it: 2 x 65536 + 0x1234 =
  // 0x21234.
  EXPECT_EQ(addr, 0x21234u);
}

class Download : public FifoTest {
protected:
  std::string file(const std::vector<std::string> &lines) {
    std::string path = tree.root + "/code.hex";
    // The stream closes when the function returns, so the lines are on disk before the caller
    // hands the path on. Each call overwrites the same file.
    std::ofstream out(path);
    for (const auto &l : lines) out << l << "\n";
    return path;
  }
  // A ZEL7 of firmware 17.3 whose parameter block the library already holds.
  void openZel7() {
    open(defaultSetup(7, DSP_KIND_FIFO));
    // The parameter block is queued before it is asked for, because no processor thread is there
    // to answer during the call.
    answer(gparm(17, 3, 0));
    ASSERT_EQ(DspParmsOnce(h), TAL_SUCCESS);
    // Drops the words of the parameter request, so that later sent() calls show the download
    // alone.
    sent();
  }
};

// The version record: bytes 4 and 8 of the data at address 1024.
std::vector<uint8_t> versionBytes(int major, int minor) {
  std::vector<uint8_t> v(16, 0);
  v[4] = static_cast<uint8_t>(major);
  v[8] = static_cast<uint8_t>(minor);
  return v;
}

TEST_F(Download, AdjacentRecordsFormOneBlockAndTheEndAsksTheProcessor) {
  openZel7();
  // The first line is no record and is skipped. The two records at 0x2000 and 0x2010 join into 32
  // bytes, or 16 words; the one at 0x2021 misses 0x2020 by one byte and cannot join.
  const std::string path = file({"comment line", rec(0, 0x2000, ramp(16, 0)), rec(0, 0x2010, ramp(16, 16)),
                                 rec(0, 0x2021, {0xAB, 0xCD}), rec(0, 0x0400, versionBytes(18, 2)),
                                 rec(4, 0, {0x00, 0x04}), rec(0, 0x0400, ramp(16, 100)), rec(1, 0, {})});
  // The processor's verdict is queued in advance: 1 accepts the code, 0 rejects it.
  answer({1});
  tal_status s = dsp_load_zel7_code(h, path.c_str(), false, false);
  EXPECT_TRUE(tal_is(s, DSP_CODE_LOADED)) << std::hex << s;
  // The old version comes from the parameter block and the new one from the record at 1024. The
  // later record at offset 0x0400 has base 0x40000, so it does not count as a version.
  EXPECT_NE(statusText(s).find("Old:17.3, New:18.2"), std::string::npos) << statusText(s);

  // A block is a count word (words << 5 | 24), the data with the low byte first, then two address
  // words holding the byte address divided by 4.
  Words want = {0x809F, (16 << 5) | 24};
  for (int i = 0; i < 16; i++) want.push_back(static_cast<uint16_t>((2 * i) | (2 * i + 1) << 8));
  want.insert(want.end(), {0x009F, 0x2000 >> 2});
  // A one-byte gap starts a new block.
  want.insert(want.end(), {(1 << 5) | 24, 0xCDAB, 0x009F, 0x2021 >> 2});
  // The version record at 1024 goes out as code too.
  want.push_back((8 << 5) | 24);
  const auto v = versionBytes(18, 2);
  for (int i = 0; i < 8; i++) want.push_back(static_cast<uint16_t>(v[2 * i] | v[2 * i + 1] << 8));
  want.insert(want.end(), {0x009F, 1024 >> 2});
  // 0x40400: address bits 18-20 = 1 go into bits 12-14 of the first address word.
  want.push_back((8 << 5) | 24);
  for (int i = 0; i < 8; i++) want.push_back(static_cast<uint16_t>((100 + 2 * i) | (101 + 2 * i) << 8));
  // 0x40400 >> 2 is 0x10100, whose low word 0x0100 equals that of address 1024; only the 0x109F
  // before it tells the two blocks apart. The last two words close the download and have the code
  // taken.
  want.insert(want.end(), {0x109F, (0x40400 >> 2) & 0xFFFF, 0x909F, 0xA09F});
  EXPECT_EQ(sent(), want);
}

TEST_F(Download, BlocksNeverExceed512Bytes) {
  openZel7();
  std::vector<std::string> lines;
  // 17 records of 32 bytes without a gap make 544 bytes, which must split into blocks of 512 and
  // 32 bytes, or 256 and 16 words.
  for (int i = 0; i < 17; i++) lines.push_back(rec(0, 0x1000 + 32 * i, ramp(32, i)));
  lines.push_back(rec(1, 0, {}));
  answer({0});
  tal_status s = dsp_load_zel7_code(h, file(lines).c_str(), false, false);
  EXPECT_NE(statusText(s).find("Rejected by ZEL7"), std::string::npos) << statusText(s);
  Words w = sent();
  // The opening word, two blocks each with a count word and two address words, and the closing
  // word: 1 + 259 + 19 + 1 = 280. The second count word is therefore at index 260.
  ASSERT_EQ(w.size(), 1u + (1 + 256 + 2) + (1 + 16 + 2) + 1);
  EXPECT_EQ(w[1], (256 << 5) | 24);
  EXPECT_EQ(w[1 + 259], (16 << 5) | 24);
  EXPECT_EQ(w.back(), 0x909F) << "no take word after a rejection";
}

TEST_F(Download, BadLinesStopTheDownloadWithTheirNumber) {
  openZel7();
  tal_status s = dsp_load_zel7_code(
      h, file({rec(0, 0x2000, ramp(16, 0)), "", rec(0, 0x3000, ramp(33, 0)), rec(1, 0, {})}).c_str(), false, false);
  EXPECT_TRUE(tal_is(s, DSP_CODE_REFUSED));
  EXPECT_NE(statusText(s).find("Junk at line 3"), std::string::npos) << statusText(s);
  EXPECT_EQ(sent(), (Words{0x809F})) << "the gathered block is not sent after a bad line";

  std::string bad = rec(0, 0x2000, ramp(4, 0));
  bad.back() = bad.back() == '0' ? '1' : '0';
  s = dsp_load_zel7_code(h, file({bad}).c_str(), false, false);
  EXPECT_NE(statusText(s).find("Checksum at line 1"), std::string::npos) << statusText(s);
  sent();

  // Without an end record the fault shows only at the end of the file, when the gathered block has
  // already gone out; neither 0x909F nor the take word follows.
  s = dsp_load_zel7_code(h, file({rec(0, 0x2000, ramp(4, 0))}).c_str(), false, false);
  EXPECT_NE(statusText(s).find("Inappropriate file contents"), std::string::npos) << statusText(s);
  EXPECT_EQ(sent(), (Words{0x809F, (2 << 5) | 24, 0x0100, 0x0302, 0x009F, 0x0800})) << "blocks first";
}

TEST_F(Download, SameVersionIsSkippedAndAMissingFileMayBeQuiet) {
  openZel7();
  // The first flag skips a file whose version equals the running one, here 17.3. The version
  // record comes first, so no code block has been sent when the skip is decided.
  tal_status s = dsp_load_zel7_code(
      h, file({rec(0, 0x0400, versionBytes(17, 3)), rec(0, 0x0410, ramp(16, 0)), rec(1, 0, {})}).c_str(), true, false);
  EXPECT_EQ(s, TAL_SUCCESS);
  EXPECT_EQ(sent(), (Words{0x809F}));
  // The last flag turns a missing file into a success. Either way no word goes out, not even the
  // opening 0x809F.
  EXPECT_EQ(dsp_load_zel7_code(h, (tree.root + "/none.hex").c_str(), false, true), TAL_SUCCESS);
  EXPECT_NE(dsp_load_zel7_code(h, (tree.root + "/none.hex").c_str(), false, false), TAL_SUCCESS);
  EXPECT_TRUE(sent().empty());
  // Changing the model on the open handle is enough to have the download refused before its first
  // word.
  h->model.iModel = 8;
  s = dsp_load_zel7_code(h, file({rec(1, 0, {})}).c_str(), false, false);
  EXPECT_TRUE(tal_is(s, DSP_CODE_WRONG_DSP));
  EXPECT_TRUE(sent().empty());
}

} // namespace
