// TsVaultExec records the live stream: files named after their first pulse,
// holding the pulse information once and every pulse's header and packed
// samples; a new file at a new pulse information; "NO DATA!" after 5 s.
#include "archive_file.h"
#include "pulse_text.h"
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

// The record as the text form carries it (fields outside the text form zero).
zel8PulseHdr hdr_as_text(const zel8PulseHdr &h) {
  int len = 0;
  char *t = sPulseHdrToAscii(&h, &len);
  zel8PulseHdr out{};
  EXPECT_GT(iPulseHdrFromAscii(&out, t, static_cast<size_t>(len)), 0);
  free(t);
  return out;
}
zel8PulseInfo info_as_text(const zel8PulseInfo &i) {
  int len = 0;
  char *t = sPulseInfoToAscii(&i, &len);
  zel8PulseInfo out{};
  EXPECT_GT(iPulseInfoFromAscii(&out, t, static_cast<size_t>(len)), 0);
  free(t);
  return out;
}

struct Stored {
  zel8PulseHdr hdr;    // as the stream holds it
  uint32_t tag;
  int channels, bins;
};

class ExecRecord : public VaultTest {
protected:
  // Stores count pulses in chunks the recorder keeps up with.
  void put_run(std::vector<Stored> *out, uint32_t firstTag, int count, uint32_t t0, int channels, int bins) {
    for (int k = 0; k < count; ++k) {
      uint32_t tag = firstTag + static_cast<uint32_t>(k);
      zel8PulseHdr *h = put_pulse(tag, t0 + static_cast<uint32_t>(k / 10), static_cast<uint16_t>(k % 10 * 100),
                                  channels, bins);
      ASSERT_NE(h, nullptr);
      out->push_back({*h, tag, channels, bins});
      if (k % 40 == 39) usleep(30000);
    }
  }

  // Checks one archive file against the stored pulses.
  void check_file(const std::string &name, const zel8PulseInfo &info, const std::vector<Stored> &pulses,
                  bool firstIsGap) {
    char want[TS_FILE_NAME_BYTES];
    sTsFileName(&info, &pulses[0].hdr, want, sizeof want);
    EXPECT_EQ(name, want);
    std::vector<uint8_t> f = read_file(archive + "/" + name);
    zel8PulseInfo got{};
    int n = iPulseInfoFromAscii(&got, reinterpret_cast<const char *>(f.data()), f.size());
    ASSERT_GT(n, 0);
    zel8PulseInfo wantInfo = info_as_text(info);
    EXPECT_EQ(memcmp(&got, &wantInfo, sizeof got), 0);
    size_t pos = static_cast<size_t>(n);
    for (size_t k = 0; k < pulses.size(); ++k) {
      tsFilePulse p;
      ASSERT_EQ(iTsFileNextPulse(f.data(), f.size(), &pos, &p), 1) << "pulse " << k;
      zel8PulseHdr h = pulses[k].hdr;
      if (k == 0 && firstIsGap) h.iFlags |= 2;
      zel8PulseHdr wantHdr = hdr_as_text(h);
      EXPECT_EQ(memcmp(&p.hdr, &wantHdr, sizeof wantHdr), 0) << "pulse " << k;
      ASSERT_EQ(p.dataBytes, 4u * pulses[k].bins * (pulses[k].channels > 1 ? 2 : 1));
      const auto *codes = reinterpret_cast<const uint16_t *>(p.data);
      for (int ch = 0; ch < pulses[k].channels; ++ch)
        for (int j = 0; j < pulses[k].bins; ++j) {
          zel8tsIQ v = casttest::known_sample(pulses[k].tag, ch, j);
          uint16_t c[2];
          packFloat16(c, &v.fI, 2, 1);
          size_t at = 2 * (static_cast<size_t>(ch) * pulses[k].bins + j);
          ASSERT_EQ(codes[at], c[0]) << "pulse " << k << " ch " << ch << " bin " << j;
          ASSERT_EQ(codes[at + 1], c[1]);
        }
    }
    tsFilePulse p;
    EXPECT_EQ(iTsFileNextPulse(f.data(), f.size(), &pos, &p), 0) << "pulses beyond the stored ones";
  }

  // Number of pulses a file holds now (0 while it has no complete info block).
  size_t pulses_in(const std::string &name) { return pulses_in_file(archive + "/" + name); }

  // True once the files hold the given numbers of pulses, in name order.
  bool files_hold(const std::vector<size_t> &counts) {
    std::vector<std::string> files = archive_files();
    if (files.size() != counts.size()) return false;
    for (size_t i = 0; i < files.size(); ++i)
      if (pulses_in(files[i]) != counts[i]) return false;
    return true;
  }

  bool file_sizes_settled(size_t files) {
    TsVaultInventoryHeader inv = inventory();
    if (inv.nEntries != static_cast<int>(files)) return false;
    for (int p = 1; p <= inv.nEntries; ++p) {
      TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&vault, p);
      struct stat st;
      std::string path = archive + "/" + e->sName;
      if (stat(path.c_str(), &st) != 0 || static_cast<uint32_t>(st.st_size) != e->iSize) return false;
    }
    return true;
  }
};

TEST_F(ExecRecord, FilesHoldTheStreamsPulsesAndANewInfoStartsANewFile) {
  attach_gui();
  init_archive("Record test");
  attach_writer();
  zel8PulseInfo a = casttest::known_info(1);
  strcpy(a.sSiteName, "Site 1.a/b");
  a.iPolarization = 0;
  zel8PulseInfo b = a;
  strcpy(b.taskID.sTaskName, "RHI_B");
  b.taskID.iSweep = 9;
  iTsPutPulseInfo(writer, &a);
  a = *pTsNewestPulseInfo(writer);   // as the stream stamped it

  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(wait_state(TSV_RECORD)) << messages();
  // The recorder has taken its starting point before it shows the state.
  ASSERT_TRUE(wait_for([&] { return std::string(status().sMessage) == "NO DATA!"; }, taltest::kEventBoundMs));

  std::vector<Stored> runA, runB;
  put_run(&runA, 100, 150, 1700000000, 2, 40);
  iTsPutPulseInfo(writer, &b);
  b = *pTsNewestPulseInfo(writer);
  put_run(&runB, 1000, 120, 1700000100, 1, 40);
  // The recorder may still be writing when the inventory and the files agree
  // for a moment: wait for every pulse, then for the sizes.
  ASSERT_TRUE(wait_for([&] { return files_hold({runA.size(), runB.size()}); }, taltest::kEventBoundMs)) << messages();
  ASSERT_TRUE(wait_for([&] { return file_sizes_settled(2); }, taltest::kEventBoundMs)) << messages();
  TsVaultLibRequestAction(&vault, TSV_STOP);
  ASSERT_TRUE(wait_idle()) << messages();

  std::vector<std::string> files = archive_files();
  ASSERT_EQ(files.size(), 2u);
  // Names sort by their date and time fields: the first recording first.
  check_file(files[0], a, runA, true);
  check_file(files[1], b, runB, false);
  EXPECT_EQ(files[0].substr(0, 8), "Site1ab.");
  EXPECT_NE(files[0].find(".PPI_TEST.5.H2."), std::string::npos) << files[0];
  EXPECT_NE(files[1].find(".RHI_B.9.H."), std::string::npos) << files[1];
  // Sizes in the inventory are the files' sizes; nothing is being recorded.
  TsVaultInventoryHeader inv = inventory();
  int64_t total = 0;
  for (int p = 1; p <= inv.nEntries; ++p) {
    TsVaultInventoryEntry *e = TsVaultLibInventoryEntry(&vault, p);
    EXPECT_EQ(e->iFlags & TSV_CURRENT, 0);
    total += e->iSize;
  }
  EXPECT_EQ(static_cast<int64_t>(inv.iKBytes) * 1024 + inv.iRemBytes, total);
  EXPECT_EQ(inv.sSites[0], std::string("Site1ab"));
  EXPECT_EQ(inv.sTasks[0], std::string("PPI_TEST"));
  EXPECT_EQ(inv.sTasks[1], std::string("RHI_B"));
}

TEST_F(ExecRecord, FiveSecondsWithoutPulsesCloseTheFile) {
  attach_gui();
  init_archive("No data test");
  attach_writer();
  zel8PulseInfo a = casttest::known_info(3);
  iTsPutPulseInfo(writer, &a);
  TsVaultLibRequestAction(&vault, TSV_RECORD);
  ASSERT_TRUE(wait_state(TSV_RECORD)) << messages();
  std::vector<Stored> run;
  put_run(&run, 1, 30, 1700001000, 1, 20);
  ASSERT_TRUE(wait_for([&] { return std::string(status().sMessage) != "NO DATA!"; }, taltest::kEventBoundMs));
  ASSERT_TRUE(wait_for([&] { return file_sizes_settled(1); }, taltest::kEventBoundMs));
  EXPECT_NE(TsVaultLibInventoryEntry(&vault, 1)->iFlags & TSV_CURRENT, 0);
  // No pulse for more than 5 s: the file is closed and the message is back.
  ASSERT_TRUE(wait_for([&] { return std::string(status().sMessage) == "NO DATA!"; }, taltest::kEventBoundMs)) << status().sMessage << " " << status().iState << messages();
  EXPECT_EQ(TsVaultLibInventoryEntry(&vault, 1)->iFlags & TSV_CURRENT, 0);
  EXPECT_EQ(status().iState, static_cast<uint32_t>(TSV_RECORD));
  // The next pulse starts a new file.
  std::vector<Stored> more;
  put_run(&more, 500, 12, 1700002000, 1, 20);
  ASSERT_TRUE(wait_for([&] { return file_sizes_settled(2); }, taltest::kEventBoundMs)) << messages();
  TsVaultLibRequestAction(&vault, TSV_STOP);
  ASSERT_TRUE(wait_idle());
}

} // namespace
