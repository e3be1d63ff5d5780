// The request client's refusals leave the archive as it was and say why: a
// Mount of a path that is no directory keeps the mounted archive (the
// engine's own Mount of such a path, as the window asks for it, says that
// nothing is mounted any more); a playback of files the engine cannot play
// ends with status 1 and the reason.
#include "archive_file.h"
#include "ctl_fixture.h"
#include "pulse_text.h"
#include "vault_fixture.h"

namespace {

using namespace vaulttest;

class CtlRefusals : public CtlTest {
protected:
  // The lines of `tsvaultctl status` that describe the mounted archive.
  std::string mounted_lines() {
    std::string out = ctl({"status"}).out, keep;
    for (const char *key : {"directory=", "flags=", "title=", "valid=", "incomplete=", "entries="}) {
      size_t at = out.find(std::string("\n") + key);
      if (at == std::string::npos) return "no " + std::string(key) + " in:\n" + out;
      keep += out.substr(at + 1, out.find('\n', at + 1) - at);
    }
    return keep;
  }
};

TEST_F(CtlRefusals, AMountThatCannotBeMadeKeepsTheMountedArchive) {
  std::ofstream(archive + "/" + TS_VAULT_TITLE_FILE) << "Kept\n";
  std::ofstream(archive + "/North.20240307.120000.250.PPI_A.3.H.150") << std::string(100, 'x');
  const std::string plain = tree.root + "/plain";
  std::ofstream(plain) << "not a directory";
  ASSERT_EQ(ctl({"attach"}).code(), 0);
  const std::string before = mounted_lines();
  ASSERT_EQ(before, "directory=" + archive + "\nflags=0x0 (none)\ntitle=Kept\nvalid=1\nincomplete=0\nentries=1\n");

  struct Case {
    std::string path, reason;
  } cases[] = {
      {tree.root + "/nonexistent/archive", "Directory does not exist!"},
      {plain, "Path is not a directory"},
  };
  for (const Case &c : cases) {
    taltest::ToolRun r = ctl({"mount", c.path});
    EXPECT_EQ(r.code(), 1) << c.path;
    EXPECT_EQ(r.err, "tsvaultctl: " + c.reason + " (" + c.path + ")\ntsvaultctl: still mounted: " + archive + "\n")
        << c.path;
    EXPECT_EQ(mounted_lines(), before) << c.path;
  }
}

TEST_F(CtlRefusals, TheEnginesMountOfAMissingPathSaysNothingIsMountedAnyMore) {
  // As the window's Directory menu asks for it: the engine keeps its rule
  // (the path becomes the current directory, marked missing) and says what
  // was given up.
  attach_gui();
  const std::string missing = tree.root + "/gone";
  TsVaultLibMountDirectory(&vault, missing.c_str());
  ASSERT_TRUE(wait_for([&] { return status().iAction == TSV_STOP && status().iState == TSV_STOP; },
                       taltest::kEventBoundMs));
  ASSERT_TRUE(wait_message("Directory does not exist!")) << messages();
  const std::string all = messages();
  const std::string said = "No archive mounted now (was " + archive + ")\nDirectory does not exist!\n";
  EXPECT_NE(all.find(said), std::string::npos) << all;
  // Mounting a missing path again gives up nothing more: no second word.
  const uint32_t seq = TsVaultLibLastMessageSeq(&vault);
  TsVaultLibMountDirectory(&vault, (missing + "2").c_str());
  ASSERT_TRUE(wait_for([&] { return TsVaultLibLastMessageSeq(&vault) != seq; }, taltest::kEventBoundMs));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(TsVaultLibLastMessageSeq(&vault), seq + 1) << messages();
}

// Files the engine cannot play: status 1 and the engine's reason, whether
// the playback ends with the round (repeat 0) or goes on (repeat 1).  The
// reason is told once: a repeated playback posts it again each round (here
// every 20 s), and the request fails at the first.
TEST_F(CtlRefusals, PlaybackOfAFileItCannotPlayFailsWithTheReason) {
  attach_gui();
  init_archive("Bad files");
  attach_writer();
  zel8PulseInfo info = casttest::known_info(6);
  zel8PulseHdr h = casttest::known_hdr(1);
  h.iNumVecs = 4;
  h.iMaxVecs = 4;
  h.iVIQPerBin = 1;
  char name[TS_FILE_NAME_BYTES];
  sTsFileName(&info, &h, name, sizeof name);
  const std::string path = archive + "/" + name;

  enum class Damage { HEADER, INFO };
  struct Case {
    Damage damage;
    const char *repeat;
    std::string reason;
  } cases[] = {
      {Damage::HEADER, "repeat=0", ("Bad Pulse Header in file " + path).substr(0, 79)},
      {Damage::HEADER, "repeat=1", ("Bad Pulse Header in file " + path).substr(0, 79)},
      {Damage::INFO, "repeat=0", ("Bad Pulse Info in file " + path).substr(0, 79)},
      {Damage::INFO, "repeat=1", ("Bad Pulse Info in file " + path).substr(0, 79)},
  };
  for (const Case &c : cases) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664);
    ASSERT_GE(fd, 0);
    if (c.damage == Damage::INFO) {
      const char junk[] = "this is no pulse information\n";
      ASSERT_EQ(write(fd, junk, sizeof junk - 1), static_cast<ssize_t>(sizeof junk - 1));
    } else {
      // The first pulse claims more samples than a pulse can hold.
      ASSERT_GT(AsciiFromPulseInfo(&info, fd), 0);
      zel8PulseHdr bad = h;
      bad.iNumVecs = 30000;
      ASSERT_GT(AsciiFromPulseHdr(&bad, fd), 0);
      std::vector<uint8_t> junk(4 * 30000, 0);
      ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    }
    close(fd);
    ASSERT_EQ(ctl({"mount", archive}).code(), 0);
    ASSERT_EQ(ctl({"tag", "play", "all"}).code(), 0);
    if (iTsSelectedWriter(writer) != TS_WRITER_ARCHIVE) {
      zel8tsSetWriterState(writer, false);
      iTsSelectWriter(writer, TS_WRITER_ARCHIVE);
      // Choosing the archive starts a playback by itself: let it end first.
      ASSERT_TRUE(wait_for([&] { return iTsActiveWriter(writer) == TS_WRITER_ARCHIVE; }, taltest::kEventBoundMs));
      ASSERT_EQ(ctl({"stop"}).code(), 0);
      ASSERT_TRUE(wait_idle()) << messages();
    }
    const uint32_t newest = iTsNewestSeq(writer);
    taltest::ToolRun r = ctl({"playback", c.repeat, "pause=10"});   // the longest pause there is
    EXPECT_EQ(r.code(), 1) << c.reason << " " << c.repeat << "\n" << r.err;
    const std::string line = "tsvaultctl: " + c.reason + "\n";
    const size_t at = r.err.find(line);
    EXPECT_NE(at, std::string::npos) << c.repeat << "\n" << r.err;
    EXPECT_TRUE(at == std::string::npos || r.err.find(line, at + 1) == std::string::npos)
        << "told once " << c.repeat << "\n" << r.err;
    EXPECT_EQ(iTsNewestSeq(writer), newest) << "nothing is played from a damaged file";
    ASSERT_EQ(ctl({"stop"}).code(), 0);
    ASSERT_TRUE(wait_idle()) << messages();
  }
}

} // namespace
