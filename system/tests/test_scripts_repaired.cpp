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

class RepairedSetup : public systest::RadarTest {
protected:
  void SetUp() override {
    makeEditStart([this] {
      // The dither source's power takes -120 to 0 dBm, -57 by default.
      const std::string path = tree.config + "zel8.conf";
      const std::string text = read_file(path);
      const std::regex own(R"((^|\n)zel8NV\.fDitherPower = [^\n]*\n)");
      ASSERT_TRUE(std::regex_search(text, own)) << text;
      ASSERT_TRUE(systest::write_file(path, std::regex_replace(text, own, "$1zel8NV.fDitherPower = 5000\n")));
    });
  }
};

TEST_F(RepairedSetup, TheStartNamesTheValueAndItsFile) {
  ASSERT_EQ(started.code, 0) << started.out;
  const std::string repair = "zel8NV.fDitherPower changed from 5000 to -57";
  ASSERT_NE(log("zel8main").find(repair), std::string::npos) << log("zel8main");
  EXPECT_NE(started.out.find("zel8main started with warnings"), std::string::npos) << started.out;
  // The repair's own line, on a line of the start's output that names the file.
  std::istringstream lines(started.out);
  std::string listed;
  for (std::string line; std::getline(lines, line);)
    if (line.find(repair) != std::string::npos) listed = line;
  ASSERT_FALSE(listed.empty()) << started.out;
  EXPECT_NE(listed.find(tree.config + "zel8.conf"), std::string::npos) << listed;
  EXPECT_NE(listed.find(tree.log + "zel8main.log:"), std::string::npos) << listed;
  EXPECT_NE(started.out.find("the start had warnings"), std::string::npos) << started.out;
}

} // namespace
