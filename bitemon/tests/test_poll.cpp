// The poll's change test of the fields and the picture list of the Panel
// Options dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "bitemon/bitemon.h"
#include "taltest/tree.h"

namespace {

TEST(BitemonPoll, AFieldCountsAsChangedOnlyWhenItsStatusOrDefinitionMoved) {
  bite_item_view v;
  bitemon_field_def d;
  memset(&v, 0, sizeof v);
  memset(&d, 0, sizeof d);
  EXPECT_FALSE(bitemonPollChanged(7, &v, &d));   // the caches start zeroed
  snprintf(v.sItemText, sizeof v.sItemText, "On");
  EXPECT_TRUE(bitemonPollChanged(7, &v, &d));
  EXPECT_FALSE(bitemonPollChanged(7, &v, &d));   // nothing moved: no widget is touched
  v.fValue = 1.5f;
  EXPECT_TRUE(bitemonPollChanged(7, &v, &d));
  d.cs.sts.high_text[0] = 'X';                   // a new definition alone
  EXPECT_TRUE(bitemonPollChanged(7, &v, &d));
  EXPECT_FALSE(bitemonPollChanged(7, &v, &d));
  EXPECT_TRUE(bitemonPollChanged(8, &v, &d));    // each field keeps its own copies
}

class PictureList : public taltest::TreeTest {};

TEST_F(PictureList, GifFilesOfTheDirectoryInNameOrderAtMostThirtyTwo) {
  std::string dir = tree.root + "/images/";
  mkdir(dir.c_str(), 0755);
  for (int i = 0; i < 40; i++) {
    char name[32];
    snprintf(name, sizeof name, "pic%02d.gif", 39 - i);
    std::ofstream(dir + name) << "x";
  }
  std::ofstream(dir + "notes.txt") << "x";
  std::ofstream(dir + "a_name_that_is_far_too_long_for_it.gif") << "x";
  std::ofstream(dir + "$(touch evil).gif") << "x";   // a name is only a name
  char names[32][30];
  int n = panelOptionsListPictures(dir.c_str(), names, 32);
  ASSERT_EQ(n, 32);
  EXPECT_STREQ(names[0], "$(touch evil).gif");
  EXPECT_STREQ(names[1], "pic00.gif");
  EXPECT_STREQ(names[31], "pic30.gif");
  struct stat st;
  EXPECT_NE(stat((dir + "evil").c_str(), &st), 0);
  EXPECT_EQ(panelOptionsListPictures((tree.root + "/missing/").c_str(), names, 32), 0);
}

}  // namespace
