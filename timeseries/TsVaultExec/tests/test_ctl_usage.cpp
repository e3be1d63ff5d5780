// The request client's command line, with no archive running: -help gives
// the usage on stdout and status 0; a verb it does not know, or a verb with
// the wrong arguments, gives the usage on stderr and status 1 (not "the
// archive is not running", which would send the user looking for the
// archive); a well-formed request still says that no archive runs.
#include <ostream>

#include "vault_fixture.h"

namespace {

using namespace vaulttest;

struct UsageCase {
  std::vector<std::string> args;
  int code;
  bool usageOnStdout;   // the usage text on stdout (else on stderr)
  bool usageShown;
};

void PrintTo(const UsageCase &c, std::ostream *os) {
  *os << "tsvaultctl";
  for (const std::string &a : c.args) *os << " " << a;
}

class CtlUsage : public VaultTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CtlUsage, UsageStreamAndStatus) {
  const UsageCase &c = GetParam();
  ASSERT_FALSE(ltal_shmem_exists(TSV_MEMORY_NAME, false));
  taltest::ToolRun r = taltest::tool_run(&tree, "tsvaultctl", c.args, 20000);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), c.code) << r.out << r.err;
  const std::string usage = "usage: tsvaultctl attach";
  if (c.usageShown) {
    EXPECT_NE((c.usageOnStdout ? r.out : r.err).find(usage), std::string::npos) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    EXPECT_EQ((c.usageOnStdout ? r.err : r.out).find(usage), std::string::npos) << "the usage on both streams";
    EXPECT_EQ(r.err.find("not running"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ((r.out + r.err).find(usage), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("tsvaultctl: the archive is not running"), std::string::npos) << r.err;
  }
  // Nothing was created for a command line that was refused.
  EXPECT_FALSE(ltal_shmem_exists(TSV_MEMORY_NAME, false));
}

const UsageCase kCases[] = {
    {{"-help"}, 0, true, true},
    {{"--help"}, 0, true, true},
    {{}, 1, false, true},
    {{"recrod"}, 1, false, true},
    {{"mount"}, 1, false, true},
    {{"init", "/tmp"}, 1, false, true},
    {{"tag", "keep", "all"}, 1, false, true},
    {{"playback", "speed"}, 1, false, true},
    {{"status", "extra"}, 1, false, true},
    {{"status"}, 1, false, false},
    {{"playback", "speed=2", "repeat=0"}, 1, false, false},
    {{"messages", "3"}, 1, false, false},
};

std::string usage_name(const ::testing::TestParamInfo<UsageCase> &i) {
  std::string n = "args";
  for (const std::string &a : i.param.args) n += "_" + a;
  for (char &ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n + "_" + std::to_string(i.index);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, CtlUsage, ::testing::ValuesIn(kCases), usage_name);

} // namespace
