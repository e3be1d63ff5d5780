// EPS page geometry, the print pipe's argument vectors, message queues,
// manual names and the viewer's command line, and the name helpers.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/gui.h"
#include "taltest/tree.h"
#include "tal/motif.h"

namespace {

// Runs epsWrite into a memory stream and returns what it wrote as a string, so the tests can
// search the PostScript text without a temporary file.
std::string eps_of(int w, int h, int orientation, int paper, int color, int position, int imageSize,
                   const uint8_t pal[256][4], const std::vector<uint8_t> &pix) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  epsWrite(f, pix.data(), w, h, pal, "OUTPUT", orientation, paper, color, position, imageSize);
  // The stream has to be closed before buf and len are read: open_memstream brings them up to date
  // on a flush or close. The buffer then belongs to the caller, which is why it is copied and
  // freed.
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

// One page layout. The three strings are the exact PostScript text expected, so number formatting
// is checked along with the arithmetic.
struct EpsCase {
  const char *name;
  int orientation, paper, position, imageSize;
  const char *bbox, *translate, *scale;
};

TEST(EpsWriter, BoundingBoxesAndPlacement) {
  uint8_t pal[256][4] = {};
  // 432 x 288 pixels at one point each make the 6 x 4 in picture used below. The pixels can all be
  // index 0 because this test looks at geometry alone.
  std::vector<uint8_t> pix(432 * 288, 0);
  // Portrait and fit from the page arithmetic in inches (72 points an inch):
  // 6 x 4 in on 8.5 x 11 centred at 1.25, 3.5; fit: s = min(7.5/6, 10/4) = 1.25.
  // Landscape centred: x0 = (11 - 6) / 2, y0 = (8.5 - 4) / 2; origin: 0.5, 0.5.
  const EpsCase cases[] = {
      {"portrait", 0, 0, 0, 0, "%%BoundingBox: 90 252 522 540\n", "90 252 translate\n", "432.00000 288.00000 scale\n"},
      {"fit", 0, 0, 0, 1, "%%BoundingBox: 36 216 576 576\n", "36 216 translate\n", "540.00000 360.00000 scale\n"},
      {"landscape", 1, 0, 0, 0, "%%BoundingBox: 162 180 450 612\n", "180 342 translate\n",
       "432.00000 288.00000 scale\n"},
      {"origin", 0, 0, 1, 0, "%%BoundingBox: 36 468 468 756\n", "36 468 translate\n", "432.00000 288.00000 scale\n"},
  };
  // The origin row measures its half-inch margin from the top of the page: 11 - 0.5 - 4 = 6.5 in,
  // so y is 468 points. Fit gives a 7.5 x 5 in picture, centred at (11 - 5) / 2 = 3 in, or 216
  // points.
  for (const EpsCase &c : cases) {
    std::string s = eps_of(432, 288, c.orientation, c.paper, 1, c.position, c.imageSize, pal, pix);
    // rfind with position 0 can match at the very start of the text and nowhere else, so this is a
    // prefix test.
    EXPECT_EQ(s.rfind("%!PS-Adobe-2.0 EPSF-2.0\n%%Title: OUTPUT\n%%Creator: TALVOR INC\n", 0), 0u) << c.name;
    EXPECT_NE(s.find(c.bbox), std::string::npos) << c.name;
    // The added newline makes the numbers start a line, so they cannot match the tail of a longer
    // number or of the rotate line.
    EXPECT_NE(s.find("\n" + std::string(c.translate)), std::string::npos) << c.name;
    EXPECT_NE(s.find(c.scale), std::string::npos) << c.name;
    EXPECT_NE(s.find("<</Policies<</PageSize 2>>/PageSize[612 792]>>setpagedevice\n"), std::string::npos);
    EXPECT_EQ(s.find("90 rotate") != std::string::npos, c.orientation == 1) << c.name;
  }
  // The turned page explains the landscape numbers. After "90 rotate 0 -792 translate" and "180
  // 342 translate", picture point (u, v) lands at (450 - v, 180 + u). With u up to 432 and v up to
  // 288, that covers x 162 to 450 and y 180 to 612, which is the bounding box expected above.
  std::string land = eps_of(432, 288, 1, 0, 1, 0, 0, pal, pix);
  EXPECT_NE(land.find("90 rotate 0 -792 translate\n"), std::string::npos);
}

// The colour argument is 1 for greyscale and 0 for colour. Greyscale writes one byte per pixel for
// the image operator, colour three bytes for colorimage.
TEST(EpsWriter, GreyscaleAndColourPixelData) {
  uint8_t pal[256][4] = {};
  pal[1][0] = 0x10;
  pal[1][1] = 0x80;
  pal[1][2] = 0xF0;
  std::vector<uint8_t> pix{1, 0, 1};
  std::string grey = eps_of(3, 1, 0, 0, 1, 0, 0, pal, pix);
  EXPECT_EQ(grey.find("colorimage"), std::string::npos);
  EXPECT_NE(grey.find("/pix 3 string def\n"), std::string::npos);
  // The weights add up to 32, so the shift by 5 divides by their sum. Here 176 + 2048 + 1200 =
  // 3424, and 3424 >> 5 = 107, or 6b, so the row 1, 0, 1 becomes 6b006b.
  int g = (11 * 0x10 + 16 * 0x80 + 5 * 0xF0) >> 5;
  char want[32];
  snprintf(want, sizeof want, "image\n\n%02x00%02x\n\nshowpage", g, g);
  EXPECT_NE(grey.find(want), std::string::npos);
  EXPECT_NE(grey.find("3 1 8\t\t\t% dimensions of data\n[3 0 0 -1 0 1]\t\t% mapping matrix\n"), std::string::npos);
  std::string colour = eps_of(3, 1, 0, 0, 0, 0, 0, pal, pix);
  EXPECT_NE(colour.find("% define 'colorimage' if it isn't defined\n"), std::string::npos);
  EXPECT_NE(colour.find("  } ifelse          % end of 'false' case\n\n\n\n"), std::string::npos);
  EXPECT_NE(colour.find("false 3 colorimage\n\n1080f0000000" "1080f0\n"), std::string::npos);
  // The pix string holds one row of data: 3 pixels x 3 bytes = 9 here, against 3 in the greyscale
  // output.
  EXPECT_NE(colour.find("/pix 9 string def\n"), std::string::npos);
  EXPECT_NE(colour.rfind("origstate restore\n\n%%Trailer\n"), std::string::npos);
  // Lines of hexadecimal data break after more than 70 characters.
  std::vector<uint8_t> wide(40, 1);
  std::string lines = eps_of(40, 1, 0, 0, 0, 0, 0, pal, wide);
  // 20 is the length of the searched text including its two newlines, so start is the first data
  // digit.
  size_t start = lines.find("false 3 colorimage\n\n") + 20;
  // Each pixel takes 6 digits. Eleven pixels give 66, not yet past 70; the twelfth gives 72 and
  // the line ends there.
  EXPECT_EQ(lines.find('\n', start) - start, 72u);
}

TEST(PaperSizes, Table) {
  float w, h;
  // Sizes are width and height in inches, compared exactly, so paperSize must return these very
  // float values. Code 5 gives the same size as code 0.
  const float want[6][2] = {{8.5f, 11}, {8.5f, 14}, {11, 17}, {8.268f, 11.693f}, {11.693f, 16.535f}, {8.5f, 11}};
  for (int code = 0; code < 6; ++code) {
    paperSize(code, &w, &h);
    EXPECT_EQ(w, want[code][0]) << code;
    EXPECT_EQ(h, want[code][1]) << code;
  }
}

// Puts a fake lpr in a directory of the test's own and points TAVO_BIN at it. The print calls then
// leave their arguments and data in files the tests can read.
class PrintPipe : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    bin = tree.root + "/bin/";
    mkdir(bin.c_str(), 0755);
    setenv("TAVO_BIN", bin.c_str(), 1);
    // A fatal failure in SetUp keeps the test body from running, so no job is printed unless the
    // fake is in place.
    ASSERT_TRUE(taltest::fake_install(bin, "lpr", "", true));
  }
  // Ends in a slash, so program and log names are appended directly.
  std::string bin;
};

TEST_F(PrintPipe, ArgumentVectorsAndDataForEachFormat) {
  uint8_t pal[256][4] = {};
  std::vector<uint8_t> pix(16, 0);
  EXPECT_STREQ(prPipeProgram(), (bin + "lpr").c_str());
  EXPECT_EQ(imagePrint(pix.data(), 4, 4, pal, "q1", HC_JPEG, 0, 0, 1, 0, 0), 1);
  // The jobs share one data file: the JPEG job's data must be whole (up to
  // its end marker) before the next job starts, or they may interleave.
  ASSERT_TRUE(taltest::wait_until(
      [&]() {
        std::string d = taltest::fake_stdin(bin, "lpr");
        // The size check must come before the compare: on a shorter string d.size() - 2 could wrap
        // round and compare would throw. FF D9 is the JPEG end-of-image marker.
        return !taltest::fake_log(bin, "lpr").empty() && d.size() >= 4 && d.compare(d.size() - 2, 2, "\xFF\xD9") == 0;
      },
      taltest::kEventBoundMs));
  EXPECT_EQ(taltest::fake_log(bin, "lpr"), "[lpr] [-Pq1]\n");
  EXPECT_EQ(imagePrint(pix.data(), 4, 4, pal, "q2", HC_EPS, 0, 0, 1, 0, 0), 1);
  EXPECT_EQ(imagePrint(pix.data(), 4, 4, pal, "q3", HC_GIF, 0, 0, 1, 0, 0), 1);
  // BMP and TIFF cannot go to a printer: an empty job.
  EXPECT_EQ(imagePrint(pix.data(), 4, 4, pal, "q4", HC_TIFF, 0, 0, 1, 0, 0), 1);
  // Each job logs its arguments first and its data after it: wait for all
  // four jobs and for the data of the three that have any.
  ASSERT_TRUE(taltest::wait_until(
      [&]() {
        std::string l = taltest::fake_log(bin, "lpr");
        std::string d = taltest::fake_stdin(bin, "lpr");
        // The TIFF job sends no data, so its log line is the sole sign that it ran.
        return std::count(l.begin(), l.end(), '\n') == 4 && d.find("%!PS-Adobe-2.0 EPSF-2.0\n") != std::string::npos &&
               d.find("GIF89a") != std::string::npos;
      },
      taltest::kEventBoundMs));
  std::string log = taltest::fake_log(bin, "lpr");
  // These lines are searched for rather than compared as one text, since the three jobs may log in
  // any order. The EPS job is the one with the extra -l.
  EXPECT_NE(log.find("[lpr] [-Pq2] [-l]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[lpr] [-Pq3]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[lpr] [-Pq4]\n"), std::string::npos) << log;
  std::string in = taltest::fake_stdin(bin, "lpr");
  EXPECT_NE(in.find("%!PS-Adobe-2.0 EPSF-2.0\n"), std::string::npos);
  EXPECT_NE(in.find("GIF89a"), std::string::npos);
  // The data file still begins with the JPEG start marker FF D8, because the first job was whole
  // before the others added theirs.
  EXPECT_EQ(in.substr(0, 2), "\xFF\xD8");
}

// An expected tile n x n, number k, in a w x h picture. A width of 0 means there is no such tile.
struct TileCase {
  int w, h, n, k;
  int x, y, tw, th;
};

TEST(Tiles, RectanglesOfTheNByNDivision) {
  // Tile size floor(w / n + 0.5) x floor(h / n + 0.5), k = row x n + column;
  // the last column and row reach the picture's edge.
  const TileCase cases[] = {
      {420, 360, 2, 1, 210, 0, 210, 180},  // top right
      {420, 360, 2, 2, 0, 180, 210, 180},  // bottom left
      {10, 10, 3, 2, 6, 0, 4, 3},          // 3.33 rounds to 3: last column 10 - 6
      {10, 10, 3, 8, 6, 6, 4, 4},
      {11, 11, 2, 0, 0, 0, 6, 6},          // 5.5 rounds to 6
      {11, 11, 2, 3, 6, 6, 5, 5},
      {7, 7, 6, 5, 5, 0, 2, 1},            // 1.17 rounds to 1: last column 7 - 5
      {5, 5, 6, 5, 0, 0, 0, 0},            // 0.83 rounds to 1: column 5 is past the edge
      {10, 10, 2, 4, 0, 0, 0, 0},          // no tile 4 in 2 x 2
  };
  for (const TileCase &c : cases) {
    // Starting at -1 exposes an output that was never written. Even a missing tile must set both
    // sizes to 0.
    int x = -1, y = -1, tw = -1, th = -1;
    hardcopyTileRect(c.w, c.h, c.n, c.k, &x, &y, &tw, &th);
    EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h << " n " << c.n << " k " << c.k;
    EXPECT_EQ(th, c.th) << c.w << "x" << c.h << " n " << c.n << " k " << c.k;
    // For an empty tile the position is left unchecked; callers should go by the size first.
    if (c.tw > 0) {
      EXPECT_EQ(x, c.x) << c.w << "x" << c.h << " n " << c.n << " k " << c.k;
      EXPECT_EQ(y, c.y) << c.w << "x" << c.h << " n " << c.n << " k " << c.k;
    }
  }
}

// A picture of four quadrants, 432 x 288 pixels each, quadrant q (row x 2 +
// column) of palette index q, whose grey is 0x10 x (q + 1) (red = green = blue,
// so the greyscale rule (11r + 16g + 5b) >> 5 gives the grey itself).
std::vector<uint8_t> quadrants(uint8_t pal[256][4]) {
  std::vector<uint8_t> pix(864 * 576);
  // Integer division picks the quadrant: pixel (500, 300) gives (300 / 288) x 2 + 500 / 432 = 3.
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 864; ++x) pix[static_cast<size_t>(y) * 864 + x] = static_cast<uint8_t>((y / 288) * 2 + x / 432);
  for (int q = 0; q < 4; ++q) pal[q][0] = pal[q][1] = pal[q][2] = static_cast<uint8_t>(0x10 * (q + 1));
  return pix;
}

// Keeps just the hexadecimal digits, so line breaks in the data do not matter. Pass it pixel data
// alone: a word such as showpage would add its a and e.
std::string hex_digits(const std::string &s) {
  std::string out;
  for (char c : s)
    if (isxdigit(static_cast<unsigned char>(c))) out += c;
  return out;
}

TEST_F(PrintPipe, SelectedTilesArePagesOfOnePostScriptJob) {
  uint8_t pal[256][4] = {};
  std::vector<uint8_t> pix = quadrants(pal);
  // One flag per tile, indexed by k; 36 leaves room for a 6 x 6 division.
  bool chosen[36] = {};
  chosen[1] = chosen[2] = true;  // top right, bottom left
  // Greyscale, portrait 8.5 x 11, centred, unscaled: each 432 x 288 tile is
  // 6 x 4 in at 1.25, 3.5 in: box 90 252 522 540.
  EXPECT_EQ(imagePrintTiles(pix.data(), 864, 576, pal, "q1", HC_EPS, 0, 0, 1, 0, 0, 2, chosen), 1);
  ASSERT_TRUE(taltest::wait_until(
      [&]() { return taltest::fake_stdin(bin, "lpr").find("%%Trailer\n") != std::string::npos; }, taltest::kEventBoundMs));
  EXPECT_EQ(taltest::fake_log(bin, "lpr"), "[lpr] [-Pq1] [-l]\n");
  std::string in = taltest::fake_stdin(bin, "lpr");
  // A job of several pages opens with the plain PS-Adobe-2.0 line, without the EPSF mark that a
  // single picture carries.
  EXPECT_EQ(in.rfind("%!PS-Adobe-2.0\n%%Title: OUTPUT\n%%Creator: TALVOR INC\n%%BoundingBox: 90 252 522 540\n"
                     "%%Pages: 2\n",
                     0),
            0u)
      << in.substr(0, 200);
  size_t p1 = in.find("%%Page: 1 1\n%%PageBoundingBox: 90 252 522 540\n");
  size_t p2 = in.find("%%Page: 2 2\n%%PageBoundingBox: 90 252 522 540\n");
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  ASSERT_LT(p1, p2);
  // Each page: the tile's own dimensions and placement, then its pixels only.
  for (size_t at : {p1, p2}) {
    size_t end = in.find("showpage", at);
    std::string page = in.substr(at, end - at);
    EXPECT_NE(page.find("432 288 8\t\t\t% dimensions of data\n"), std::string::npos);
    EXPECT_NE(page.find("\n90 252 translate\n"), std::string::npos);
    EXPECT_NE(page.find("432.00000 288.00000 scale\n"), std::string::npos);
    size_t data = page.find("image\n");
    ASSERT_NE(data, std::string::npos);
    std::string digits = hex_digits(page.substr(data + 6));
    // Two digits per greyscale pixel. The assertion also guarantees an even count, so the loop
    // below always compares whole pairs.
    ASSERT_EQ(digits.size(), 432u * 288u * 2u);
    std::string want = at == p1 ? "20" : "30";  // quadrant 1, then quadrant 2
    bool all = true;
    // Stops at the first wrong pixel and reports once per page, rather than once for each of
    // 124416 pixels.
    for (size_t i = 0; i < digits.size() && all; i += 2) all = digits.compare(i, 2, want) == 0;
    EXPECT_TRUE(all) << "page at " << at;
  }
  EXPECT_EQ(in.find("%%Page: 3"), std::string::npos);
  EXPECT_EQ(in.substr(in.size() - 10), "%%Trailer\n");
}

// The odd size 865 x 577 makes the tiles unequal: the first column is 433 wide and the first row
// 289 high, leaving 432 x 288 for the last tile.
TEST_F(PrintPipe, RasterTileIsAJobOfItsOwnAndNoTileSendsTheWholePicture) {
  uint8_t pal[256][4] = {};
  std::vector<uint8_t> pix(865 * 577, 0);
  bool chosen[36] = {};
  chosen[3] = true;  // bottom right of 2 x 2: from 433, 289 to the edge, 432 x 288
  EXPECT_EQ(imagePrintTiles(pix.data(), 865, 577, pal, "q1", HC_GIF, 0, 0, 1, 0, 0, 2, chosen), 1);
  // A GIF ends with the byte 3B. Its header and screen descriptor take 13 bytes, so a file that
  // short cannot be finished.
  auto done = [&]() {
    std::string s = taltest::fake_stdin(bin, "lpr");
    return s.size() > 13 && s.back() == 0x3B;
  };
  ASSERT_TRUE(taltest::wait_until(done, taltest::kEventBoundMs));
  EXPECT_EQ(taltest::fake_log(bin, "lpr"), "[lpr] [-Pq1]\n");
  std::string in = taltest::fake_stdin(bin, "lpr");
  ASSERT_EQ(in.substr(0, 6), "GIF89a");
  // GIF stores its sizes low byte first: 432 is B0 01. The casts stop a byte such as B0 from being
  // sign-extended. The lambda refers to in, so it also reads the second job's data later.
  auto u16 = [&](size_t at) { return static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8; };
  EXPECT_EQ(u16(6), 432);
  EXPECT_EQ(u16(8), 288);
  // Page count 2 with no tile chosen: the whole picture.
  unlink((bin + "lpr.log").c_str());
  // The first job's files have to go before the second starts, or done would be true at once on
  // the old data.
  unlink((bin + "lpr.stdin").c_str());
  chosen[3] = false;
  EXPECT_EQ(imagePrintTiles(pix.data(), 865, 577, pal, "q1", HC_GIF, 0, 0, 1, 0, 0, 2, chosen), 1);
  ASSERT_TRUE(taltest::wait_until(done, taltest::kEventBoundMs));
  in = taltest::fake_stdin(bin, "lpr");
  ASSERT_EQ(in.substr(0, 6), "GIF89a");
  EXPECT_EQ(u16(6), 865);
  EXPECT_EQ(u16(8), 577);
}

class MessageQueues : public taltest::TreeTest {
protected:
  // Lists the key name the test uses. NO_SUCH_KEY is left out, and opening it must fail.
  std::vector<std::string> keyNames() override { return {"TAVO_AUDIO"}; }
};

TEST_F(MessageQueues, RoundTripCreateAndCreateOrOpen) {
  int id = -1;
  ASSERT_EQ(msgQueCreate(&id, "TAVO_AUDIO"), TAL_SUCCESS);
  struct msqid_ds ds;
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0660);
  // A recognisable value, to show that a failed create leaves the caller's id untouched.
  int again = 12345;
  tal_status s = msgQueCreate(&again, "TAVO_AUDIO");
  EXPECT_NE(s, TAL_SUCCESS);
  EXPECT_EQ(tal_status_code(s), tal_status_code(tal_errno_status(EEXIST)));
  EXPECT_EQ(again, 12345);
  int other = -1;
  // Where plain create refuses an existing queue, this call succeeds and returns the id of the
  // same queue.
  EXPECT_EQ(msgQueCreateOrOpen(&other, "TAVO_AUDIO"), TAL_SUCCESS);
  EXPECT_EQ(other, id);
  int opened = -1;
  EXPECT_EQ(msgQueOpen(&opened, "TAVO_AUDIO"), TAL_SUCCESS);
  EXPECT_EQ(opened, id);

  ASSERT_EQ(msgQueSend(id, "abc"), TAL_SUCCESS);
  uint16_t count = 0;
  ASSERT_EQ(msgQueCount(id, &count), TAL_SUCCESS);
  EXPECT_EQ(count, 1);
  // The message is type 1 with 4 bytes (text and NUL), read independently.
  struct {
    long type;
    char text[600];
  } raw{};
  // Type 0 takes the first message whatever its type, and IPC_NOWAIT makes an empty queue an error
  // instead of a hang. The returned size leaves out the type field, so it counts "abc" and its
  // NUL.
  ASSERT_EQ(msgrcv(id, &raw, sizeof raw.text, 0, IPC_NOWAIT), 4);
  EXPECT_EQ(raw.type, 1);
  EXPECT_EQ(std::string(raw.text, 4), std::string("abc\0", 4));

  ASSERT_EQ(msgQueSend(id, "second message"), TAL_SUCCESS);
  char *text = nullptr;
  EXPECT_EQ(msgQueRecv(id, &text), 1);
  EXPECT_STREQ(text, "second message");
  // The longest text accepted is 507 characters, 508 bytes with the NUL; one character more is
  // refused.
  EXPECT_EQ(msgQueSend(id, std::string(507, 'x').c_str()), TAL_SUCCESS);
  EXPECT_EQ(msgQueRecv(id, &text), 1);
  EXPECT_EQ(strlen(text), 507u);
  EXPECT_NE(msgQueSend(id, std::string(508, 'x').c_str()), TAL_SUCCESS);

  // System V queues outlive the process, so the queue is removed explicitly. Its id and key are
  // then unusable, and counting, removing again and reopening must all fail.
  ASSERT_EQ(msgQueRemove(id), TAL_SUCCESS);
  EXPECT_NE(msgQueCount(id, &count), TAL_SUCCESS);
  EXPECT_NE(msgQueRemove(id), TAL_SUCCESS);
  EXPECT_NE(msgQueOpen(&opened, "TAVO_AUDIO"), TAL_SUCCESS);
  EXPECT_NE(msgQueOpen(&opened, "NO_SUCH_KEY"), TAL_SUCCESS);
}

// Kind selects the directory and type the file. Type 0 uses the given name, for kind 1 cut at its
// first dot before .pdf is added, so a.b.pl becomes a.pdf. Types 1 and 2 ignore the name, and type
// 7 yields the bare directory. Kind 10 takes the name as a full path.
TEST(ManualNames, PathRules) {
  setenv("TAVO_MANUALS_INST", "/docs/", 1);
  setenv("TAVO_MANUALS_UTIL", "/util/", 1);
  // Kind 4 is expected to be refused, which depends on this variable being unset, whatever the
  // surrounding environment holds.
  unsetenv("TAVO_MANUALS_NOTE");
  struct Case {
    int kind;
    const char *file;
    int type;
    const char *path;  // nullptr: refused
  } cases[] = {
      {3, "cprinter.pdf", 0, "/docs/cprinter.pdf"}, {1, "4bitemon.pl", 0, "/util/4bitemon.pdf"},
      {1, "a.b.pl", 0, "/util/a.pdf"},              {1, "x", 1, "/util/0toc.pdf"},
      {1, "x", 2, "/util/index.pdf"},               {1, "x", 7, "/util/"},
      {10, "/abs/manual.pdf", 0, "/abs/manual.pdf"}, {4, "n.pdf", 0, nullptr},
      {11, "n.pdf", 0, nullptr},                    {-1, "n.pdf", 0, nullptr},
  };
  for (const Case &c : cases) {
    char out[256] = {};
    bool ok = sManualPath(c.kind, c.file, c.type, out, sizeof out);
    EXPECT_EQ(ok, c.path != nullptr) << c.kind << " " << c.file;
    if (c.path) {
      EXPECT_STREQ(out, c.path);
    }
  }
  char out[256];
  // With /docs/ in front the path would be 206 characters and would fit the 256 bytes of out, so
  // the refusal comes from a tighter limit than the buffer size.
  EXPECT_FALSE(sManualPath(3, std::string(200, 'a').c_str(), 0, out, sizeof out));
}

class ManualViewer : public taltest::TreeTest {};

TEST_F(ManualViewer, StartsTheViewerWithThePath) {
  std::string bin = tree.root + "/acro/";
  mkdir(bin.c_str(), 0755);
  ASSERT_TRUE(taltest::fake_install(bin, "acroread"));
  // Without a viewer directory the call returns 0 and starts nothing.
  unsetenv("TAVO_BIN_ACROBAT");
  EXPECT_EQ(iManualOpen(3, "cprinter.pdf", 0), 0);
  setenv("TAVO_BIN_ACROBAT", bin.c_str(), 1);
  setenv("TAVO_MANUALS_INST", "/docs/", 1);
  int first = iManualOpen(3, "cprinter.pdf", 0);
  ASSERT_GT(first, 0);
  int st;
  // A positive result is the viewer's process id. Waiting for the first viewer before starting the
  // second fixes the order of the log lines compared below.
  waitpid(first, &st, 0);
  int second = iManualOpen(3, "x", 1);
  ASSERT_GT(second, 0);
  waitpid(second, &st, 0);
  EXPECT_EQ(taltest::fake_log(bin, "acroread"), "[acroread] [/docs/cprinter.pdf]\n[acroread] [/docs/0toc.pdf]\n");
  manualViewerStop();
  // The viewer directory is still set, so the 0 returned below comes from the missing manual
  // directory. Capture has to begin before the call, since the message goes to standard output.
  unsetenv("TAVO_MANUALS_NOTE");
  testing::internal::CaptureStdout();
  EXPECT_EQ(iManualOpen(4, "n.pdf", 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Missing TAVO_MANUALS environment variables\n");
}

// sNameCat returns a pointer to storage it uses again, so the text lasts until the next call. Copy
// it to keep it, and do not use two results in one expression.
TEST(NameHelpers, CatAndNum) {
  EXPECT_STREQ(sNameCat("status", "_wgt"), "status_wgt");
  std::string first = sNameNum("field", 7);
  EXPECT_EQ(first, "field7");
  EXPECT_STREQ(sNameNum("field", 42), "field42");
  EXPECT_STREQ(sNameNum("field", 0), "field0");
  const char *a = sNameCat("a", "1");
  sNameCat("b", "2");
  EXPECT_STREQ(a, "b2");  // the second call overwrites the first text
}

}  // namespace
