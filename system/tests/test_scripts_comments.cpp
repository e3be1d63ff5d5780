// Comments in the radar's set-up files: indented lines in setup_dsp.conf and
// kor8.conf, comments longer than any entry may be, and a bitemon.conf of
// comments only are read in silence, so the radar starts without warnings.
// So is a zel8.conf whose last entry has no line end, as many editors leave
// it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "radar_fixture.h"

using systest::Shell;
using systest::read_file;

namespace {

// text with extra put in front of line n (from 1).
std::string insert_at(const std::string &text, int n, const std::string &extra) {
  size_t at = 0;
  for (int k = 1; k < n && at < text.size(); k++) {
    const size_t nl = text.find('\n', at);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return text.substr(0, at) + extra + text.substr(at);
}

class CommentedSetup : public systest::RadarTest {
protected:
  void SetUp() override {
    makeEditStart([this] {
      for (const char *file : {"setup_dsp.conf", "kor8.conf"}) {
        const std::string path = tree.config + file;
        const std::string text = read_file(path);
        ASSERT_GT(text.size(), 100u) << path;
        ASSERT_TRUE(systest::write_file(
            path, insert_at(text, 2, "   set by hand for the test radar\n\tnot a key = of this file\n")));
      }
      // A remark longer than the 1,023 characters an entry may have.
      const std::string dsp = tree.config + "setup_dsp.conf";
      ASSERT_TRUE(systest::write_file(dsp, insert_at(read_file(dsp), 3, "# " + std::string(1098, 'r') + "\n")));
      ASSERT_TRUE(systest::write_file(tree.config + "bitemon.conf", "# No BITE units on this node\n"));
      const std::string zel8 = tree.config + "zel8.conf";
      std::string text = read_file(zel8);
      ASSERT_GT(text.size(), 100u);
      ASSERT_EQ(text.back(), '\n');
      while (!text.empty() && text.back() == '\n') text.pop_back();
      const size_t last = text.rfind('\n') + 1;
      ASSERT_TRUE(isalpha(static_cast<unsigned char>(text[last]))) << text.substr(last);   // an entry
      ASSERT_TRUE(systest::write_file(zel8, text));
    });
  }
};

TEST_F(CommentedSetup, StartsWithoutWarnings) {
  ASSERT_EQ(started.code, 0) << started.out;
  EXPECT_EQ(started.out.find("started with warnings"), std::string::npos) << started.out;
  EXPECT_EQ(started.out.find("the start had warnings"), std::string::npos) << started.out;
  EXPECT_EQ(started.out.find("too long"), std::string::npos) << started.out;
  for (const char *name : {"zel8main", "kor8main"}) {
    SCOPED_TRACE(name);
    const std::string text = log(name);
    ASSERT_NE(text.find("now operational"), std::string::npos) << text;
    EXPECT_EQ(text.find("WARNING: Configuration/Startup errors were detected"), std::string::npos) << text;
    EXPECT_EQ(text.find("setup_dsp.conf>"), std::string::npos) << text;
    EXPECT_EQ(text.find("kor8.conf>"), std::string::npos) << text;
    EXPECT_EQ(text.find("zel8.conf>"), std::string::npos) << text;
    EXPECT_EQ(text.find("too long"), std::string::npos) << text;
  }
  // The file of comments only is told as what it is, like an empty one.
  EXPECT_NE(log("kor8main").find("Setup file without entries: the file holds comments only; all fields hold their "
                                 "defaults <" + tree.config + "bitemon.conf>"),
            std::string::npos)
      << log("kor8main");
}

} // namespace
