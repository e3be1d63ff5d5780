// Serial lines on pseudo-terminals and FIFO pairs: line settings, locking,
// the interrupt character, stream pairs, and descriptor polling.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "taltest/bounds.h"
#include "tal/fdpoll.h"
#include "tal/serial.h"
#include "taltest/tree.h"

namespace {

// Checks the terminal line functions from both ends: the fixture makes a pseudo-terminal pair,
// iTtyOpen opens the slave side by name, and a test plays the far end through master_ or reads the
// line's settings through slave_. Cases that need another process or a session of their own run in
// a forked child, whose exit number tells which step failed. FIFO tests make their pipes in the
// test tree and talk between two handles of one process. For failures, openFds is compared before
// and after the call, and argText fetches the text recorded with the status.
int openFds() {
  int n = 0;
  // The directory stream's own descriptor is listed as well, so the result is one too high in
  // every call. Callers only compare two results, where this cancels out.
  DIR *d = opendir("/proc/self/fd");
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

tty_device device(const std::string &name, int baud = 9600, int parity = 0) {
  // Zeroing leaves all flags off (lock, keep settings, one way, interrupt character), so a test
  // sets just the ones it is about.
  tty_device d{};
  snprintf(d.sName, sizeof d.sName, "%s", name.c_str());
  d.iBaud = baud;
  d.iParity = static_cast<uint8_t>(parity);
  return d;
}

std::string argText(tal_status st) {
  tal_status_record r{};
  // Bits 11 to 15 of a status hold a record number counted from 1, and 0 means no record. A field
  // of 3, for example, reads record 2.
  int k = (st >> 11) & 0x1F;
  if (k == 0 || !tal_status_record_get(k - 1, &r)) return "";
  return r.text;
}

class Serial : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    // slave_ stays open for the whole test, so the line does not hang up when a handle closes, and
    // its settings can be read before, during and after an open.
    ASSERT_EQ(openpty(&master_, &slave_, name_, nullptr, nullptr), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
    TreeTest::TearDown();
  }
  // The wait is bounded, so a hanging child fails the test instead of stalling it. ASSERT_TRUE
  // leaves only this helper; the calling test carries on after it.
  void expectChildOk(pid_t pid) {
    int status = -1;
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  int master_ = -1, slave_ = -1;
  char name_[128] = {};
};

// A speed between two table rates goes down to the lower one: 1800 and 2399 give B1200, 19199
// gives B9600. Below 300 the result is B300, except that 0 gives B0, and 200000 stops at B115200.
// Parity 1 is odd and 2 even; 3 is expected to act like 0.
TEST_F(Serial, LineSettingsForSpeedsAndParities) {
  termios before;
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  struct Case {
    int baud;
    speed_t rate;
    int parity;
    tcflag_t parityBits;
  } cases[] = {
      {9600, B9600, 0, 0},          {1800, B1200, 1, PARENB | PARODD}, {110, B300, 2, PARENB},
      {200000, B115200, 3, 0},      {0, B0, 0, 0},                     {1, B300, 0, 0},
      {599, B300, 0, 0},            {600, B600, 0, 0},                 {2399, B1200, 0, 0},
      {2400, B2400, 0, 0},          {4800, B4800, 0, 0},               {19199, B9600, 0, 0},
      {19200, B19200, 0, 0},        {38400, B38400, 0, 0},             {57600, B57600, 0, 0},
      {115199, B57600, 0, 0},       {115200, B115200, 0, 0},
  };
  for (const Case &c : cases) {
    tty_handle h;
    tty_device d = device(name_, c.baud, c.parity);
    ASSERT_EQ(iTtyOpen(&h, &d), TAL_SUCCESS) << c.baud;
    EXPECT_EQ(h.lOpen, 1);
    EXPECT_EQ(h.lTty, 1);
    ASSERT_NE(h.pRead, nullptr);
    ASSERT_NE(h.pWrite, nullptr);
    termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.rate) << c.baud;
    EXPECT_EQ(cfgetispeed(&t), c.rate) << c.baud;
    // The pseudo-terminal driver clears PARENB on every setting (it forces
    // CS8 | CREAD), so only PARODD tells odd parity from the others here.
    EXPECT_EQ(t.c_cflag & (CSIZE | CREAD | CLOCAL | PARODD), CS8 | CREAD | CLOCAL | (c.parityBits & PARODD))
        << c.baud << " parity " << c.parity;
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    // VMIN 1 with VTIME 0 makes a read wait for at least one byte, without a time limit.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(iTtyClose(&h), TAL_SUCCESS);
    EXPECT_EQ(h.lOpen, 0);
    ASSERT_EQ(tcgetattr(slave_, &t), 0);   // the settings found at opening are back
    // before was read once ahead of the loop, so settings left over from an earlier round would
    // show up here too.
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(t.c_cflag, before.c_cflag);
    EXPECT_EQ(t.c_iflag, before.c_iflag);
  }
}

TEST_F(Serial, KeepSettingsLeavesTheLineAlone) {
  termios before, after;
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  // 300 baud differs from the speed a new pseudo-terminal starts with, and Linux keeps the speed
  // bits in c_cflag, so applying the device's values would show in the comparison. A switch to raw
  // mode would show in c_lflag.
  tty_device d = device(name_, 300, 2);
  d.lKeepSettings = 1;
  tty_handle h;
  ASSERT_EQ(iTtyOpen(&h, &d), TAL_SUCCESS);
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(iTtyClose(&h), TAL_SUCCESS);
}

TEST_F(Serial, SecondOpenerOfALockedLine) {
  tty_device d = device(name_);
  d.lLock = 1;
  tty_handle h;
  ASSERT_EQ(iTtyOpen(&h, &d), TAL_SUCCESS);
  // The child returns 0 when it is refused in the right way, 10 when it opened and closed the
  // line, 11 when only the close failed, and 2 to 4 when a detail of the refusal is wrong.
  auto tryOpen = [&](bool lock) {
    return fork_child([=, this] {
      tty_device d2 = device(name_);
      d2.lLock = lock ? 1 : 0;
      tty_handle h2;
      // Descriptors inherited from the parent are in both counts, so only one left behind by the
      // refused open makes a difference.
      int fds = openFds();
      tal_status st = iTtyOpen(&h2, &d2);
      if (tal_ok(st)) return iTtyClose(&h2) == TAL_SUCCESS ? 10 : 11;
      if (tal_status_code(st) != TAL_TTY_LOCKED) return 2;
      if (argText(st) != name_) return 3;
      if (h2.lOpen || openFds() != fds) return 4;   // nothing left open
      return 0;
    });
  };
  int status = -1;
  pid_t child = tryOpen(true);
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  child = tryOpen(false);   // without the lock flag the line opens
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status;
  EXPECT_EQ(iTtyClose(&h), TAL_SUCCESS);
  child = tryOpen(true);    // the lock went with the close
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status;
}

TEST_F(Serial, BytesPassRawBothWays) {
  tty_device d = device(name_, 19200);
  tty_handle h;
  ASSERT_EQ(iTtyOpen(&h, &d), TAL_SUCCESS);
  // Nine bytes are sent, since sizeof also counts the closing zero. The line feed would gain a
  // carriage return if output processing were still on.
  const char out[] = "line\r\n\x03\x7f\xff";
  fwrite(out, 1, sizeof out - 1, h.pWrite);
  // No fflush follows the fwrite, so this call has to get bytes still held in the stream out to
  // the line before the master is polled.
  TtyDrain(&h);
  char got[16] = {};
  ASSERT_TRUE(lReadReadyFD(master_, 5000));
  // The master may hand over the bytes in pieces, so reads are appended until all nine are there
  // or nothing comes for five seconds.
  size_t n = 0;
  while (n < sizeof out - 1 && lReadReadyFD(master_, 5000)) n += static_cast<size_t>(read(master_, got + n, sizeof got - n));
  EXPECT_EQ(std::string(got, n), std::string(out, sizeof out - 1));

  // Without an interrupt character, 3 is an ordinary byte.
  ASSERT_EQ(write(master_, "a\x03z", 3), 3);
  EXPECT_EQ(fgetc(h.pRead), 'a');
  EXPECT_EQ(fgetc(h.pRead), 3);
  EXPECT_EQ(fgetc(h.pRead), 'z');

  ASSERT_EQ(write(master_, "pending input", 13), 13);
  // Wait until the input has arrived; a flush made too early would miss it, and the bytes would
  // then turn up in the check below.
  ASSERT_TRUE(lReadReadyFD(fileno(h.pRead), taltest::kEventBoundMs));
  TtyFlushInput(&h);
  EXPECT_FALSE(lReadReadyFD(fileno(h.pRead), 0));
  EXPECT_EQ(iTtyClose(&h), TAL_SUCCESS);
}

// A signal handler may safely write this type, and volatile makes the waiting loop read it afresh.
// The child sets its own copy, so the parent's stays 0.
volatile sig_atomic_t g_interrupted = 0;
void onInterrupt(int) { g_interrupted = 1; }

TEST_F(Serial, InterruptCharacterRaisesSigint) {
  // Through this pipe the child reports that its handler and line settings are in place. If the
  // character were sent earlier, the signal could be lost or end the child.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork_child([&] {
    // The line becomes this session's controlling terminal, so SIGINT comes here.
    setsid();
    signal(SIGINT, onInterrupt);
    tty_device d = device(name_);
    d.cInterrupt = 3;
    tty_handle h;
    if (iTtyOpen(&h, &d) != TAL_SUCCESS) return 2;
    // Only a session leader without a controlling terminal can take one, which is why setsid comes
    // first. The driver then sends SIGINT to this session's foreground group.
    if (ioctl(h.iFd, TIOCSCTTY, 0) != 0) return 3;
    termios t;
    tcgetattr(h.iFd, &t);
    if (!(t.c_lflag & ISIG) || t.c_cc[VINTR] != 3) return 4;
    if (write(ready[1], "r", 1) != 1) return 5;
    // 12000 rounds of 10 ms make about two minutes at most. A signal also cuts the current usleep
    // short.
    for (int i = 0; i < 12000 && !g_interrupted; ++i) usleep(10000);   // bounded wait for the signal
    return g_interrupted ? 0 : 6;
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(write(master_, "\x03", 1), 1);
  expectChildOk(child);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(Serial, ControllingTerminalIsNeverLocked) {
  pid_t child = fork_child([&] {
    setsid();
    int fd = open(name_, O_RDWR);   // a session leader's first terminal becomes its /dev/tty
    if (fd < 0) return 2;
    tty_device d = device("/dev/tty");
    d.lLock = 1;
    tty_handle h;
    if (iTtyOpen(&h, &d) != TAL_SUCCESS) return 3;
    // The lock request is dropped, not refused: the open succeeds and the flag in the handle's
    // device reads 0.
    if (h.device.lLock != 0) return 4;
    return iTtyClose(&h) == TAL_SUCCESS ? 0 : 6;
  });
  expectChildOk(child);
}

// An empty name counts as success with a closed handle. Close, drain and input flush must then
// cope with null streams.
TEST_F(Serial, EmptyNameOpensNothing) {
  tty_device d = device("");
  tty_handle h;
  EXPECT_EQ(iTtyOpen(&h, &d), TAL_SUCCESS);
  EXPECT_EQ(h.lOpen, 0);
  EXPECT_EQ(h.pRead, nullptr);
  EXPECT_EQ(iTtyClose(&h), TAL_SUCCESS);
  TtyDrain(&h);
  TtyFlushInput(&h);
}

// Opening -x writes to the pipe that -y reads, and the other way round. An ordinary one-way FIFO
// open blocks until the other end exists; here one thread opens both, so the first iTtyOpen must
// return without its partner.
TEST_F(Serial, FifoPairsOpenCrosswise) {
  std::string base = tree.root + "/link";
  ASSERT_EQ(mkfifo((base + "-x").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((base + "-y").c_str(), 0600), 0);
  tty_device dx = device(base + "-x"), dy = device(base + "-y");
  dx.lLock = 1;
  tty_handle hx, hy;
  ASSERT_EQ(iTtyOpen(&hx, &dx), TAL_SUCCESS);
  ASSERT_EQ(iTtyOpen(&hy, &dy), TAL_SUCCESS);
  EXPECT_EQ(hx.lTty, 0);
  EXPECT_EQ(hx.device.lLock, 0);

  fputs("from x\n", hx.pWrite);
  // Writer and reader are the same thread, so text still sitting in the stream's buffer would
  // leave the fgets below waiting forever.
  fflush(hx.pWrite);
  char line[32];
  ASSERT_NE(fgets(line, sizeof line, hy.pRead), nullptr);
  EXPECT_STREQ(line, "from x\n");
  fputs("from y\n", hy.pWrite);
  fflush(hy.pWrite);
  ASSERT_NE(fgets(line, sizeof line, hx.pRead), nullptr);
  EXPECT_STREQ(line, "from y\n");
  EXPECT_EQ(iTtyClose(&hx), TAL_SUCCESS);
  EXPECT_EQ(iTtyClose(&hy), TAL_SUCCESS);

}

TEST_F(Serial, OneWayFlagsOnDevicesAndFifoPairs) {
  std::string base = tree.root + "/oneway";
  ASSERT_EQ(mkfifo((base + "-x").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((base + "-y").c_str(), 0600), 0);
  struct Case {
    uint8_t readOnly, writeOnly;
    bool read, write;
  } cases[] = {
      {0, 0, true, true}, {0, 1, false, true}, {1, 0, true, false},
      {1, 1, false, true},   // write only wins
  };
  // The same flag table runs against a terminal and a FIFO pair, since both must report a closed
  // direction as a null stream.
  for (const std::string &name : {std::string(name_), base + "-x"}) {
    for (const Case &c : cases) {
      tty_device d = device(name);
      d.lReadOnly = c.readOnly;
      d.lWriteOnly = c.writeOnly;
      tty_handle h;
      ASSERT_EQ(iTtyOpen(&h, &d), TAL_SUCCESS) << name;
      EXPECT_EQ(h.pRead != nullptr, c.read) << name << " " << int(c.readOnly) << int(c.writeOnly);
      EXPECT_EQ(h.pWrite != nullptr, c.write) << name << " " << int(c.readOnly) << int(c.writeOnly);
      EXPECT_EQ(iTtyClose(&h), TAL_SUCCESS);
    }
  }
}

// A one-way device is opened one way only, never as the controlling
// terminal, and a missing path is not created.
TEST_F(Serial, OneWayDeviceAccessModes) {
  struct Case {
    uint8_t readOnly, writeOnly;
    int mode;
  } cases[] = {{0, 1, O_WRONLY}, {1, 0, O_RDONLY}, {0, 0, O_RDWR}};
  for (const Case &c : cases) {
    tty_device d = device(name_);
    d.lReadOnly = c.readOnly;
    d.lWriteOnly = c.writeOnly;
    tty_handle h;
    ASSERT_EQ(iTtyOpen(&h, &d), TAL_SUCCESS);
    FILE *f = h.pWrite ? h.pWrite : h.pRead;
    ASSERT_NE(f, nullptr);
    const int flags = fcntl(fileno(f), F_GETFL);
    // The two-way row only has to open, give a stream and close; its access mode is not compared.
    if (c.mode != O_RDWR) {
      EXPECT_EQ(flags & O_ACCMODE, c.mode) << int(c.readOnly) << int(c.writeOnly);
    }
    EXPECT_EQ(iTtyClose(&h), TAL_SUCCESS);
  }
  // Opened in a child without a controlling terminal: the line does not become one.
  pid_t pid = fork_child([&]() {
    // As a session leader without a terminal, the child would acquire the line on an open that
    // lacks O_NOCTTY.
    if (setsid() < 0) return 1;
    tty_device d = device(name_);
    d.lWriteOnly = 1;
    tty_handle h;
    if (iTtyOpen(&h, &d) != TAL_SUCCESS) return 2;
    // /dev/tty cannot be opened by a process without a controlling terminal, so a failure here is
    // the wanted result.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    iTtyClose(&h);
    return fd < 0 ? 0 : 3;
  });
  expectChildOk(pid);
  const std::string missing = tree.root + "/no-such-line";
  tty_device d = device(missing);
  d.lWriteOnly = 1;
  tty_handle h;
  EXPECT_NE(iTtyOpen(&h, &d), TAL_SUCCESS);
  struct stat st;
  EXPECT_NE(stat(missing.c_str(), &st), 0);
}

TEST_F(Serial, FailuresLeaveNothingOpen) {
  // The names below are relative, and "-x" must be exactly two characters long, so the tree has to
  // be the working directory.
  ASSERT_EQ(chdir(tree.root.c_str()), 0);
  { FILE *f = fopen("plain-x", "w"); fclose(f); }
  { FILE *f = fopen("-x", "w"); fclose(f); }
  ASSERT_EQ(mkfifo("half-x", 0600), 0);
  struct Case {
    const char *name;
    tal_status code;
    const char *text;
  } cases[] = {
      {"plain-x", TAL_TTY_NOT_FIFO, "plain-x"},   // a FIFO name that is a regular file
      {"-x", TAL_TTY_NOT_TTY, "-x"},              // two characters: a terminal device name
      {"half-x", 0x6B0065, "half-y"},             // the partner is missing (ENOENT)
      {"missing", 0x6B0065, "missing"},
      {"/dev/null", TAL_TTY_NOT_TTY, "/dev/null"},
  };
  for (const Case &c : cases) {
    int fds = openFds();
    tty_device d = device(c.name);
    tty_handle h;
    tal_status st = iTtyOpen(&h, &d);
    EXPECT_EQ(tal_status_code(st), c.code) << c.name;
    // The text names the path that failed, which need not be the one asked for: opening half-x
    // reports half-y.
    EXPECT_EQ(argText(st), c.text) << c.name;
    EXPECT_EQ(h.lOpen, 0);
    EXPECT_EQ(openFds(), fds) << c.name;
  }
  tty_device d = device("plain-x");
  tty_handle h;
  char text[TAL_STATUS_TEXT_SIZE];
  EXPECT_STREQ(tal_status_text(iTtyOpen(&h, &d), 0, nullptr, text), "Not a named FIFO <plain-x>");
}

TEST(FdPoll, ReadAndWriteReadiness) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_FALSE(lReadReadyFD(p[0], 0));
  EXPECT_TRUE(lWriteReadyFD(p[1], 0));
  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_TRUE(lReadReadyFD(p[0], 0));
  // The timeout of -1 is tried only while the unread byte is waiting, so the call has no reason to
  // block.
  EXPECT_TRUE(lReadReadyFD(p[0], -1));
  EXPECT_FALSE(lReadReadyFD(-1, 0));
  close(p[0]);
  close(p[1]);
}

} // namespace
