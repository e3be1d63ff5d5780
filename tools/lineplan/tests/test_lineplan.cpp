// lineplan run for real against simulated cards: option words, the resave
// run, the card listing with its checks and their -Force, and the routing
// left in the KX-44 registers after the program ended.
#include <fstream>
#include <sstream>

#include "lineplan_fixture.h"

using lpltool::Args;
using lpltool::put;

namespace {

// The tests build the expected standard error from these texts and mostly compare it whole, so a
// changed blank or newline in the tool's wording fails them.
const char kUsage[] = "usage: lineplan [-Resave] [-Buzz] [-Force]\n";
const char kResaving[] = "Loading and resaving the lineplan configuration file...\n";
const char kAttaching[] = "Attaching to TALVOR PCI hardware...\n";
const char kConfiguring[] = "Configuring Lineplan...\n";

// Gives the whole file as one string. A file that cannot be opened gives an empty string and no
// error, so two missing files would compare equal.
std::string file_text(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Lineplan : public lpltool::LineplanTest {};

TEST_F(Lineplan, OptionWordsAndUsageErrors) {
  // A driver that does not match: any hardware run fails at once, so a
  // resave run that exits 0 has touched no card.
  sim("card kx44 0\nversion TALVOR VEZ kernel module V4.2\n");
  writeConfig();
  struct Case {
    Args args;
    const char *err;
    int code;
  };
  const std::string wrongDriver =
      "The vez driver version differs from the required one <Found TALVOR VEZ kernel module V4.2, but V4.3 is "
      "required>\n";
  // The table pins the option rule: a dash or slash, then a beginning of Resave, Buzz or Force in
  // either case. /RES matches; -Resaves is longer than its word and gets the usage, as do a lone
  // dash and a doubled one. The pair -bu -fo passes the option check and gets as far as the driver
  // check, which Force does not waive.
  const Case cases[] = {
      {{"-r"}, kResaving, 0},
      {{"/RES"}, kResaving, 0},
      {{"-resave"}, kResaving, 0},
      {{"-f", "-Resave"}, kResaving, 0},
      {{"-Resave", "-Buzz"}, kResaving, 0},
      {{"/buzz", "-r", "-r"}, kResaving, 0},
      {{"-Resaves"}, kUsage, 1},
      {{"-x"}, kUsage, 1},
      {{"-"}, kUsage, 1},
      {{"/"}, kUsage, 1},
      {{"r"}, kUsage, 1},
      {{"--r"}, kUsage, 1},
      {{"-r", "extra"}, kUsage, 1},
      {{"-Forces", "-r"}, kUsage, 1},
      {{"-bu", "-fo"}, wrongDriver.c_str(), 1},
      {{}, wrongDriver.c_str(), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    taltest::ToolRun r = run(c.args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// The record is read once from the hand-written file and once from the resaved one. The library
// then writes the first record to the same path, and its text must match what the tool wrote.
TEST_F(Lineplan, ResaveWritesTheCanonicalFormKeepingTheValues) {
  sim("card kx44 0\n");
  // A hand-written file: a few fields, no version, the rest left out.
  {
    std::ofstream f(confPath());
    f << "lplConfig.Kx44[1].lInUse = 1\n"
         "lplConfig.Kx44[1].sExtPanel = \"Direct\"\n"
         "lplConfig.Kx44[1].Opt.Io.Relay1 = \"cCabinetRelay\"\n"
         "lplConfig.OrdaPanelTest.iKx44UnitZel8 = 3\n";
  }
  lplConfig before{};
  ASSERT_EQ(lim_read_lplConfig(nullptr, &before), TAL_SUCCESS);
  // Guards the rest of the test: without it, keys that matched no field could leave only defaults
  // to compare.
  ASSERT_EQ(before.Kx44[1].lInUse, 1u) << "the hand-written keys are not the engine's";
  taltest::ToolRun r = run({"-Resave"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.err, kResaving);

  lplConfig after{};
  ASSERT_EQ(lim_read_lplConfig(nullptr, &after), TAL_SUCCESS);
  EXPECT_STREQ(after.sVersion, "8.09");
  EXPECT_EQ(after.Kx44[1].lInUse, 1u);
  EXPECT_STREQ(after.Kx44[1].sExtPanel, "Direct");
  EXPECT_STREQ(after.Kx44[1].Opt.Io.Relay1, "cCabinetRelay");
  EXPECT_EQ(after.OrdaPanelTest.iKx44UnitZel8, 3);
  EXPECT_EQ(after.OrdaPanelTest.iKx44UnitExtB, 3);  // a default
  // The file is what the setup library writes for that record.
  std::string resaved = file_text(confPath());
  // This overwrites the file the tool wrote, which is why its text was taken before.
  ASSERT_EQ(lim_write_lplConfig(nullptr, &before), TAL_SUCCESS);
  EXPECT_EQ(resaved, file_text(confPath()));
  // A second resave changes nothing.
  r = run({"-r"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(file_text(confPath()), resaved);
}

// The test writes no configuration file, so both runs meet a missing one.
TEST_F(Lineplan, MissingConfigurationFailsResaveAndConfiguration) {
  sim("card kx44 0\n");
  const std::string missing = "No such file or directory <" + confPath() + ">\n";
  taltest::ToolRun r = run({"-r"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, kResaving + missing);
  // A failed resave must not leave a new file behind, for instance one holding only defaults.
  EXPECT_NE(access(confPath().c_str(), F_OK), 0);

  // Without -Resave the cards are attached and listed first, so the missing file is reported only
  // after the configuring line.
  r = run({});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, std::string(kAttaching) +
                       "  Found PCI Card KX-44  - Rev.A:1  Serial:1010  Code:29 (/dev/vez/kx44-0)\r\n" +
                       kConfiguring + missing);
}

// A value that its field cannot take (letters, no value, a number beyond
// the field, NaN) is said once and fails the run: the resave leaves the
// file as the user wrote it, the configuration routes no card.
TEST_F(Lineplan, AFileNotReadWholeFailsResaveAndConfiguration) {
  sim("card kx44 0\n");
  // Each bad line is paired with the complaint it must cause. The one without a value shows two
  // blanks before "is", because the empty value stands between them. 4294967296 is 2 to the power
  // 32; cut down to 32 bits it would pass as 0.
  const struct {
    const char *line, *said;
  } cases[] = {
      {"lplConfig.OrdaPanelTest.iKx44UnitExtA = abc", "lplConfig.OrdaPanelTest.iKx44UnitExtA = abc is no number"},
      {"lplConfig.OrdaPanelTest.iKx44UnitExtA =", "lplConfig.OrdaPanelTest.iKx44UnitExtA =  is no number"},
      {"lplConfig.Kx44[1].lInUse = 4294967296", "lplConfig.Kx44[1].lInUse = 4294967296 is no number"},
      {"lplConfig.OrdaPanelTest.fCathodeVolts = nan", "lplConfig.OrdaPanelTest.fCathodeVolts = nan is no number"},
  };
  const std::string failed = "Invalid setup value <" + confPath() + ">\n";
  // Counts the places where a text occurs. The checks want exactly one, which a plain find() could
  // not tell from two.
  auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // The bad line stands between good ones, and the good ones ask for relay 2 of card 0. A run
    // that merely skipped the bad line would therefore switch the relay and show up in the
    // register check below.
    const std::string text = std::string("lplConfig.Kx44[0].lInUse = 1\n"
                                         "lplConfig.Kx44[0].sExtPanel = \"Direct\"\n"
                                         "lplConfig.Kx44[0].Opt.Io.Relay2 = \"true\"\n") +
                             c.line + "\nlplConfig.OrdaPanelTest.iKx44UnitZel8 = 3\n";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(confPath()) << text;
    taltest::ToolRun r = run({"-Resave"});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(file_text(confPath()), text);
    EXPECT_EQ(r.err.compare(0, strlen(kResaving), kResaving), 0) << r.err;
    EXPECT_EQ(count(r.err, c.said), 1u) << r.err;
    EXPECT_EQ(count(r.err, failed), 1u) << r.err;

    r = run({});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(count(r.err, c.said), 1u) << r.err;
    EXPECT_NE(r.err.find(std::string(kConfiguring)), std::string::npos) << r.err;
    // A routed card gets a summary line beginning this way. Its absence, together with relays
    // still at 0, shows that the run stopped before any routing.
    EXPECT_EQ(r.err.find("KX-44-0 is"), std::string::npos) << r.err;
    EXPECT_EQ(count(r.err, failed), 1u) << r.err;
    EXPECT_EQ(kxReg(0, KX44_REG_RELAYS), 0u);
    EXPECT_EQ(file_text(confPath()), text);
  }
  // The same file whole routes the card: relay 2 is on.
  std::ofstream(confPath()) << "lplConfig.Kx44[0].lInUse = 1\n"
                               "lplConfig.Kx44[0].sExtPanel = \"Direct\"\n"
                               "lplConfig.Kx44[0].Opt.Io.Relay2 = \"true\"\n";
  taltest::ToolRun r = run({});
  EXPECT_EQ(r.code(), 0) << r.err;
  // Relay 2 is bit 1, hence the value 2. This run also gives the zeros above their meaning: the
  // good lines alone do switch the relay.
  EXPECT_EQ(kxReg(0, KX44_REG_RELAYS), 2u);
}

TEST_F(Lineplan, ListsEveryCardAndPanelAndLeavesTheRouting) {
  sim("card zel8rx 0\n"
      "card zel8tx 1 rev=12 serial=77\n"
      "card kx44 0 serial=4401 rev=3 revnum=2\n"
      "card kx44 2 rev=0xFFFFFFFF serial=123456\n"
      "panel kx44-0 serial=7001 rev=10 revnum=3\n");
  // This reference and io below point into cfg, which reaches the tool through the file, so the
  // fields must be set before writeConfig().
  lplCpAssembly &cp = cfg.Kx44[0].Opt.Cp;
  cfg.Kx44[0].lInUse = 1;
  put(cfg.Kx44[0].sExtPanel, "KX44CP");
  put(cp.J4.pin01, "true");
  put(cp.J4.pin03, "true");
  // The index into Kx44 is the card number of the simulation line. Card 2 is 'Direct' and takes
  // its relays from Opt.Io, where card 0 with its panel uses Opt.Cp.
  lplKx44Assembly &io = cfg.Kx44[2].Opt.Io;
  cfg.Kx44[2].lInUse = 1;
  put(cfg.Kx44[2].sExtPanel, "Direct");
  put(io.Relay2, "true");
  writeConfig();

  taltest::ToolRun r = run({});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "");
  // Revisions print as letters counted from A for 1: 3 gives C and 10 gives J, while 12 and
  // 0xFFFFFFFF give a question mark. Serial numbers are padded to five places, so 123456 pushes
  // the rest of its line one place right. Card and panel lines end in a carriage return and
  // newline, the others in a newline alone.
  EXPECT_EQ(r.err, std::string(kAttaching) +
                       "  Found PCI Card ZEL8/Rx - Rev.C:1  Serial:1030  Code:6  (/dev/vez/zel8rx-0)\r\n"
                       "  Found PCI Card ZEL8/Tx - Rev.?:1  Serial:77    Code:14 (/dev/vez/zel8tx-1)\r\n"
                       "  Found PCI Card KX-44  - Rev.C:2  Serial:4401  Code:29 (/dev/vez/kx44-0)\r\n"
                       "   \\--> KX44CP Backpanel - Rev.J:3  Serial:7001  Code:4 \r\n"
                       "  Found PCI Card KX-44  - Rev.?:1  Serial:123456 Code:29 (/dev/vez/kx44-2)\r\n" +
                       kConfiguring +
                       "  Assuming PCI backplane order:  1:Rx-1030  2:Tx-77  3:Io-4401\n"
                       "  VevaViverev ribbons between PCI cards are all working properly\n"
                       "  KX-44-0 is 'KX44CP' with 2 control and 0 status lines (5 active pairs)\n"
                       "  KX-44-2 is 'Direct' with 1 control and 0 status lines (0 active pairs)\n");
  // What the configuration wrote stays after the program ended: J4 drives
  // lines 0 and 2, relay 2 of the second card is on.
  EXPECT_EQ(kxReg(0, KX44_REG_PARALLEL0 + 1) & 0xFFFFF, 5u);
  EXPECT_EQ(kxReg(2, KX44_REG_RELAYS), 2u);
}

// A single receiver gets neither the backplane order nor the ribbon line, which do appear when it
// sits beside a KX-44.
TEST_F(Lineplan, OneReceiverAloneIsListedWithoutComplaints) {
  sim("card zel8rx 1 serial=5\n");
  writeConfig();
  taltest::ToolRun r = run({});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.err, std::string(kAttaching) +
                       "  Found PCI Card ZEL8/Rx - Rev.C:1  Serial:5     Code:6  (/dev/vez/zel8rx-1)\r\n" +
                       kConfiguring);
}

// In each case a good card follows the one that fails. It must be missing from the plain run and
// present in the forced one, which shows where the listing stopped.
TEST_F(Lineplan, FailedChecksEndTheRunUnlessForced) {
  const std::string firmware = "Card firmware version differs from the required one <";
  const std::string kx1 = "  Found PCI Card KX-44  - Rev.A:1  Serial:1011  Code:29 (/dev/vez/kx44-1)\r\n";
  const std::string kx0 = "  Found PCI Card KX-44  - Rev.A:1  Serial:1010  Code:29 (/dev/vez/kx44-0)\r\n";
  struct Case {
    const char *sim;
    std::string found;  // the listing up to and with the failed check
    std::string after;  // the rest of the listing with -Force
  };
  // The codes must be equal, not merely high enough: a receiver with 7 fails where 6 is required.
  // In the fourth case the receiver's own code is right and the zel8ifd part on it fails.
  const Case cases[] = {
      {"card kx44 0 firmware=28\ncard kx44 1\n",
       "  Found PCI Card KX-44  - Rev.A:1  Serial:1010  Code:28 (/dev/vez/kx44-0)\r\n" + firmware +
           "kx44-0 is V.28, but V.29 is required>\n",
       kx1},
      {"card zel8tx 0 firmware=13\ncard kx44 0\n",
       "  Found PCI Card ZEL8/Tx - Rev.D:1  Serial:1020  Code:13 (/dev/vez/zel8tx-0)\r\n" + firmware +
           "zel8tx-0 is V.13, but V.14 is required>\n",
       kx0 + kConfiguring + "  Assuming PCI backplane order:  1:Tx-1020  2:Io-1010\n"
             "  VevaViverev ribbons between PCI cards are all working properly\n"},
      {"card zel8rx 0 firmware=7\ncard kx44 0\n",
       "  Found PCI Card ZEL8/Rx - Rev.C:1  Serial:1030  Code:7  (/dev/vez/zel8rx-0)\r\n" + firmware +
           "zel8rx-0 is V.7, but V.6 is required>\n",
       kx0 + kConfiguring + "  Assuming PCI backplane order:  1:Rx-1030  2:Io-1010\n"
             "  VevaViverev ribbons between PCI cards are all working properly\n"},
      {"card zel8rx 0\nifd zel8rx-0 code=3\ncard kx44 0\n",
       "  Found PCI Card ZEL8/Rx - Rev.C:1  Serial:1030  Code:6  (/dev/vez/zel8rx-0)\r\n" + firmware +
           "zel8ifd-0 is V.3, but V.4 is required>\n",
       kx0 + kConfiguring + "  Assuming PCI backplane order:  1:Rx-1030  2:Io-1010\n"
             "  VevaViverev ribbons between PCI cards are all working properly\n"},
      {"card kx44 0\npanel kx44-0 code=3 serial=9\ncard kx44 1\n",
       kx0 + "   \\--> KX44CP Backpanel - Rev.B:1  Serial:9     Code:3 \r\n" + firmware +
           "kx44cp-0 is V.3, but V.4 is required>\n",
       kx1 + kConfiguring},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sim);
    // A new tree for each case keeps the cards of the previous case out of the listing.
    taltest::tree_destroy(&tree);
    ASSERT_TRUE(taltest::tree_create(&tree, keyNames()));
    sim(c.sim);
    writeConfig();
    taltest::ToolRun r = run({});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    // Without -Force the run ends at the first failed check.
    std::string first = c.found.substr(0, c.found.find(">\n") + 2);
    // The cut above falls at the first ">" followed by a newline, which closes the firmware
    // message. The arrow of a panel line is followed by a blank and does not end it.
    EXPECT_EQ(r.err, kAttaching + first);
    r = run({"-F"});
    EXPECT_EQ(r.code(), 0);
    // The first case leaves the configuring line out of its expected rest, so it is added here;
    // the other cases carry it already, some with lines after it.
    EXPECT_EQ(r.err, kAttaching + c.found + c.after + (c.after.find(kConfiguring) == std::string::npos ? kConfiguring : ""));
  }
}

// The expected text has no attaching line, so the driver check must come before the cards are
// touched, and -Force must change nothing.
TEST_F(Lineplan, DriverFailuresEndTheRunEvenWhenForced) {
  struct Case {
    const char *sim;
    const char *err;
  };
  // V4.31 begins with the required V4.3, so a comparison of the beginning alone would wrongly
  // accept it. The second case has an empty version text, which leaves nothing between "Found" and
  // the comma.
  const Case cases[] = {
      {"card kx44 0\nversion TALVOR VEZ kernel module V4.31\n",
       "The vez driver version differs from the required one <Found TALVOR VEZ kernel module V4.31, but V4.3 is "
       "required>\n"},
      {"card kx44 0\nversion\n", "The vez driver version differs from the required one <Found , but V4.3 is required>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sim);
    taltest::tree_destroy(&tree);
    ASSERT_TRUE(taltest::tree_create(&tree, keyNames()));
    sim(c.sim);
    writeConfig();
    for (const Args &args : {Args{}, Args{"-Force"}}) {
      taltest::ToolRun r = run(args);
      ASSERT_TRUE(r.ended);
      EXPECT_EQ(r.code(), 1);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

}  // namespace
