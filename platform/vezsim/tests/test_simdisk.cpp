// A simulator directory on a disk too small for it: building the simulation
// says so (status 1, the file named with "No space left on device") and
// leaves no simulation, instead of dying of a bus error on a sparse card
// file or leaving cards whose memory faults at its first use.  On a disk
// large enough every file the simulation maps has its space taken, so that
// once the disk has filled up the card memories are still written whole,
// and a file made later (the ORDA panel's) says the full disk the same way.
//
// Each case runs in a child of the test, alone in a mount namespace of its
// own over a tmpfs of the case's size: the mount ends with the child.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/tree.h"
#include "vezsim/orda_panel_sim.h"
#include "vezsim/vezsim.h"

namespace {

// A receiver (two memories of 4 MB) and a KX-44.
const char kScenario[] = "card zel8rx 0 rev=3\ncard kx44 0\n";

struct DiskCase {
  const char *what;
  const char *options;  // of the tmpfs
  bool fits;
};

void PrintTo(const DiskCase &c, std::ostream *os) { *os << c.what; }

const DiskCase kCases[] = {
    {"64 KB", "size=64k", false},
    {"1 MB", "size=1m", false},
    {"32 MB", "size=32m", true},
};

constexpr int kNoNamespace = 77;  // the child's status where the machine refuses it the mount

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Files of a directory (not below) whose space is not all taken.
void sparse_files(const std::string &dir, std::string *out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    struct stat st;
    const std::string path = dir + e->d_name;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_blocks * 512 < st.st_size)
      *out += " " + path;
  }
  closedir(d);
}

// Writes every word of a card memory through its mapping, as the
// processor's RAM test does.
bool write_memory(const char *node, size_t bytes) {
  const int fd = vezsim_open(node, O_RDWR);
  if (fd < 0) return false;
  vezsimCard *card = nullptr;
  void *p = vezsim_map(fd, bytes, &card);
  if (p) {
    memset(p, 0x5A, bytes);
    vezsim_unmap(p, bytes);
  }
  vezsim_close(fd);
  return p != nullptr;
}

class SimDisk : public taltest::TreeTest, public ::testing::WithParamInterface<DiskCase> {
protected:
  // The child's work in its mount namespace: what it found, a line each,
  // in the report file; its messages in the err file (both outside the
  // tmpfs).
  int inNamespace(const DiskCase &c, const std::string &disk, const std::string &report, const std::string &errFile) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, c.options) != 0)
      return kNoNamespace;
    FILE *rep = fopen(report.c_str(), "w");
    FILE *err = fopen(errFile.c_str(), "w");
    if (!rep || !err) return 1;
    setvbuf(rep, nullptr, _IONBF, 0);
    setvbuf(err, nullptr, _IONBF, 0);
    const std::string sim = disk + "/sim/", conf = tree.root + "/vez.conf";
    setenv("VEZSIM_DIR", sim.c_str(), 1);
    fprintf(rep, "init %d\n", vezsim_init(conf.c_str(), err));
    struct stat st;
    fprintf(rep, "state %d\n", stat((sim + "vezsim.state").c_str(), &st) == 0 ? 1 : 0);
    std::string sparse;
    sparse_files(sim, &sparse);
    sparse_files(sim + "dev/", &sparse);
    fprintf(rep, "sparse%s\n", sparse.c_str());
    if (!c.fits) return 0;
    // The disk filled up by others.
    const std::string filler = disk + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    static char block[65536];
    while (fd >= 0 && write(fd, block, sizeof block) > 0) {
    }
    fprintf(rep, "full %d\n", errno == ENOSPC ? 1 : 0);
    if (fd >= 0) close(fd);
    fprintf(rep, "memory %d\n",
            write_memory("/dev/vez/zel8rx-0-1", 0x400000) && write_memory("/dev/vez/zel8rx-0-2", 0x400000) ? 1 : 0);
    fputs("orda on the full disk:\n", err);
    char clear[] = "clear";
    char *words[] = {clear};
    fprintf(rep, "orda %d\n", vezsim_orda(1, words, err));
    return 0;
  }
};

TEST_P(SimDisk, SaysADiskTooSmallAndMapsNoSparseFile) {
  const DiskCase &c = GetParam();
  const std::string disk = tree.root + "/disk", report = tree.root + "/report", errFile = tree.root + "/err";
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  {
    std::ofstream(tree.root + "/vez.conf") << kScenario;
  }
  const pid_t pid = fork_child([&] { return inNamespace(c, disk, report, errFile); });
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status)) << "the child did not end";
  const std::string found = read_file(report), said = read_file(errFile);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status) << " ("
                                    << strsignal(WTERMSIG(status)) << ")\nfound:\n"
                                    << found << "said:\n" << said;
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace with a tmpfs on this machine";
  ASSERT_EQ(WEXITSTATUS(status), 0) << found << said;

  const std::string sim = disk + "/sim/";
  if (!c.fits) {
    EXPECT_NE(found.find("init 1\n"), std::string::npos) << found << said;
    EXPECT_NE(found.find("state 0\n"), std::string::npos) << "a simulation was left\n" << found;
    // The file that did not fit, named in full.
    EXPECT_EQ(said.rfind(sim, 0), 0u) << said;
    EXPECT_NE(said.find(": No space left on device\n"), std::string::npos) << said;
    return;
  }
  EXPECT_NE(found.find("init 0\n"), std::string::npos) << found << said;
  EXPECT_NE(found.find("state 1\n"), std::string::npos) << found;
  EXPECT_NE(found.find("sparse\n"), std::string::npos) << "files whose space is not taken:\n" << found;
  EXPECT_NE(found.find("full 1\n"), std::string::npos) << found;
  EXPECT_NE(found.find("memory 1\n"), std::string::npos) << found << said;
  EXPECT_NE(found.find("orda 1\n"), std::string::npos) << found << said;
  EXPECT_NE(said.find("orda on the full disk:\n" + sim + "orda.state: No space left on device\n"), std::string::npos)
      << said;
}

INSTANTIATE_TEST_SUITE_P(Disks, SimDisk, ::testing::ValuesIn(kCases));

} // namespace
