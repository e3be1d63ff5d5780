// zel8tty's pictures are titled with the plot that the processor's TTY text
// named before the plot words.  The two streams are read by two threads: the
// test, in the processor's place, puts a long text ahead of the plot's
// banner, so that the words of a whole picture are there long before the
// TTY reader reaches the banner.  And a session that switches the plot words
// on draws from the frame that the switch brings, not from what an earlier
// session left in the FIFO.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "vez/vezio.h"
#include "zel8tty_nodes.h"

namespace {

class Zel8ttyTitles : public ProcessorNodes {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    // Room for all the text and one picture's words (about 6 KB).
    openNodes("fifo size=16384 tty=131072 timeout=500\n");
  }
  void say(const std::string &text) {
    ASSERT_EQ(vez_write(byteNode, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // One picture: a frame, traces 0..5 of 500 points, the mask.
  void sendPicture() {
    std::vector<uint16_t> w = {0x8001};
    for (int t = 0; t < 6; t++) {
      w.push_back(static_cast<uint16_t>(0xA000 + t));
      for (int k = 0; k < 500; k++) w.push_back(static_cast<uint16_t>(0xB000 + (t * 600 + k)));
    }
    for (uint16_t m : {0x9095, 0x9105, 0x9200, 0x9300}) w.push_back(m);
    const char *p = reinterpret_cast<const char *>(w.data());
    size_t left = 2 * w.size();
    while (left > 0) {
      const ssize_t k = vez_write(proc, p, left);
      ASSERT_GT(k, 0);
      p += k;
      left -= static_cast<size_t>(k);
    }
  }
  std::string file(const std::string &name) {
    std::ifstream f(tree.root + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// Text ahead of the banner: earlier menu output, 100 KB of it.
std::string earlierText() {
  std::string s;
  while (s.size() < 100000) s += "  Ps - Burst Spectra and AFC              Pr - Receiver Waveforms\r\n";
  return s;
}

TEST_F(Zel8ttyTitles, APictureWaitsForTheTextThatNamesItsPlot) {
  struct Case {
    const char *banner;        // sent after the earlier text, before the words
    std::vector<std::string> steps;
    const char *title;         // of picture 1
    const char *setup;         // its setup text
    bool lNote;                // the session says no name came
  } cases[] = {
      {"ZEL8> P+\r\nPlotting Test Pattern...", {"-wf", "1", "-w", "Plotting Test Pattern..."},
       "<title>ZEL8 virtual oscilloscope, P+ - Visual Test Pattern, picture 1</title>",
       ">Plotting Test Pattern...</text>", false},
      // Nothing names the plot: the picture waits half the time-out (1 s),
      // then is written untitled; the session ends in order.
      {"ZEL8> ", {"-wf", "1", "-q", "1500"}, "<title>ZEL8 virtual oscilloscope, plot not known, picture 1</title>",
       "class=\"setup\" x=\"70\" y=\"32\"></text>", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.banner);
    (void)!unlink((tree.root + "/picture-001.svg").c_str());
    say(earlierText());
    say(c.banner);
    sendPicture();
    if (HasFatalFailure()) return;
    std::vector<std::string> args = {"-timeout", std::to_string(c.lNote ? 2000 : taltest::kEventBoundMs), "-words",
                                     tree.root};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    const taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", args, 2 * taltest::kEventBoundMs);
    ASSERT_EQ(run.code(), 0) << run.err;
    const std::string svg = file("picture-001.svg");
    EXPECT_NE(svg.find(c.title), std::string::npos) << svg.substr(0, 600);
    EXPECT_NE(svg.find(c.setup), std::string::npos) << svg.substr(0, 600);
    EXPECT_EQ(run.err.find("no plot named on the terminal") != std::string::npos, c.lNote) << run.err;
    EXPECT_NE(run.err.find("1 frames, 6 traces, 1 masks, 0 ends, 1 pictures, 0 other words"), std::string::npos)
        << run.err;
    EXPECT_NE(file("plotwords.txt").find("mask 0x00000595\npicture picture-001.svg\n"), std::string::npos);
  }
}

// The whole text, banner and all, read before the plot decoder starts: here
// zel8tty's words file is a FIFO that the test opens only once zel8tty has
// echoed the banner, so that zel8tty cannot begin decoding before then.  The
// decoder still learns the plot's name from the text read before it began.
TEST_F(Zel8ttyTitles, TextReadBeforeTheDecoderStartsNamesThePlot) {
  const std::string fifo = tree.root + "/plotwords.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  say(earlierText());
  say("ZEL8> P+\r\nPlotting Test Pattern...");
  sendPicture();
  if (HasFatalFailure()) return;
  int out = -1;
  const pid_t pid = taltest::tool_start(&tree, "zel8tty",
                                        {"-timeout", std::to_string(taltest::kEventBoundMs), "-words", tree.root, "-wf",
                                         "1", "-w", "Plotting Test Pattern..."},
                                        &out, true);
  ASSERT_GT(pid, 0);
  std::string text, words;
  const bool banner = taltest::read_until(out, "Plotting Test Pattern...", taltest::kEventBoundMs, &text);
  // Opened for writing too, so that it never reads as ended: its words are
  // read until zel8tty's output ends.
  const int w = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(w, 0);
  ASSERT_TRUE(banner) << text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  bool ended = false;
  char buf[4096];
  while (!ended && std::chrono::steady_clock::now() < end) {
    pollfd p[2] = {{out, POLLIN, 0}, {w, POLLIN, 0}};
    if (poll(p, 2, 100) <= 0) continue;
    ssize_t n;
    if (p[1].revents & POLLIN)
      while ((n = read(w, buf, sizeof buf)) > 0) words.append(buf, static_cast<size_t>(n));
    if (p[0].revents & (POLLIN | POLLHUP)) {
      n = read(out, buf, sizeof buf);
      if (n > 0) text.append(buf, static_cast<size_t>(n));
      else ended = true;
    }
  }
  close(out);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status)) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  ssize_t n;
  while ((n = read(w, buf, sizeof buf)) > 0) words.append(buf, static_cast<size_t>(n));
  close(w);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string svg = file("picture-001.svg");
  EXPECT_NE(svg.find("<title>ZEL8 virtual oscilloscope, P+ - Visual Test Pattern, picture 1</title>"), std::string::npos)
      << svg.substr(0, 600);
  EXPECT_EQ(text.find("no plot named on the terminal"), std::string::npos);
  EXPECT_NE(words.find("mask 0x00000595\npicture picture-001.svg\n"), std::string::npos) << words.substr(0, 600);
}

// Plot words that were sent before this session switched them on: the tail
// of a trace whose header an earlier session read (or the processor gave up
// on while no one read), then a whole trace, a mask and an end.  The session
// skips them up to the frame that its switch brings, and draws the picture
// that follows as sent.
TEST_F(Zel8ttyTitles, WordsSentBeforeThePlotWordsWereSwitchedOnAreSkipped) {
  std::vector<uint16_t> left(374, 0xB2D5);
  left.push_back(0xA004);
  for (int k = 0; k < 500; k++) left.push_back(static_cast<uint16_t>(0xB000 + k));
  for (uint16_t w : {0x9055, 0x9155, 0x9220, 0x9300, 0x8000}) left.push_back(w);
  ASSERT_EQ(vez_write(proc, left.data(), 2 * left.size()), static_cast<ssize_t>(2 * left.size()));
  say("ZEL8> P+\r\nPlotting Test Pattern...");
  // The processor's side: the picture once the plot words are switched on
  // (TTYOP, sub-operation 1).
  bool switched = false;
  std::thread processor([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
    uint16_t w = 0;
    while (!switched && std::chrono::steady_clock::now() < end) {
      const ssize_t n = vez_read(proc, &w, 2);
      switched = n == 2 && w == (19 | 1 << 5);
    }
    if (switched) sendPicture();
  });
  const taltest::ToolRun run = taltest::tool_run(
      &tree, "zel8tty", {"-timeout", std::to_string(taltest::kEventBoundMs), "-plot", tree.root, "-wf", "1"},
      2 * taltest::kEventBoundMs);
  processor.join();
  ASSERT_TRUE(switched);
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_NE(run.err.find("1 frames, 6 traces, 1 masks, 0 ends, 1 pictures, 0 other words, "
                         "880 sent before they were switched on"),
            std::string::npos)
      << run.err;
  const std::string words = file("plotwords.txt");
  EXPECT_EQ(words.rfind("880 words sent before the plot words were switched on skipped\nstart\ntrace 0: 0 1 2 ", 0), 0u)
      << words.substr(0, 300);
  EXPECT_NE(words.find("mask 0x00000595\npicture picture-001.svg\n"), std::string::npos);
  EXPECT_EQ(words.find("trace 4: 0 1 2 "), std::string::npos) << "the trace left in the FIFO was decoded";
  EXPECT_NE(words.find("trace 4: 2400 2401 "), std::string::npos);
  const std::string svg = file("picture-001.svg");
  EXPECT_NE(svg.find("<title>ZEL8 virtual oscilloscope, P+ - Visual Test Pattern, picture 1</title>"), std::string::npos)
      << svg.substr(0, 600);
  EXPECT_TRUE(file("picture-002.svg").empty());
}

} // namespace
