// A value out of range in a set-up file: the processor repairs it and says
// so in its log, and the start lists it among its warnings with the file
// that holds it, so that the operator finds what to mend.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "radar_fixture.h"

using systest::Shell;
using systest::read_file;

namespace {

// Values out of range, each with the repair the processor logs for it (to
// the field's default): a key of the structure's own fields and one of a
// member structure (two dots), both of config/zel8.conf.
struct Repair {
  const char *key, *value, *logged;
} const kRepairs[] = {
    // The dither source's power takes -120 to 0 dBm, -57 by default.
    {"zel8NV.fDitherPower", "5000", "zel8NV.fDitherPower changed from 5000 to -57"},
    // The bins smoothed over take 0 to 15, none by default.
    {"zel8NV.opprm.ibin_smooth", "99", "zel8NV.opprm.ibin_smooth changed from 99 to 0"},
};

class RepairedSetup : public systest::RadarTest {
protected:
  void SetUp() override {
    makeEditStart([this] {
      const std::string path = tree.config + "zel8.conf";
      std::string text = read_file(path);
      for (const Repair &r : kRepairs) {
        const std::string line = std::string(r.key) + " = " + r.value + "\n";
        const std::regex own("(^|\n)" + std::regex_replace(r.key, std::regex("\\."), "\\.") + " = [^\n]*\n");
        text = std::regex_search(text, own) ? std::regex_replace(text, own, "$1" + line) : text + line;
      }
      ASSERT_TRUE(systest::write_file(path, text));
    });
  }
};

TEST_F(RepairedSetup, TheStartNamesTheValueAndItsFile) {
  ASSERT_EQ(started.code, 0) << started.out;
  EXPECT_NE(started.out.find("zel8main started with warnings"), std::string::npos) << started.out;
  for (const Repair &r : kRepairs) {
    SCOPED_TRACE(r.key);
    ASSERT_NE(log("zel8main").find(r.logged), std::string::npos) << log("zel8main");
    // The repair's own line, on a line of the start's output that names the file.
    std::istringstream lines(started.out);
    std::string listed;
    for (std::string line; std::getline(lines, line);)
      if (line.find(r.logged) != std::string::npos) listed = line;
    ASSERT_FALSE(listed.empty()) << started.out;
    EXPECT_NE(listed.find("(out of range in " + tree.config + "zel8.conf, repaired)"), std::string::npos) << listed;
    EXPECT_NE(listed.find(tree.log + "zel8main.log:"), std::string::npos) << listed;
  }
  EXPECT_NE(started.out.find("the start had warnings"), std::string::npos) << started.out;
}

} // namespace
