// The mapped-file table: memory and mapping modes, the cache of closed
// read-only buffers, write-back, created files and the failure statuses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "tal/mapfile.h"
#include "tal/shmem.h"
#include "taltest/tree.h"

namespace {

class MapFile : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    imap_setNoCache(0);
    imap_setCacheLimit(0);
  }
  std::string path(const std::string &name) { return tree.root + "/" + name; }
  std::string write(const std::string &name, const std::string &content) {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string read(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string text(void *a, int32_t n) { return std::string(static_cast<char *>(a), static_cast<size_t>(n)); }
};

TEST_F(MapFile, SizesAndWholeFiles) {
  std::string p = write("hundred", std::string(100, 'c'));
  struct Case {
    int32_t size, length;
  } cases[] = {{40, 40}, {400, 100}, {-1, 100}, {100, 100}};
  for (int mode : {0, 1}) {
    imap_setNoCache(static_cast<int16_t>(mode));
    for (const Case &c : cases) {
      void *a = nullptr;
      int32_t len = 0, fd = -2;
      ASSERT_EQ(imap_open(p.c_str(), 0, &a, &len, &fd, c.size), TAL_SUCCESS);
      EXPECT_EQ(len, c.length);
      EXPECT_EQ(text(a, len), std::string(static_cast<size_t>(c.length), 'c'));
      imap_entry *e = imap_findEntry(a);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->mapped, mode);
      EXPECT_EQ(e->descriptorClosed, 1);   // read-only regular files keep no descriptor
      EXPECT_EQ(fcntl(fd, F_GETFD), -1);
      EXPECT_EQ(imapclose(a, static_cast<uint32_t>(len), fd), TAL_SUCCESS);
    }
  }
}

TEST_F(MapFile, CachedReopenReturnsTheSameBufferWithoutReading) {
  std::string p = write("cached", "first contents");
  imap_setCacheLimit(1 << 20);
  void *a1, *a2, *a3;
  int32_t n1, n2, n3, fd1, fd2, fd3;
  ASSERT_EQ(imap_openDefault(p.c_str(), 0, &a1, &n1, &fd1), TAL_SUCCESS);
  ASSERT_EQ(imap_openDefault(p.c_str(), 0, &a2, &n2, &fd2), TAL_SUCCESS);
  EXPECT_NE(a1, a2);   // open twice without closing: two rows, two buffers
  ASSERT_EQ(imapclose(a2, static_cast<uint32_t>(n2), fd2), TAL_SUCCESS);
  ASSERT_EQ(imapclose(a1, static_cast<uint32_t>(n1), fd1), TAL_SUCCESS);
  EXPECT_EQ(imap_findEntry(a1)->cached, 1);
  EXPECT_EQ(imapclose(a1, static_cast<uint32_t>(n1), fd1), TAL_IMAP_NOT_OPEN);   // already cached

  write("cached", "FIRST CONTENTS");   // same size, new bytes: a reuse does not read them
  ASSERT_EQ(imap_openDefault(p.c_str(), 0, &a3, &n3, &fd3), TAL_SUCCESS);
  EXPECT_TRUE(a3 == a1 || a3 == a2);
  EXPECT_EQ(text(a3, n3), "first contents");
  EXPECT_EQ(imap_findEntry(a3)->cached, 0);
  ASSERT_EQ(imapclose(a3, static_cast<uint32_t>(n3), fd3), TAL_SUCCESS);

  // Another size drops every cached buffer of the file and reads anew.
  ASSERT_EQ(imap_open(p.c_str(), 0, &a3, &n3, &fd3, 5), TAL_SUCCESS);
  EXPECT_EQ(text(a3, n3), "FIRST");
  EXPECT_EQ(imap_findEntry(a1 == a3 ? a2 : a1), nullptr);
  ASSERT_EQ(imapclose(a3, static_cast<uint32_t>(n3), fd3), TAL_SUCCESS);

  // Writable access drops the cached buffer too and reads the file anew.
  ASSERT_EQ(imap_findEntry(a3)->cached, 1);
  write("cached", "fIRST CONTENTS");
  ASSERT_EQ(imap_open(p.c_str(), 1, &a1, &n1, &fd1, 5), TAL_SUCCESS);
  EXPECT_EQ(text(a1, n1), "fIRST");
  ASSERT_EQ(imapclose(a1, static_cast<uint32_t>(n1), fd1), TAL_SUCCESS);
  EXPECT_EQ(imap_findEntry(a3 == a1 ? nullptr : a3), nullptr);
}

TEST_F(MapFile, PathsWithTheSameEndingNeverShareABuffer) {
  const std::string tail = "a_file_name_that_is_longer_than_forty_characters.dat";
  ASSERT_EQ(mkdir(path("one").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("two").c_str(), 0700), 0);
  std::string p1 = write("one/" + tail, "contents of one");
  std::string p2 = write("two/" + tail, "contents of two");
  imap_setCacheLimit(1 << 20);
  void *a;
  int32_t n, fd;
  ASSERT_EQ(imap_openDefault(p1.c_str(), 0, &a, &n, &fd), TAL_SUCCESS);
  ASSERT_EQ(imapclose(a, static_cast<uint32_t>(n), fd), TAL_SUCCESS);
  ASSERT_EQ(imap_openDefault(p2.c_str(), 0, &a, &n, &fd), TAL_SUCCESS);
  EXPECT_EQ(text(a, n), "contents of two");
  ASSERT_EQ(imapclose(a, static_cast<uint32_t>(n), fd), TAL_SUCCESS);
}

TEST_F(MapFile, NoCacheLimitEvictsAtClose) {
  std::string p = write("evicted", "abc");
  void *a;
  int32_t n, fd;
  ASSERT_EQ(imap_openDefault(p.c_str(), 0, &a, &n, &fd), TAL_SUCCESS);
  ASSERT_EQ(imapclose(a, static_cast<uint32_t>(n), fd), TAL_SUCCESS);
  EXPECT_EQ(imap_findEntry(a), nullptr);   // not left in the cache, even within the same millisecond

  // Lowering the limit evicts what a higher one kept.
  imap_setCacheLimit(100);
  ASSERT_EQ(imap_openDefault(p.c_str(), 0, &a, &n, &fd), TAL_SUCCESS);
  ASSERT_EQ(imapclose(a, static_cast<uint32_t>(n), fd), TAL_SUCCESS);
  ASSERT_NE(imap_findEntry(a), nullptr);
  imap_setCacheLimit(0);
  EXPECT_EQ(imap_findEntry(a), nullptr);
  EXPECT_EQ(kill_cache_buffer(), 0);   // nothing left to evict
}

std::vector<std::string> g_reportTexts;
int captureText(tal_status st, uint32_t, const tal_arg *) {
  char text[TAL_STATUS_TEXT_SIZE];
  g_reportTexts.emplace_back(tal_status_text(st, 0, nullptr, text));
  return 0;
}

TEST_F(MapFile, EvictionGivesUpWhenNothingCanBeEvicted) {
  std::string p = write("stuck", "abc");
  // In a child: the row it leaves behind must not reach the other tests.
  pid_t child = fork_child([&] {
    void *a;
    int32_t n, fd;
    if (imap_openDefault(p.c_str(), 0, &a, &n, &fd) != TAL_SUCCESS) return 2;
    // The block leaves the block table behind the mapped-file table's back,
    // so its eviction fails every time.
    if (tal_free(a) != TAL_SUCCESS) return 3;
    g_reportTexts.clear();
    tal_set_report_hook(captureText);
    if (imapclose(a, static_cast<uint32_t>(n), fd) != TAL_SUCCESS) return 4;   // returns although over the limit
    imap_setCacheLimit(0);
    tal_set_report_hook(nullptr);
    imap_entry *e = imap_findEntry(a);
    if (!e || e->cached != 1) return 5;
    if (g_reportTexts.empty()) return 6;
    for (const std::string &t : g_reportTexts)
      if (t.find("<kill_cache_buffer>") == std::string::npos) return 7;
    return 0;
  });
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

TEST_F(MapFile, WritableMemoryBlockIsWrittenBackOnClose) {
  std::string p = write("back", "0123456789");
  void *a;
  int32_t n, fd;
  ASSERT_EQ(imap_open(p.c_str(), 1, &a, &n, &fd, 4), TAL_SUCCESS);
  imap_entry *e = imap_findEntry(a);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->descriptorClosed, 0);   // kept for the write-back
  memcpy(a, "abcd", 4);
  EXPECT_EQ(read(p), "0123456789");   // nothing written before the close
  EXPECT_EQ(imapclose(a, 5, fd), TAL_IMAP_WRONG_LENGTH);
  EXPECT_EQ(imapclose(a, 4, fd + 1), TAL_IMAP_WRONG_FD);
  ASSERT_EQ(imapclose(a, 4, fd), TAL_SUCCESS);
  EXPECT_EQ(read(p), "abcd456789");
  EXPECT_EQ(imap_findEntry(a), nullptr);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(imapclose(a, 4, fd), TAL_IMAP_NOT_OPEN);
}

TEST_F(MapFile, WritableMappingWritesThrough) {
  std::string p = write("mapped", "0123456789");
  imap_setNoCache(1);
  void *a;
  int32_t n, fd;
  ASSERT_EQ(imap_openDefault(p.c_str(), 1, &a, &n, &fd), TAL_SUCCESS);
  memcpy(static_cast<char *>(a) + 8, "xy", 2);
  ASSERT_EQ(imapclose(a, static_cast<uint32_t>(n), fd), TAL_SUCCESS);
  EXPECT_EQ(imap_findEntry(a), nullptr);   // mapped rows are never cached
  EXPECT_EQ(read(p), "01234567xy");
}

TEST_F(MapFile, CreatedFiles) {
  for (int mode : {0, 1}) {
    imap_setNoCache(static_cast<int16_t>(mode));
    std::string p = path("created" + std::to_string(mode));
    void *a;
    int32_t n, fd;
    ASSERT_EQ(imap_create(p.c_str(), 16, &a, &n, &fd), TAL_SUCCESS);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(text(a, n), std::string(16, '\0'));
    memcpy(a, "created", 7);
    ASSERT_EQ(imapclose(a, 16, fd), TAL_SUCCESS);
    EXPECT_EQ(read(p), "created" + std::string(9, '\0'));

    tal_status st = imap_create(p.c_str(), 16, &a, &n, &fd);
    EXPECT_EQ(tal_status_code(st), 0x6B0074);   // EEXIST
    EXPECT_EQ(tal_status_code(imap_create(path("zero").c_str(), 0, &a, &n, &fd)), 0x6B0079);
  }
}

TEST_F(MapFile, FailureStatuses) {
  std::string empty = write("empty", "");
  void *a;
  int32_t n, fd;
  EXPECT_EQ(imap_openDefault(empty.c_str(), 0, &a, &n, &fd), TAL_IMAP_EMPTY_FILE);
  EXPECT_EQ(tal_status_code(imap_openDefault(path("missing").c_str(), 0, &a, &n, &fd)), 0x6B0065);

  // A device node: needs a size, and the mapping mode.
  EXPECT_EQ(imap_open("/dev/zero", 0, &a, &n, &fd, 4096), TAL_IMAP_NEEDS_MAP);
  EXPECT_EQ(imap_open("/dev/zero", 0, &a, &n, &fd, -1), TAL_IMAP_NEEDS_SIZE);
  imap_setNoCache(1);
  EXPECT_EQ(imap_open("/dev/zero", 0, &a, &n, &fd, -1), TAL_IMAP_NEEDS_SIZE);
  ASSERT_EQ(imap_open("/dev/zero", 1, &a, &n, &fd, 4096), TAL_SUCCESS);
  EXPECT_EQ(n, 4096);
  EXPECT_EQ(imap_findEntry(a)->descriptorClosed, 0);   // device nodes keep their descriptor
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  ASSERT_EQ(imapclose(a, 4096, fd), TAL_SUCCESS);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(imapclose(nullptr, 0, 0), TAL_IMAP_NOT_OPEN);
}

TEST_F(MapFile, AllocationFailureCarriesTheCallersName) {
  constexpr off_t kBig = 1500ll << 20;   // sparse: no disk is used
  std::string big = path("big");
  int d = open(big.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(d, 0);
  ASSERT_EQ(ftruncate(d, kBig), 0);
  close(d);
  pid_t child = fork_child([&, this] {
    // Address space for what the process holds now plus 256 MB: the block cannot be had.
    long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (!statm || fscanf(statm, "%ld", &pages) != 1) return 2;
    fclose(statm);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (256 << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    // Two calls, so that one of them starts at an odd and one at an even ring index.
    for (int i = 0; i < 2; ++i) {
      void *a;
      int32_t n, fd;
      tal_status st = imap_openDefault(big.c_str(), 0, &a, &n, &fd);
      if (tal_status_code(st) != 0x6B006F) return 4;   // ENOMEM
      char text[TAL_STATUS_TEXT_SIZE];
      if (std::string(tal_status_text(st, 0, nullptr, text)).find("<imap_open>") == std::string::npos) return 5;
      st = imap_create(path("big" + std::to_string(i)).c_str(), static_cast<int32_t>(kBig), &a, &n, &fd);
      if (tal_status_code(st) != 0x6B006F) return 6;
      if (std::string(tal_status_text(st, 0, nullptr, text)).find("<imap_create>") == std::string::npos) return 7;
    }
    return 0;
  });
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

TEST_F(MapFile, FullTable) {
  std::string p = write("many", "x");
  void *a[IMAP_ROWS];
  int32_t n, fd;
  for (int i = 0; i < IMAP_ROWS; ++i) ASSERT_EQ(imap_openDefault(p.c_str(), 0, &a[i], &n, &fd), TAL_SUCCESS);
  void *more;
  EXPECT_EQ(imap_openDefault(p.c_str(), 0, &more, &n, &fd), TAL_IMAP_TABLE_FULL);
  EXPECT_EQ(imap_create(path("another").c_str(), 8, &more, &n, &fd), TAL_IMAP_TABLE_FULL);

  // With one row cached, a full table evicts it to make room.
  imap_setCacheLimit(1 << 20);
  ASSERT_EQ(imapclose(a[0], 1, fd), TAL_SUCCESS);
  std::string q = write("other", "y");
  usleep(2000);   // the cached row must be at least a millisecond old to be evicted
  ASSERT_EQ(imap_openDefault(q.c_str(), 0, &more, &n, &fd), TAL_SUCCESS);
  EXPECT_EQ(text(more, n), "y");
  ASSERT_EQ(imapclose(more, 1, fd), TAL_SUCCESS);
  for (int i = 1; i < IMAP_ROWS; ++i) ASSERT_EQ(imapclose(a[i], 1, fd), TAL_SUCCESS);
}

// The 12-byte date-and-time record, as the time functions lay it out.
struct YmdsBytes {
  uint32_t isec;
  uint16_t imills, iyear, imon, iday;
};

TEST_F(MapFile, LastFileTime) {
  std::string p = write("dated", "d");
  timeval times[2] = {{951782400 + 3723, 0}, {951782400 + 3723, 0}};   // 29 Feb 2000 01:02:03 UTC
  ASSERT_EQ(utimes(p.c_str(), times), 0);
  void *a;
  int32_t n, fd;
  ASSERT_EQ(imap_openDefault(p.c_str(), 0, &a, &n, &fd), TAL_SUCCESS);
  YmdsBytes y{};
  imap_lastFileYmds(reinterpret_cast<ymds_time *>(&y), 1);
  EXPECT_EQ(y.iyear, 2000);
  EXPECT_EQ(y.imon, 2);
  EXPECT_EQ(y.iday, 29);
  EXPECT_EQ(y.isec, 3723u);
  EXPECT_EQ(y.imills, 0x800);
  ASSERT_EQ(imapclose(a, 1, fd), TAL_SUCCESS);
}

} // namespace
