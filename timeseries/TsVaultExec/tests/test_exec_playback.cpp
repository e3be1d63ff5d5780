// Playback: selecting "Archive" as the stream's writer while the engine is
// idle plays the files tagged for Play back into the stream, with the same
// pulse times, header fields and sample codes, and the playback version in
// the pulse information.
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

class ExecPlayback : public VaultTest {};

TEST_F(ExecPlayback, SelectingTheArchiveWriterPlaysTaggedFilesBack) {
  attach_gui();
  init_archive("Playback test");
  attach_writer();
  zel8PulseInfo info = casttest::known_info(4);
  iTsPutPulseInfo(writer, &info);
  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(wait_state(TSV_RECORD)) << messages();   // with its starting point taken
  constexpr int N = 60, BINS = 30;
  const uint32_t t0 = 1700003000;
  std::vector<zel8PulseHdr> sent;
  for (int k = 0; k < N; ++k) {
    // 20 ms apart in pulse time: a recording of 1.2 s.
    int ms = k * 20;
    zel8PulseHdr *h = put_pulse(static_cast<uint32_t>(k + 1), t0 + static_cast<uint32_t>(ms / 1000),
                                static_cast<uint16_t>(ms % 1000), 2, BINS);
    ASSERT_NE(h, nullptr);
    sent.push_back(*h);
  }
  ASSERT_TRUE(wait_for([&] {
    TsVaultInventoryHeader i = inventory();
    TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&vault, 1);
    return i.nEntries == 1 && e && (e->iFlags & TSV_CURRENT) && std::string(status().sMessage) != "NO DATA!";
  }, taltest::kEventBoundMs));
  // Every pulse written before the stop.
  ASSERT_TRUE(wait_for([&] {
    std::vector<std::string> files = archive_files();
    return files.size() == 1 && pulses_in_file(archive + "/" + files[0]) == N;
  }, taltest::kEventBoundMs)) << messages();
  TsVaultLibRequestAction(&vault, TSV_STOP);
  ASSERT_TRUE(wait_idle()) << messages();

  TsVaultFilter all{};
  strcpy(all.sSite, "*");
  strcpy(all.sTask, "*");
  all.iYear = all.iMonth = all.iDay = -1;
  all.iFirstSec = 0xFFFFFFFFu;
  all.nMax = 100;
  TsVaultLibFilterTag(&vault, &all, TSV_TAGCMD_PLAY);
  TsVaultLibSetRepeat(&vault, 0);
  TsVaultLibSetSpeed(&vault, 2.0f);
  TsVaultLibSetPlayVersion(&vault, 7);

  const uint32_t before = iTsNewestSeq(writer);
  ASSERT_TRUE(zel8tsSetWriterState(writer, false) == false);
  iTsSelectWriter(writer, TS_WRITER_ARCHIVE);
  ASSERT_TRUE(wait_state(TSV_PLAYBACK)) << messages();
  ASSERT_TRUE(wait_idle()) << messages();
  EXPECT_EQ(iTsActiveWriter(writer), TS_WRITER_ARCHIVE);

  ASSERT_EQ(iTsNewestSeq(writer), before + N);
  for (int k = 0; k < N; ++k) {
    uint32_t seq = before + 1 + static_cast<uint32_t>(k);
    ASSERT_TRUE(lTsPulseValid(writer, seq)) << k;
    const zel8PulseHdr *h = pTsPulseHdr(writer, seq);
    EXPECT_EQ(h->iTimeUTC, sent[k].iTimeUTC);
    EXPECT_EQ(h->iMSecUTC, sent[k].iMSecUTC);
    EXPECT_EQ(h->iAz, sent[k].iAz);
    EXPECT_EQ(h->iSysTime, sent[k].iSysTime);
    EXPECT_EQ(h->iNumVecs, BINS);
    EXPECT_EQ(h->iVIQPerBin, 2);
    EXPECT_EQ(h->iFlags & 2, k == 0 ? 2 : 0);   // the gap mark the recorder stored
    const zel8PulseInfo *pi = pTsPulseInfoOf(writer, h);
    EXPECT_EQ(pi->iPlaybackVersion, 7);
    EXPECT_STREQ(pi->taskID.sTaskName, info.taskID.sTaskName);
    for (int ch = 0; ch < 2; ++ch) {
      const zel8tsIQ *iq = pTsPulseIQ(writer, h, ch);
      for (int j = 0; j < BINS; ++j) {
        zel8tsIQ want = casttest::packed_sample(static_cast<uint32_t>(k + 1), ch, j);
        ASSERT_EQ(iq[j].fI, want.fI) << k << " " << ch << " " << j;
        ASSERT_EQ(iq[j].fQ, want.fQ);
      }
    }
  }
  // Played files are no longer marked current; the tags stay.
  TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&vault, 1);
  EXPECT_EQ(e->iFlags & (TSV_CURRENT | TSV_TAG_PLAY), TSV_TAG_PLAY);
}

TEST_F(ExecPlayback, BadHeaderEndsTheFileWithAMessage) {
  // A file whose second pulse claims more samples than a pulse can hold.
  attach_gui();
  init_archive("Damaged file");
  attach_writer();
  zel8PulseInfo info = casttest::known_info(5);
  char name[TS_FILE_NAME_BYTES];
  zel8PulseHdr h = casttest::known_hdr(1);
  h.iNumVecs = 4;
  h.iMaxVecs = 4;
  h.iVIQPerBin = 1;
  sTsFileName(&info, &h, name, sizeof name);
  std::string path = archive + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664);
  ASSERT_GE(fd, 0);
  ASSERT_GT(AsciiFromPulseInfo(&info, fd), 0);
  uint16_t codes[8] = {};
  ASSERT_GT(AsciiFromPulseHdr(&h, fd), 0);
  ASSERT_EQ(write(fd, codes, sizeof codes), static_cast<ssize_t>(sizeof codes));
  zel8PulseHdr bad = h;
  bad.iNumVecs = 30000;   // past the stream's 3,073
  ASSERT_GT(AsciiFromPulseHdr(&bad, fd), 0);
  std::vector<uint8_t> junk(4 * 30000, 0);
  ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  close(fd);
  TsVaultLibMountDirectory(&vault, archive.c_str());   // the request is pending until the scan is done
  ASSERT_TRUE(wait_mounted());
  ASSERT_EQ(inventory().nEntries, 1);
  TsVaultLibTagFiles(&vault, TsVaultLibInventoryEntry(&vault, 1), TSV_TAGCMD_PLAY, 1);
  TsVaultLibSetRepeat(&vault, 0);
  const uint32_t before = iTsNewestSeq(writer);
  zel8tsSetWriterState(writer, false);
  iTsSelectWriter(writer, TS_WRITER_ARCHIVE);
  // Messages keep their first 79 characters.
  ASSERT_TRUE(wait_message(("Bad Pulse Header in file " + path).substr(0, 79), taltest::kEventBoundMs)) << messages();
  ASSERT_TRUE(wait_idle()) << messages();
  EXPECT_EQ(iTsNewestSeq(writer), before + 1);   // the good pulse only
}

} // namespace
