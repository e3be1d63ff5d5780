// The request client's playback: the engine plays only files tagged for
// Play, and only while the archive is the stream's selected writer; without
// either nothing is played, so the request ends with status 1 and says
// which is missing instead of reporting success.  With both it is taken.
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

class CtlPlayback : public VaultTest {
protected:
  taltest::ToolRun ctl(const std::vector<std::string> &args) {
    return taltest::tool_run(&tree, "tsvaultctl", args, 40000);
  }
};

TEST_F(CtlPlayback, SaysWhyNothingWouldPlay) {
  attach_gui();
  init_archive("Ctl playback");
  attach_writer();
  zel8PulseInfo info = casttest::known_info(4);
  iTsPutPulseInfo(writer, &info);

  // A short recording: the recorder runs ("NO DATA!") before the pulses come.
  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(wait_for([&] { return std::string(status().sMessage) == "NO DATA!"; }, 8000)) << messages();
  const uint32_t t0 = 1700004000;
  for (int k = 0; k < 40; ++k)
    ASSERT_NE(put_pulse(static_cast<uint32_t>(k + 1), t0 + static_cast<uint32_t>(k / 50),
                        static_cast<uint16_t>(k % 50 * 20), 2, 30), nullptr);
  ASSERT_TRUE(wait_for([&] {
    TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&vault, 1);
    return inventory().nEntries == 1 && e && std::string(status().sMessage) != "NO DATA!";
  }, 8000)) << messages();
  ASSERT_EQ(ctl({"stop"}).code(), 0);
  ASSERT_TRUE(wait_idle(10000)) << messages();

  // Nothing tagged.
  taltest::ToolRun r = ctl({"playback", "repeat=0"});
  EXPECT_EQ(r.code(), 1) << r.out << r.err;
  EXPECT_NE(r.err.find("No files tagged for Play"), std::string::npos) << r.err;

  // Tagged, but the processor's writer is selected.
  ASSERT_EQ(ctl({"tag", "play", "all"}).code(), 0);
  ASSERT_EQ(iTsSelectedWriter(writer), TS_WRITER_ZEL8MAIN);
  r = ctl({"playback", "repeat=0"});
  EXPECT_EQ(r.code(), 1) << r.out << r.err;
  EXPECT_NE(r.err.find("not the selected writer"), std::string::npos) << r.err;
  EXPECT_TRUE(wait_idle(10000)) << messages();

  // Tagged and selected: the request is taken and the files play.
  ASSERT_TRUE(zel8tsSetWriterState(writer, false) == false);
  iTsSelectWriter(writer, TS_WRITER_ARCHIVE);
  r = ctl({"playback", "repeat=1", "speed=1"});
  EXPECT_EQ(r.code(), 0) << r.out << r.err;
  EXPECT_TRUE(wait_state(TSV_PLAYBACK, 8000)) << messages();
  EXPECT_EQ(ctl({"stop"}).code(), 0);
  iTsSelectWriter(writer, TS_WRITER_ZEL8MAIN);
  EXPECT_TRUE(wait_idle(10000)) << messages();
}

} // namespace
