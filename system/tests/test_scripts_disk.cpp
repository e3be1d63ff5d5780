// A tree on a disk too small for its simulated cards: scripts/radar make
// ends with status 1 saying that the disk has no space (the simulator names
// the file), takes back what it wrote, and the start refuses the tree; no
// program dies of a bus error, at the make or at the start (the cards'
// memories used to be sparse files that the processor's RAM test faulted
// on).  On a disk large enough the radar makes, starts, gives rays and
// stops as anywhere.
//
// The tree lies on a tmpfs of the case's size, mounted over the test's
// tree in a mount namespace that a child of the test holds (its keys/
// bound back in, so that the radar takes the keys claimed for the test);
// every command of the test runs in that namespace.  The mount is seen by
// no other process, and ends with the namespace's last process.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "radar_fixture.h"
#include "tree_programs.h"
#include "taltest/bounds.h"

namespace {

using systest::describe;
using systest::read_file;
using systest::Shell;
using systest::tree_processes;
using systest::wait_for;

// What no program may say: the shell's word for a program ended by SIGBUS,
// and the processor's own.
bool says_bus_error(const std::string &out) {
  return std::regex_search(out, std::regex("bus error", std::regex::icase));
}

class RadarOnDisk : public systest::MadeRadarTree {
protected:
  // The tree is made by each test, on its disk.
  void SetUp() override { TreeTest::SetUp(); }

  void TearDown() override {
    if (holder_ > 0) {
      // What the test started in the namespace, stopped from there.
      if (started_) {
        Shell stopped = run(radar("stop"), taltest::kStartBoundMs);
        EXPECT_EQ(stopped.code, 0) << stopped.out;
      }
      kill(holder_, SIGKILL);
      taltest::wait_child(holder_, taltest::kEventBoundMs, nullptr);
      holder_ = -1;
      // The mount ends with the last process of its namespace: one left
      // (a program of the radar the stop did not end) is ended here.
      std::vector<pid_t> left = inNamespace();
      EXPECT_TRUE(left.empty()) << "left in the tree's mount namespace: " << describe(left);
      for (pid_t pid : left) kill(pid, SIGKILL);
      EXPECT_TRUE(wait_for([&] { return inNamespace().empty(); }, taltest::kEventBoundMs))
          << "the tree's mount namespace does not end: " << describe(inNamespace());
      // Nor was the mount seen outside it.
      EXPECT_EQ(read_file("/proc/self/mountinfo").find(" " + tree.root), std::string::npos)
          << read_file("/proc/self/mountinfo");
    }
    TreeTest::TearDown();
  }

  // Mounts a tmpfs with those options over the test's tree in a mount
  // namespace of a child of the test, alone in it until it is killed, its
  // keys/ bound back in.  'y' done, 'n' no mount namespace on this machine,
  // 'm' the mount refused in it.
  char mountDisk(const std::string &options) {
    int ready[2];
    if (pipe(ready) != 0) return 'm';
    const std::string root = tree.root, keys = root + "/keys";
    const pid_t pid = taltest::tree_fork(&tree, [&] {
      close(ready[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      char ok = 'n';
      if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        // The keys taken hold of in the namespace (a mount of another
        // namespace is not bound), before the tmpfs hides them.
        const int fd = open(keys.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const std::string bound = "/proc/self/fd/" + std::to_string(fd);
        const bool mounted = fd >= 0 && mount("tmpfs", root.c_str(), "tmpfs", 0, options.c_str()) == 0 &&
                             mkdir(keys.c_str(), 0755) == 0 &&
                             mount(bound.c_str(), keys.c_str(), nullptr, MS_BIND, nullptr) == 0;
        ok = mounted ? 'y' : 'm';
      }
      if (write(ready[1], &ok, 1) != 1) return 1;
      for (;;) pause();
    });
    close(ready[1]);
    char ok = 'm';
    pollfd p{ready[0], POLLIN, 0};
    if (pid <= 0 || poll(&p, 1, taltest::kEventBoundMs) != 1 || read(ready[0], &ok, 1) != 1) ok = 'm';
    close(ready[0]);
    if (pid > 0) holder_ = pid;
    // Its namespace, once it has one apart from the test's own.
    std::error_code ec;
    const std::string own = std::filesystem::read_symlink("/proc/self/ns/mnt", ec).string();
    const std::string its = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", ec).string();
    if (pid > 0 && ok != 'n' && !ec && !its.empty() && its != own) ns_ = its;
    return ok;
  }

  // The processes of the holder's mount namespace.
  std::vector<pid_t> inNamespace() {
    std::vector<pid_t> found;
    if (ns_.empty()) return found;
    DIR *d = opendir("/proc");
    if (!d) return found;
    while (dirent *e = readdir(d)) {
      char *end = nullptr;
      const long pid = strtol(e->d_name, &end, 10);
      if (pid <= 1 || *end || !systest::alive(static_cast<pid_t>(pid))) continue;
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::string(e->d_name) + "/ns/mnt", ec).string() == ns_)
        found.push_back(static_cast<pid_t>(pid));
    }
    closedir(d);
    return found;
  }

  // A bash command line run in the holder's mount namespace.
  Shell run(const std::string &command, int timeoutMs) { return systest::shell(&tree, command, timeoutMs, enter()); }
  // Run in a child (the prepare step of shell()): joins the holder's mount namespace.
  std::function<void()> enter() {
    const pid_t holder = holder_;
    return [holder] {
      const int fd = open(("/proc/" + std::to_string(holder) + "/ns/mnt").c_str(), O_RDONLY);
      if (fd < 0 || setns(fd, CLONE_NEWNS) != 0) _exit(126);
      close(fd);
    };
  }

  Shell make() { return run(systest::radar_make_command(tree.root), taltest::kEventBoundMs); }
  Shell start() {
    started_ = true;
    return run(radar("start"), 2 * taltest::kStartBoundMs);
  }

  pid_t holder_ = -1;
  std::string ns_;        // the holder's mount namespace, as /proc names it ("" none apart)
  bool started_ = false;  // a start was run: the tree is stopped at the end
};

struct SmallDisk {
  const char *what;
  const char *options;
};

void PrintTo(const SmallDisk &c, std::ostream *os) { *os << c.what; }

class RadarOnSmallDisk : public RadarOnDisk, public ::testing::WithParamInterface<SmallDisk> {};

// Smaller than a card's state file (the simulator died of a bus error), and
// larger than all but the receiver's memories (the make ended with status 0
// and the processor's RAM test died of a bus error at the start).
const SmallDisk kSmallDisks[] = {
    {"64 KB", "size=64k"},
    {"1 MB", "size=1m"},
};

TEST_P(RadarOnSmallDisk, MakeSaysTheDiskIsFullAndStartRefusesTheTree) {
  const char disk = mountDisk(GetParam().options);
  if (disk == 'n') GTEST_SKIP() << "no mount namespace of its own for a process here (unshare refused)";
  ASSERT_EQ(disk, 'y') << "no tmpfs (" << GetParam().options << ") in the test's mount namespace";
  Shell made = make();
  EXPECT_EQ(made.code, 1) << made.out;
  EXPECT_TRUE(std::regex_search(made.out, std::regex("(^|\n)vezsim: [^\n]*/sim/[^\n]+: No space left on device\n")))
      << made.out;
  EXPECT_NE(made.out.find("scripts/radar make: the make of " + tree.root + " failed at the simulated cards"),
            std::string::npos)
      << made.out;
  EXPECT_FALSE(says_bus_error(made.out)) << made.out;
  Shell gone = run("test ! -e '" + tree.root + "/config' && test ! -e '" + tree.root + "/sim'",
                   taltest::kEventBoundMs);
  EXPECT_EQ(gone.code, 0) << "the make left config/ or sim/";

  Shell started = start();
  EXPECT_EQ(started.code, 1) << started.out;
  EXPECT_NE(started.out.find("scripts/radar start: " + tree.root + " is no tree of scripts/radar make (missing: "),
            std::string::npos)
      << started.out;
  EXPECT_FALSE(says_bus_error(started.out)) << started.out;
  EXPECT_TRUE(tree_processes(tree).empty()) << "running: " << describe(tree_processes(tree));
}

INSTANTIATE_TEST_SUITE_P(Disks, RadarOnSmallDisk, ::testing::ValuesIn(kSmallDisks));

// 32 MB hold the tree with its cards, logs and the first records.
TEST_F(RadarOnDisk, ADiskLargeEnoughMakesAStartingRadar) {
  const char disk = mountDisk("size=32m");
  if (disk == 'n') GTEST_SKIP() << "no mount namespace of its own for a process here (unshare refused)";
  ASSERT_EQ(disk, 'y') << "no tmpfs (size=32m) in the test's mount namespace";
  Shell made = make();
  ASSERT_EQ(made.code, 0) << made.out;
  Shell started = start();
  ASSERT_EQ(started.code, 0) << started.out;
  Shell said;
  EXPECT_EQ(rays(2, &said, enter()), 2) << said.out;
  EXPECT_EQ(said.code, 0) << said.out;
  Shell stopped = run(radar("stop"), taltest::kStartBoundMs);
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  started_ = stopped.code != 0;
  EXPECT_TRUE(wait_for([&] { return tree_processes(tree).empty(); }, taltest::kEventBoundMs))
      << "left running: " << describe(tree_processes(tree));
  Shell logs = run("cat '" + tree.root + "/log/zel8main.log' '" + tree.root + "/log/kor8main.log'",
                   taltest::kEventBoundMs);
  for (const Shell *s : {&made, &started, &said, &stopped, &logs}) EXPECT_FALSE(says_bus_error(s->out)) << s->out;

  // The stop removed the cards; the start makes them again, which a disk
  // filled up since cannot hold: the start says so and starts nothing.
  const std::string filler = tree.root + "/filler";
  Shell filled = run("dd if=/dev/zero of='" + filler + "' bs=64k 2>&1; test -s '" + filler + "'", taltest::kEventBoundMs);
  ASSERT_EQ(filled.code, 0) << filled.out;
  EXPECT_NE(filled.out.find("No space left on device"), std::string::npos) << filled.out;
  Shell again = start();
  EXPECT_EQ(again.code, 1) << again.out;
  EXPECT_TRUE(std::regex_search(again.out, std::regex("(^|\n)vezsim: [^\n]*/sim/[^\n]+: No space left on device\n")))
      << again.out;
  EXPECT_NE(again.out.find("do not fit on its disk"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("refused the tree's scenario"), std::string::npos) << again.out;
  EXPECT_FALSE(says_bus_error(again.out)) << again.out;
  EXPECT_TRUE(tree_processes(tree).empty()) << "running: " << describe(tree_processes(tree));
  Shell emptied = run("rm -f '" + filler + "'", taltest::kEventBoundMs);
  EXPECT_EQ(emptied.code, 0) << emptied.out;
}

} // namespace
