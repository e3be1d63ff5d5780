// ped_rcv with its packet log at the file size limit: the daemon goes on
// receiving, says once on its error stream that the log loses lines, and
// once the file can grow again the log says how many were lost, on a line
// of its own, before the next line.
#include <sys/resource.h>
#include <sys/wait.h>

#include <regex>
#include <sstream>

#include "ped_tree.h"
#include "pedpkt.h"

using pedtest::PedTree;
using pedtest::waitFor;

namespace {

// An RCV02 angle packet; SA bit 6 reports low airflow.  The angles stay
// put: angles that step from packet to packet are an angle jump (or its end)
// to the daemon or not, after how far apart the packets came, and each such
// report is a line of the log as well, which would make the count of lines
// lost depend on the machine's load.
std::vector<uint8_t> anglePacket(uint16_t az, bool airflow) {
  std::vector<uint8_t> p(16, 0);
  p[0] = 0x80;
  pedPutAngle14(&p[1], az);
  pedPutAngle14(&p[3], 0x1000);
  pedPutCount14(&p[5], 0);
  pedPutCount14(&p[7], 0);
  p[9] = airflow ? 0x40 : 0x00;
  pedPutTag14(&p[13], 0);
  p[15] = 0xFF;
  return p;
}

std::string slurp(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return s;
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  fclose(f);
  return s;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

class PedRcvLog : public PedTree {
protected:
  // Sends packet k and waits until the daemon has taken it (the status bit
  // it carries is decoded after the packet's log line was written), or
  // until the daemon is gone.
  void sendAndWait(int k) {
    const bool airflow = k % 2 == 1;
    send(0, anglePacket(0x2000, airflow));
    ant_status_shm *seg = pAntStatus();
    ASSERT_TRUE(waitFor([&] {
      return ((seg->iStatusBits & ANT_ST_LOW_AIRFLOW) != 0) == airflow || !running(daemon);
    }));
    ASSERT_TRUE(running(daemon)) << "packet " << k << ": the daemon ended";
  }
  pid_t daemon = -1;
};

TEST_F(PedRcvLog, ALogAtItsSizeLimitIsSaidOnceAndItsLossCounted) {
  // Interface "none" with the line's device: the library starts no daemon,
  // this test starts ped_rcv itself and limits the size of its files.
  ASSERT_EQ(start([](ant_manual_setup &s) {
              s.iInterfaceType = ANT_IF_NONE;
              s.iPacketLogging = 1;
            }),
            TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  ASSERT_EQ(seg->Channel[0].iRcvPid, 0);
  const std::string errPath = tree.root + "/ped_rcv.stderr";
  const std::string logPath = tree.log + "ped_rcv0.log";
  const std::string program = std::string(taltest::build_bin_dir()) + "ped_rcv";
  daemon = fork_child([&] {
    int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
    execl(program.c_str(), program.c_str(), "PED_RCV", static_cast<char *>(nullptr));
    return 127;
  });
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iRcvReady == 1 || !running(daemon); })) << slurp(errPath);
  ASSERT_EQ(seg->Channel[0].iRcvPid, daemon);

  // Lines that the log takes (enough that the notice fits the limit too).
  const int before = 8, lost = 12;
  for (int k = 0; k < before; k++) ASSERT_NO_FATAL_FAILURE(sendAndWait(k));
  const size_t size = slurp(logPath).size();
  ASSERT_GT(size, 300u) << slurp(logPath);

  // The file may grow by 10 bytes more: the next line is cut, the others refused.
  rlimit lim{};
  ASSERT_EQ(prlimit(daemon, RLIMIT_FSIZE, nullptr, &lim), 0) << strerror(errno);
  const rlim_t hard = lim.rlim_max;
  lim.rlim_cur = size + 10;
  ASSERT_EQ(prlimit(daemon, RLIMIT_FSIZE, &lim, nullptr), 0) << strerror(errno);
  for (int k = before; k < before + lost; k++) ASSERT_NO_FATAL_FAILURE(sendAndWait(k));
  const std::string notice =
      "PED_RCV0: cannot write to its log ped_rcv0.log (File too large): log lines are lost until it can\n";
  EXPECT_EQ(count(slurp(errPath), notice), 1u) << slurp(errPath);
  EXPECT_EQ(slurp(logPath).size(), size + 10);

  // Room again: the count of the lines lost, then the next line.
  lim.rlim_cur = hard;
  ASSERT_EQ(prlimit(daemon, RLIMIT_FSIZE, &lim, nullptr), 0) << strerror(errno);
  ASSERT_NO_FATAL_FAILURE(sendAndWait(before + lost));
  const std::string text = slurp(logPath);
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::regex angleLine(R"(\d\d-[A-Za-z]{3} \d\d:\d\d:\d\d\.\d{3} BTime:[ 0-9]{10}, A:[ 0-9.-]{6}, E:[ 0-9.-]{5})");
  const std::string lostLine = "PED_RCV0: " + std::to_string(lost) + " log lines lost (File too large)";
  ASSERT_GE(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0].rfind("Log Started at ", 0), 0u) << text;
  int angles = 0, counts = 0;
  for (size_t i = 1; i < lines.size(); i++) {
    if (std::regex_match(lines[i], angleLine)) {
      angles++;
    } else if (lines[i] == lostLine) {
      counts++;
      // Before it the part of the line the limit cut, ended; after it the next line.
      EXPECT_EQ(lines[i - 1].size(), 10u) << lines[i - 1];
      EXPECT_EQ(text.substr(size, 10), lines[i - 1]);
      ASSERT_EQ(i + 2, lines.size()) << text;
      EXPECT_TRUE(std::regex_match(lines[i + 1], angleLine)) << lines[i + 1];
    } else {
      EXPECT_EQ(i + 1 < lines.size() ? lines[i + 1] : "", lostLine) << "a line neither whole nor cut: " << lines[i];
    }
  }
  EXPECT_EQ(counts, 1) << text;
  EXPECT_EQ(angles, before + 1) << text;
  EXPECT_EQ(count(slurp(errPath), "cannot write to its log"), 1u) << slurp(errPath);
}

} // namespace
