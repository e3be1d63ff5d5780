// rtdisp_setup (setup_rtdisp.conf): layout in the queue's byte order,
// defaults, older keys, strict reads, repairs, the file round trip and the
// check of sender names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desc_keys_testutil.h"
#include "taltest/tree.h"
#include "tal/rtdisp_setup.h"
#include "tal/tavo_desc.h"

using namespace desctest;

namespace {

// Checks rtdisp_setup as bytes, as text and as a file. The layout test reads the default image
// byte by byte, so moving or resizing a field shows up there even when the text stays the same.
// The key tests feed short texts into a default struct, then look at the values, the status and
// what is written back. Sender names are checked separately with lim_check_sXmtName, directly on
// the fixed-size field.
constexpr const char *NAME = "rtdisp_setup";

rtdisp_setup defaults() {
  rtdisp_setup r;
  // The local struct is uninitialised, and the byte test looks at the padding too, so all of it is
  // cleared before the defaults go in.
  memset(&r, 0, sizeof r);
  EXPECT_EQ(lim_bind_tavo(NAME, &r, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return r;
}

TEST(RtdispSetup, DefaultsAndBytes) {
  rtdisp_setup r = defaults();
  const auto *b = reinterpret_cast<const uint8_t *>(&r);
  EXPECT_EQ(memcmp(b, "8.09\0\0\0\0", 8), 0);
  EXPECT_EQ(b[8], 1);
  // These four are padding bytes; the OR is zero only when each of them is.
  EXPECT_EQ(b[9] | b[10] | b[11] | b[19], 0);
  EXPECT_EQ(b[12] | b[13] << 8, 500);
  // The bytes are joined low one first: 0xFC and 0xFF make 65532, which the cast to int16_t turns
  // into -4.
  EXPECT_EQ(static_cast<int16_t>(b[14] | b[15] << 8), -4);
  EXPECT_EQ(b[16], 1);
  EXPECT_EQ(b[17], 1);
  EXPECT_EQ(b[18], 0);
  for (int i = 0; i < 6; i++) {
    // Channels start at byte 20 and take 44 bytes each: 20 for the name, 20 for the address and 4
    // for the port. Channel 5 therefore starts at byte 240.
    const uint8_t *c = b + 20 + 44 * i;
    EXPECT_STREQ(reinterpret_cast<const char *>(c), "dispfeed");
    EXPECT_STREQ(reinterpret_cast<const char *>(c + 20), "192.168.0.255");
    EXPECT_EQ(c[40] | c[41] << 8 | c[42] << 16 | c[43] << 24, 30730);
  }
  auto lines = lines_of(run_out(lim_bind_tavo, NAME, &r, LIM_MODE_WRITE));
  // Seven single fields come first, then three lines for each of six channels, 25 in all; index 7
  // is thus the first channel line.
  ASSERT_EQ(lines.size(), 7u + 6 * 3);
  EXPECT_EQ(lines[7], "rtdisp_setup.Channel[0].sXmtName = \"dispfeed\"");
  EXPECT_EQ(lines.back(), "rtdisp_setup.Channel[5].iPortNum = 30730");
}

struct OldKeyCase {
  const char *text;
  int mode;
  tal_status status;
  std::vector<std::pair<const char *, const char *>> values;
};

// The older keys map onto the channels in different ways. irtd_port sets the port of all six,
// sXmtName only the name of channel 0, and sBroadcastAddress1 to 3 the addresses of channels 0 to
// 2. A fourth address key is unknown, so a strict read reports it as unused.
TEST(RtdispSetup, OlderKeys) {
  const OldKeyCase cases[] = {
      {"rtdisp_setup.irtd_port = 31000\n", LIM_MODE_STRICT, TAL_SUCCESS,
       {{"Channel[0].iPortNum", "31000"}, {"Channel[5].iPortNum", "31000"}, {"lEnabled", "1"},
        {"Channel[3].sXmtName", "\"dispfeed\""}}},
      {"rtdisp_setup.Channel[0].sXmtName = \"first\"\nrtdisp_setup.sXmtName = \"second\"\n", LIM_MODE_READ,
       TAL_SUCCESS, {{"Channel[0].sXmtName", "\"second\""}, {"Channel[1].sXmtName", "\"dispfeed\""}}},
      {"rtdisp_setup.sBroadcastAddress1 = \"10.0.0.255\"\nrtdisp_setup.sBroadcastAddress3 = \"10.0.2.255\"\n",
       LIM_MODE_MEMORY, TAL_SUCCESS,
       {{"Channel[0].sBroadcastAddress", "\"10.0.0.255\""}, {"Channel[1].sBroadcastAddress", "\"192.168.0.255\""},
        {"Channel[2].sBroadcastAddress", "\"10.0.2.255\""}}},
      {"rtdisp_setup.Channel[4].iPortNum = 6000\nrtdisp_setup.irtd_port = 7000\n", LIM_MODE_READ, TAL_SUCCESS,
       {{"Channel[4].iPortNum", "7000"}}},
      {"rtdisp_setup.irtd_port = 80\n", LIM_MODE_STRICT, LIM_OUT_OF_RANGE,
       {{"Channel[0].iPortNum", "30730"}, {"Channel[5].iPortNum", "30730"}}},
      {"rtdisp_setup.sBroadcastAddress4 = \"10.0.3.255\"\n", LIM_MODE_STRICT, LIM_UNUSED_KEY,
       {{"Channel[3].sBroadcastAddress", "\"192.168.0.255\""}}},
  };
  for (const OldKeyCase &c : cases) {
    SCOPED_TRACE(c.text);
    rtdisp_setup r = defaults();
    tal_status st = read_text(lim_bind_tavo, NAME, &r, c.text, c.mode);
    EXPECT_EQ(tal_status_code(st), c.status);
    if (c.status == LIM_OUT_OF_RANGE) {
      // The status names the key as it stood in the text, not a channel port that it maps to.
      EXPECT_EQ(setuptest::arg_text(st), "rtdisp_setup.irtd_port");
    }
    auto k = keys_of(lim_bind_tavo, NAME, &r);
    for (auto &v : c.values) EXPECT_EQ(k[std::string(NAME) + "." + v.first], v.second) << v.first;
    std::string written = run_out(lim_bind_tavo, NAME, &r, LIM_MODE_WRITE);
    // sXmtName is searched with its prefix because the current key Channel[0].sXmtName contains
    // the bare name as well.
    for (const char *old : {"rtdisp_setup.sXmtName", "irtd_port", "sBroadcastAddress1", "sBroadcastAddress2",
                            "sBroadcastAddress3"})
      EXPECT_EQ(written.find(old), std::string::npos) << old;
  }
}

// A repair restores the default and does not move to the nearest limit: port 65536, one above the
// 16-bit range, becomes 30730. The four-byte field can hold such a value until then.
TEST(RtdispSetup, Repairs) {
  const RepairCase cases[] = {
      {"rtdisp_setup.irtd_max_bins", "1", "500"},
      {"rtdisp_setup.lEnabled", "3", "1"},
      {"rtdisp_setup.iPriority", "-21", "-4"},
      {"rtdisp_setup.lrtd_send_width", "9", "1"},
      {"rtdisp_setup.Channel[2].iPortNum", "65536", "30730"},
  };
  expect_repairs(lim_bind_tavo, NAME, defaults(), cases, std::size(cases));
}

// A single dot inside a name is accepted, but "..", a slash, a blank, a control character or an
// empty name is refused. The status text shows the newline of "feed\n" as a question mark.
TEST(RtdispSetup, SenderNames) {
  struct Case { const char *name; bool plain; const char *text; };
  const Case cases[] = {
      {"dispfeed", true, ""},
      {"dispfeed.v2", true, ""},
      {"12345678901234567890", true, ""},  // fills the field, no NUL
      {"", false, ""},
      {".", false, "."},
      {"..", false, ".."},
      {"../sbin/halt", false, "../sbin/halt"},
      {"/bin/sh", false, "/bin/sh"},
      {"sub/feed", false, "sub/feed"},
      {"a..b", false, "a..b"},
      {"feed\n", false, "feed?"},
      {"two words", false, "two words"},
  };
  for (const Case &c : cases) {
    rtdisp_setup r = defaults();
    memset(r.Channel[1].sXmtName, 0, sizeof r.Channel[1].sXmtName);
    // Copying strlen bytes leaves out the NUL, so the 20-character name exactly fills the field;
    // shorter names end at the zeros set just before.
    memcpy(r.Channel[1].sXmtName, c.name, strlen(c.name));
    tal_status st = lim_check_sXmtName(r.Channel[1].sXmtName);
    EXPECT_EQ(tal_status_code(st), c.plain ? TAL_SUCCESS : LIM_BAD_XMT_NAME) << c.name;
    if (!c.plain) {
      EXPECT_EQ(setuptest::arg_text(st), c.text);
    }
  }
}

class RtdispSetupFile : public taltest::TreeTest {};

TEST_F(RtdispSetupFile, DefaultsRoundTrip) {
  expect_file_round_trip(tree.config + "setup_rtdisp.conf", defaults(), lim_write_rtdisp_setup, lim_read_rtdisp_setup);
}

TEST_F(RtdispSetupFile, ReservedBytesZeroAfterRead) {
  FILE *f = fopen((tree.config + "setup_rtdisp.conf").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("rtdisp_setup.lEnabled = 2\n", f);
  fclose(f);
  rtdisp_setup r;
  // Filled with 0xFF so that zero padding afterwards can only come from the read.
  memset(&r, 0xFF, sizeof r);
  ASSERT_EQ(lim_read_rtdisp_setup(nullptr, &r), TAL_SUCCESS);
  EXPECT_EQ(r.lEnabled, RTDISP_ZEL8);
  EXPECT_EQ(r.pad0[0] | r.pad0[1] | r.pad0[2] | r.pad1, 0);
}

} // namespace
