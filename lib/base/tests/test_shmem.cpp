// Named shared memory segments, key files and the block table.
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "taltest/bounds.h"
#include "tal/shmem.h"
#include "taltest/reports.h"
#include "taltest/tree.h"

namespace {

// Runs the shared memory calls against real System V segments whose keys come from key files in
// the test tree. A test maps and unmaps through the library, then asks the system directly with
// shmget whether the segment still exists. The fixture installs a hook that collects error reports
// in a shared list, emptied before each of its tests. Where two processes are needed, pipes fix
// the order of their steps and the child's exit number names the one that failed. The block table
// and file helpers are tested without the fixture.
std::vector<std::string> &g_reports = taltest::reports();
constexpr auto capture = taltest::report_hook;

class Shmem : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    // A name missing from this list, such as no_such_key, has no key file, and tal_ftok fails on
    // it.
    return {"tavo_antenna", "seg_a", "a_name_longer_than_twenty"};
  }
  void SetUp() override {
    TreeTest::SetUp();
    // With no message catalogue to find, texts take the numeric fallback form, which the tests
    // compare word for word.
    setenv("TAVO_NLS", "/nonexistent/", 1);
    g_reports.clear();
    tal_set_report_hook(capture);
  }
  void TearDown() override {
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
};

TEST_F(Shmem, FtokOfPresentAndMissingKeyFile) {
  key_t key;
  ASSERT_EQ(tal_ftok("tavo_antenna", &key), TAL_SUCCESS);
  EXPECT_EQ(key, taltest::tree_key(tree, "tavo_antenna"));

  tal_status st = tal_ftok("no_such_key", &key);
  // The upper part 0x6B is facility 107 and the lower part 0x65 is message 101, as the text below
  // prints them. The message number is errno plus 99: ENOENT is 2, which gives 101.
  EXPECT_EQ(tal_status_code(st), 0x6B0065);
  ASSERT_EQ(g_reports.size(), 1u);
  // The report carries the full path of the key file, while the status text carries the call and
  // its argument.
  EXPECT_EQ(g_reports[0], "Message #36, Facility #107, " + tree.keys + "no_such_key.");
  char text[TAL_STATUS_TEXT_SIZE];
  EXPECT_STREQ(tal_status_text(st, 0, nullptr, text),
               "Message #101, Facility #107. <tal_ftok(no_such_key)>");
}

// Both names begin with the same twenty characters, a_name_longer_than_t, so they lead to one key.
TEST_F(Shmem, LongNamesAreCutToTwentyCharacters) {
  key_t a, b;
  ASSERT_EQ(tal_ftok("a_name_longer_than_twenty", &a), TAL_SUCCESS);
  ASSERT_EQ(tal_ftok("a_name_longer_than_twenty_and_more", &b), TAL_SUCCESS);
  EXPECT_EQ(a, b);
}

TEST_F(Shmem, MissingKeysVariable) {
  unsetenv("TAVO_KEYS");
  key_t key;
  EXPECT_EQ(tal_ftok("seg_a", &key), TAL_NOT_CREATED);
  // Unmapping needs the variable too and fails before the null address matters, which accounts for
  // the second report.
  EXPECT_EQ(tal_shmem_unmap(nullptr, 0, 0), TAL_NOT_CREATED);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[0], "Message #35, Facility #107, TAVO_KEYS.");
}

TEST_F(Shmem, TwoProcessesShareOneSegment) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);

  // The child is forked before the parent attaches: a fork inherits attachments.
  pid_t child = fork_child([&] {
    char c = 'x';
    if (read(toChild[0], &c, 1) != 1) return 6;   // parent has mapped
    void *a;
    int n, sid;
    int16_t fresh;
    if (!tal_ok(tal_shmem_map(4096, "seg_a", true, &a, &n, &sid, &fresh))) return 1;
    // The second process to map must find the segment not new and its contents untouched; clearing
    // it again would wipe the parent's text.
    if (fresh != 0 || strcmp(static_cast<char *>(a), "written by the first") != 0) return 2;
    if (write(toParent[1], &c, 1) != 1) return 3;
    if (read(toChild[0], &c, 1) != 1) return 4;   // parent has detached
    return tal_ok(tal_shmem_unmap(a, n, sid)) ? 0 : 5;
  });
  void *addr;
  int actual, id;
  int16_t isNew;
  ASSERT_EQ(tal_shmem_map(4096, "seg_a", true, &addr, &actual, &id, &isNew), TAL_SUCCESS);
  EXPECT_EQ(isNew, 1);
  EXPECT_GE(actual, 4096);
  // A new segment must arrive zeroed. The text is written only after this check and before the
  // child is let go.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(static_cast<char *>(addr)[i], 0);
  strcpy(static_cast<char *>(addr), "written by the first");

  char c = 'x';
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(tal_shmem_unmap(addr, actual, id), TAL_SUCCESS);
  // With size 0 and no flags, shmget only looks a key up and creates nothing, so -1 means the
  // segment is gone.
  EXPECT_NE(shmget(taltest::tree_key(tree, "seg_a"), 0, 0), -1); // child still attached
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  int status;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(shmget(taltest::tree_key(tree, "seg_a"), 0, 0), -1); // gone after the last detach
}

TEST_F(Shmem, OrphanedSegmentIsNewAndClearedAgain) {
  pid_t child = fork_child([] {
    void *a;
    int n, id;
    int16_t fresh;
    if (!tal_ok(tal_shmem_map(1024, "seg_a", true, &a, &n, &id, &fresh))) return 1;
    // A non-zero fill, so that clearing by the next mapper can be seen.
    memset(a, 0x5A, 1024);
    return 0; // dies attached: the system detaches, nobody removes
  });
  int status;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The segment has outlived its only user, so the mapping below meets an existing segment that
  // nobody is attached to. It must still count as new, because newness depends on attachments and
  // not on existence.
  ASSERT_NE(shmget(taltest::tree_key(tree, "seg_a"), 0, 0), -1);

  void *addr;
  int actual, id;
  int16_t isNew;
  ASSERT_EQ(tal_shmem_map(1024, "seg_a", true, &addr, &actual, &id, &isNew), TAL_SUCCESS);
  EXPECT_EQ(isNew, 1);
  EXPECT_EQ(static_cast<unsigned char *>(addr)[0], 0);
  EXPECT_EQ(static_cast<unsigned char *>(addr)[1023], 0);
  EXPECT_EQ(tal_shmem_unmap(addr, actual, id), TAL_SUCCESS);
}

TEST_F(Shmem, ExistsTellsInUseFromLeftBehind) {
  EXPECT_FALSE(ltal_shmem_exists("seg_a", true));
  // A segment that does not exist is an ordinary answer, not an error to report.
  EXPECT_TRUE(g_reports.empty());

  // left behind with nobody attached: false, and removed
  int id = shmget(taltest::tree_key(tree, "seg_a"), 512, IPC_CREAT | 0660);
  ASSERT_NE(id, -1);
  EXPECT_FALSE(ltal_shmem_exists("seg_a", false));
  EXPECT_EQ(shmget(taltest::tree_key(tree, "seg_a"), 0, 0), -1);

  // attached elsewhere: true, and it stays
  void *addr;
  int actual;
  int16_t isNew;
  ASSERT_EQ(tal_shmem_map(512, "seg_a", true, &addr, &actual, &id, &isNew), TAL_SUCCESS);
  testing::internal::CaptureStdout();
  // The attachment is this process's own, and it counts as use. The message goes to standard
  // output, so it is captured there.
  EXPECT_TRUE(ltal_shmem_exists("seg_a", true));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: shared memory 'seg_a' (ID="), std::string::npos) << out;
  EXPECT_NE(shmget(taltest::tree_key(tree, "seg_a"), 0, 0), -1);
  EXPECT_EQ(tal_shmem_unmap(addr, actual, id), TAL_SUCCESS);
}

// The third argument says whether the segment is expected to be new: false on a fresh one gives
// TAL_SHM_IS_NEW, true on an existing one gives TAL_SHM_NOT_NEW. Both statuses still leave the
// segment mapped, so the caller has to unmap it.
TEST_F(Shmem, CheckedMapTestsSizeAndNewness) {
  void *a, *b;
  int na, nb, ida, idb;
  EXPECT_EQ(tal_status_code(iShmemMapChecked("seg_a", 2048, false, true, &a, &na, &ida)),
            TAL_SHM_IS_NEW);
  // a larger size than the existing segment: shmget refuses with EINVAL
  EXPECT_EQ(tal_status_code(iShmemMapChecked("seg_a", 4096, false, true, &b, &nb, &idb)), 0x6B0079);
  EXPECT_EQ(tal_status_code(iShmemMapChecked("seg_a", 1024, true, true, &b, &nb, &idb)),
            TAL_SHM_NOT_NEW);
  // The size returned is that of the segment, 2048, not the 1024 asked for.
  EXPECT_EQ(nb, 2048);
  EXPECT_EQ(tal_shmem_unmap(b, nb, idb), TAL_SUCCESS);
  EXPECT_EQ(iShmemMapChecked("seg_a", 1024, false, false, &b, &nb, &idb), TAL_SUCCESS);
  EXPECT_EQ(tal_shmem_unmap(b, nb, idb), TAL_SUCCESS);
  EXPECT_EQ(tal_shmem_unmap(a, na, ida), TAL_SUCCESS);
  // Three mappings succeeded and three unmaps followed; the last one must have removed the
  // segment.
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST(Blocks, TableOf150) {
  void *blocks[150];
  for (void *&b : blocks) ASSERT_EQ(tal_malloc(16, &b), TAL_SUCCESS);
  void *extra = nullptr;
  EXPECT_EQ(tal_malloc(16, &extra), TAL_BLOCKS_FULL);
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(tal_free(blocks[7]), TAL_SUCCESS);
  // This second free must come before the next allocation, since the heap could hand out the same
  // address again and make it a known block.
  EXPECT_EQ(tal_free(blocks[7]), TAL_FREE_UNKNOWN);
  EXPECT_EQ(tal_malloc(16, &extra), TAL_SUCCESS);
  EXPECT_EQ(tal_free(extra), TAL_SUCCESS);
  for (int i = 0; i < 150; ++i)
    if (i != 7) {
      // Block 7 was freed above, and its replacement in extra as well, so it is left out here.
      EXPECT_EQ(tal_free(blocks[i]), TAL_SUCCESS);
    }
  // A block the heap refuses: the errno status with the size, a null
  // block, and the slot stays free (150 blocks fit again afterwards).
  void *refused = &extra;
  setenv("TAVO_NLS", "/nonexistent/", 1);   // the fallback text, whatever catalogues lie near
  tal_status st = tal_malloc(-1, &refused);
  EXPECT_EQ(tal_status_code(st), 0x6B006F); // ENOMEM
  EXPECT_EQ(refused, nullptr);
  char text[TAL_STATUS_TEXT_SIZE];
  EXPECT_STREQ(tal_status_text(st, 0, nullptr, text), "Message #111, Facility #107. <tal_malloc(-1)>");
  // All 150 must fit again; a slot lost to the refused request would make the last one fail.
  for (void *&b : blocks) ASSERT_EQ(tal_malloc(8, &b), TAL_SUCCESS);
  for (void *b : blocks) EXPECT_EQ(tal_free(b), TAL_SUCCESS);
}

TEST(Files, OpenHelpers) {
  // A non-null start value, never used as a file, shows that the call really stores null for an
  // empty name.
  FILE *f = reinterpret_cast<FILE *>(1);
  EXPECT_EQ(iOpenFileOrNull("", "r", &f), TAL_SUCCESS);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(tal_status_code(iOpenFileOrNull("/nonexistent/x", "r", &f)), 0x6B0065);
  EXPECT_EQ(tal_status_code(iOpenFileUnbuffered("/nonexistent/x", &f, false)), 0x6B0065);
  for (int i = 0; i < 100; ++i) {
    int r = tal_rand15();
    EXPECT_GE(r, 0);
    EXPECT_LE(r, 32767);
  }
}

} // namespace
