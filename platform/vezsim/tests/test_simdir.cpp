// Building simulations inside one process: receiver statements applied to
// every receiver card, and a simulation destroyed and built again (or built
// in another directory) mapped afresh instead of through a stale mapping.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "taltest/tree.h"
#include "vezsim/vezsim.h"

namespace {

class SimDir : public taltest::TreeTest {
protected:
  // Builds a simulation in the current VEZSIM_DIR from config text; 0 on success.
  int init(const std::string &config) {
    std::string conf = tree.root + "/vez.conf";
    FILE *f = fopen(conf.c_str(), "w");
    if (!f) return -1;
    fputs(config.c_str(), f);
    fclose(f);
    return vezsim_init(conf.c_str(), stderr);
  }
  std::string truth(const char *node) {
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    vezsim_truth(node, 500, out, stderr);
    fclose(out);
    std::string s(text, len);
    free(text);
    return s;
  }
  uint32_t serial(const char *path) {
    int fd = vezsim_open(path, O_RDWR);
    if (fd < 0) return 0;
    vezBoardInfo info{};
    int r = vezsim_ioctl(fd, RDAIOC_BOARDINFO, reinterpret_cast<uintptr_t>(&info));
    vezsim_close(fd);
    return r == 0 ? info.iSerial : 0;
  }
};

TEST_F(SimDir, ReceiverStatementsApplyToEveryReceiverCard) {
  ASSERT_EQ(init("card zel8rx 0 rev=3\ncard zel8rx 1 rev=2\n"
                 "scenario seed=7 lambda=0.1\nnoise power=-70 ch1=-72\n"
                 "rangemask start=60 spacing=60 bins=200 words=2\n"
                 "target range=10 extent=2 power=-30 velocity=7.5 width=2 zdr=1\n"
                 "clutter range=3 power=-20\ntxphase codes 0,45,90\nacq pulses=100 ring=64\n"),
            0);
  for (const char *node : {"zel8rx-0", "zel8rx-1"}) {
    std::string t = truth(node);
    // The bins from 10 to 12 km (clocks 4860 to 5760), at -30 dBFS, 40 dB above the noise; one clutter bin.
    int targets = 0, clutter = 0;
    for (size_t at = 0; (at = t.find(" -30.00 40.00 7.5000 2.0000 1.000", at)) != std::string::npos; at++) targets++;
    for (size_t at = 0; (at = t.find(" -20.00 50.00 0.0000 0.2500", at)) != std::string::npos; at++) clutter++;
    EXPECT_EQ(targets, 16) << node << "\n" << t;
    EXPECT_EQ(clutter, 1) << node;
    EXPECT_NE(t.find("noise -70.00 -72.00"), std::string::npos) << node;
  }
}

TEST_F(SimDir, ASimulationBuiltAgainIsMappedAfresh) {
  ASSERT_EQ(init("card zel8rx 0 serial=111\nfifo timeout=50\n"), 0);
  EXPECT_EQ(serial("/dev/vez/zel8rx-0"), 111u);
  // Words left in the old FIFO must not show in the new one.
  int user = vezsim_open("/dev/vez/zel-user", O_RDWR);
  ASSERT_GE(user, 0);
  const uint8_t words[4] = {1, 2, 3, 4};
  EXPECT_EQ(vezsim_write(user, words, 4), 4);
  vezsim_close(user);

  ASSERT_EQ(vezsim_destroy(stderr), 0);
  ASSERT_EQ(init("card zel8rx 0 serial=222\nfifo timeout=50\n"), 0);
  EXPECT_EQ(serial("/dev/vez/zel8rx-0"), 222u);
  int proc = vezsim_open("/dev/vez/zel-proc", O_RDWR);
  ASSERT_GE(proc, 0);
  uint8_t got[4];
  EXPECT_EQ(vezsim_read(proc, got, 4), 0);  // the time-out: nothing there
  vezsim_close(proc);

  // Another directory, same node name.
  const std::string other = tree.root + "/sim2";
  const std::string first = tree.sim;
  ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
  setenv("VEZSIM_DIR", other.c_str(), 1);
  const bool built = init("card zel8rx 0 serial=333\n") == 0;
  const uint32_t there = serial("/dev/vez/zel8rx-0");
  vezsim_destroy(stderr);
  setenv("VEZSIM_DIR", first.c_str(), 1);
  EXPECT_TRUE(built);
  EXPECT_EQ(there, 333u);
  EXPECT_EQ(serial("/dev/vez/zel8rx-0"), 222u);
}

}  // namespace
