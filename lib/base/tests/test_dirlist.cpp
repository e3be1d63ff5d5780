// Directory reader, wildcard match, removal in rounds, sorted base names,
// file copies and byte swaps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tal/dirlist.h"

namespace {

// Gives each directory test an empty temporary directory with helpers to create, read and look for
// files in it. The directory reader is one per process, so TearDown closes it before deleting the
// tree; otherwise a test that leaves it open would make the next open fail. The result of that
// close is ignored, as many tests never open the reader. Wildcard matching and byte swaps need no
// files and are tested without the fixture.
class DirList : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/taldirXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    tal_closedir();
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void make(const std::string &name, const std::string &text = "x") {
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f << text;
  }
  std::string read(const std::string &name) {
    std::ifstream f(dir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool exists(const std::string &name) {
    struct stat st;
    return stat((dir + "/" + name).c_str(), &st) == 0;
  }
  std::string dir;
};

TEST(Wildcard, Cases) {
  const struct {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"*.conf", "kor8.conf", true}, {"?", "", false},       {"a*", "a", true},        {"*", "", true},
      {"a?c", "abc", true},          {"a?c", "ac", false},   {"*.conf", "kor8.cfg", false},
      {"K*", "kor8", false},         {"a*b*c", "axxbyc", true}, {"ab", "abc", false}, {"abc", "ab", false},
      {"**", "xyz", true},
  };
  // A question mark needs exactly one character, a star also takes none, and case counts.
  for (auto &c : cases) EXPECT_EQ(lWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(DirList, ReaderIsOnePerProcess) {
  make("kor8.conf");
  make("zel8.conf");
  make("notes.txt");
  ASSERT_EQ(tal_opendir(dir.c_str(), "*.conf"), TAL_SUCCESS);
  EXPECT_EQ(tal_opendir(dir.c_str(), "*"), TAL_DIR_ALREADY_OPEN);
  std::set<std::string> names;
  char buf[256];
  int prefix = 0, found = 0;
  // The end of the directory is a success with found at 0, not an error status. Names go into a
  // set because directory order is not fixed.
  while (tal_readdir(buf, sizeof buf, &prefix, &found) == TAL_SUCCESS && found) {
    // The buffer holds the full path; prefix is the length of the directory plus its slash, where
    // the bare name begins.
    EXPECT_EQ(prefix, static_cast<int>(dir.size() + 1));
    names.insert(buf + prefix);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(prefix)), dir + "/");
  }
  EXPECT_EQ(names, (std::set<std::string>{"kor8.conf", "zel8.conf"}));
  EXPECT_EQ(tal_closedir(), TAL_SUCCESS);
  EXPECT_EQ(tal_closedir(), TAL_DIR_NOT_OPEN);
  EXPECT_EQ(tal_readdir(buf, sizeof buf, &prefix, &found), TAL_DIR_NOT_OPEN);
  EXPECT_NE(tal_opendir((dir + "/missing").c_str(), "*"), TAL_SUCCESS);
  // Must work after the failed open above, which therefore may not leave the reader marked as
  // open.
  EXPECT_EQ(tal_opendir(dir.c_str(), "*"), TAL_SUCCESS);
}

TEST_F(DirList, RemoveMatchingFilesInRounds) {
  for (int i = 0; i < 100; i++) make("f" + std::to_string(i) + ".dat");
  make("keep.txt");
  EXPECT_EQ(iRemoveMatchingFiles(dir.c_str(), "*.dat"), TAL_SUCCESS);
  for (int i = 0; i < 100; i++) EXPECT_FALSE(exists("f" + std::to_string(i) + ".dat"));
  EXPECT_TRUE(exists("keep.txt"));
}

TEST_F(DirList, SortedBaseNames) {
  make("b.dat");
  make("a.dat");
  make("c");
  char *up = sfilelist(dir.c_str(), "*", true);
  // Extensions are cut off, each name follows a blank, and "c", which has no extension, is left
  // out. The caller frees the text.
  EXPECT_STREQ(up, " a b");
  free(up);
  char *down = sfilelist(dir.c_str(), "*", false);
  EXPECT_STREQ(down, " b a");
  free(down);
  char *none = sfilelist(dir.c_str(), "*.none", true);
  EXPECT_STREQ(none, "");
  free(none);
  // Many names grow the text.
  for (int i = 0; i < 100; i++) make("name" + std::to_string(1000 + i) + ".x");
  char *many = sfilelist(dir.c_str(), "name*", true);
  // A blank and eight characters for each of the 100 names make 900. Numbers from 1000 up keep
  // text order equal to number order.
  EXPECT_EQ(strlen(many), 100u * 9);
  EXPECT_EQ(std::string(many).substr(0, 18), " name1000 name1001");
  free(many);
}

TEST_F(DirList, Copies) {
  std::string big(10000, 'q');
  // A different last byte shows that the tail after the full 4096-byte blocks is copied too.
  big[9999] = 'e';
  make("src", big);
  std::string src = dir + "/src", dst = dir + "/dst";
  EXPECT_EQ(iCopyFile(dst.c_str(), src.c_str(), false, nullptr), TAL_SUCCESS);
  EXPECT_EQ(read("dst"), big);
  // Without the overwrite flag an existing target is refused, and the status carries EEXIST.
  EXPECT_EQ(tal_status_code(iCopyFile(dst.c_str(), src.c_str(), false, nullptr)), 0x6B0000 + 99 + EEXIST);
  make("src2", "short");
  EXPECT_EQ(iCopyFile(dst.c_str(), (dir + "/src2").c_str(), true, nullptr), TAL_SUCCESS);
  // The shorter text must replace all 10000 old bytes, not just the first five.
  EXPECT_EQ(read("dst"), "short");
  EXPECT_EQ(tal_status_code(iCopyFile(dst.c_str(), (dir + "/nosuch").c_str(), true, nullptr)), 0x6B0065);
  // Static, so the lambda can use it without a capture; the separate reset lets the test be
  // repeated in one process.
  static int blocks;
  blocks = 0;
  EXPECT_EQ(iCopyFile((dir + "/part").c_str(), src.c_str(), true, [] { return ++blocks >= 1 ? 1 : 0; }),
            TAL_SUCCESS);
  // A nonzero callback result stops the copy after the first block, yet the call succeeds and the
  // part file stays.
  EXPECT_EQ(read("part").size(), 4096u);

  EXPECT_EQ(tal_copy_partial_file((dir + "/head").c_str(), src.c_str(), true, 100), TAL_SUCCESS);
  EXPECT_EQ(read("head"), std::string(100, 'q'));
  EXPECT_EQ(tal_copy_partial_file((dir + "/none").c_str(), src.c_str(), true, 0), TAL_SUCCESS);
  // A limit of zero succeeds without creating the target.
  EXPECT_FALSE(exists("none"));
}

TEST(ByteSwaps, Cases) {
  EXPECT_EQ(iSwap16(0x1234), 0x3412);
  // The cast is needed because 0x8000 as a signed 16-bit value is -32768.
  EXPECT_EQ(iSwap16(0x0080), static_cast<int16_t>(0x8000));
  uint8_t b2[2] = {1, 2};
  swap2Bytes(b2);
  EXPECT_EQ(b2[0], 2);
  EXPECT_EQ(b2[1], 1);
  uint8_t b4[4] = {1, 2, 3, 4};
  swap4Bytes(b4);
  EXPECT_EQ(b4[0], 4);
  EXPECT_EQ(b4[3], 1);
  EXPECT_EQ(b4[1], 3);
  int16_t src[3] = {0x0102, 0x0304, -2}, dst[3];
  swap16Copy(dst, src, 3);
  EXPECT_EQ(dst[0], 0x0201);
  // -2 is 0xFFFE, which swaps to 0xFEFF.
  EXPECT_EQ(dst[2], static_cast<int16_t>(0xFEFF));
  uint8_t arr[4] = {1, 2, 3, 4};
  // The count is in pairs, not bytes: two pairs turn 1 2 3 4 into 2 1 4 3.
  swap2ByteArray(arr, 2);
  EXPECT_EQ(arr[0], 2);
  EXPECT_EQ(arr[3], 3);
}

} // namespace
