// The information-system pages without a display: their listings, bounds
// checks and repairs on loaded setup files, the device limits of the Output
// page and the row walk of a change (operation 1 on a row found by its key).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "setup_data_fixture.h"

namespace {

using namespace setuptest;

// Fixture for page tests that need no widgets. A test writes settings with conf(), reads them in
// with load(), then looks at a page through its text listing, through the lines that run()
// returns, or directly in setupImageCur. Conf() must come before load(), since it only changes
// files; a test that loads a second configuration calls reset() first, so that no value or file of
// the earlier one takes part.
class InfoPages : public SetupDataTest {
protected:
  // Calls TreeTest's SetUp by name and then reset(). The tree has to come first, because reset()
  // builds its paths from tree.config.
  void SetUp() override {
    TreeTest::SetUp();
    reset();
  }
  // Brings back the starting state both in memory and on disk. Resetting the images alone would
  // not do: the next load() would read the files of the previous case again.
  void reset() {
    resetImages(1);
    // The result of unlink is ignored, because a test usually writes just one or two of these
    // files and the others need not exist. Names are appended directly to tree.config, here and in
    // conf(), so that path has to end with its separator.
    for (const char *f : kTavoFiles) unlink((tree.config + f).c_str());
  }
  // The program's load in TAVO mode (no display: no dialogs).
  void load() {
    // The mode is set ahead of the callback, so the load already runs under it.
    lTavoMode = 1;
    setupLoadCallback(nullptr, nullptr);
  }
  void conf(const std::string &file, const std::string &lines) { spit(tree.config + file, lines); }
  // Runs one pass of a page with no widget and no data, and returns the lines which that pass
  // recorded. A pass without findings still gives four lines, so the tests below expect a size of
  // 4 plus the number of findings, and the first finding is at index 4.
  std::vector<std::string> run(setupPageFunction page, int op) {
    // Without this the lines of an earlier pass would be counted with those of the new one, for
    // example when a repair follows a check.
    setupBoundsClear();
    page(op, nullptr, nullptr);
    return bounds();
  }
  // Matches part of a line, so a test can state that a row was not reported at all, whatever value
  // or range the message would have carried.
  static bool mentions(const std::vector<std::string> &v, const std::string &text) {
    for (const auto &l : v)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts occurrences by searching again one character after each hit, so overlapping matches
  // count too: "aa" is found twice in "aaa". Callers put a newline or blanks in the search text to
  // tie it to the start of a row label.
  static int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

// Stands in the order in which the page must list its sections; the test below walks the array and
// compares positions.
const char *const kGeneralSections[] = {"Modes and Protocols", "Speech and Signaling", "File System Quotas",
                                        "Run-Time Priorities", "Window Alert Configuration",
                                        "List Of Radar Site Names and Site Codes"};

// Covers formatting, hidden rows and the difference between check and repair on one load. A bad
// value in a hidden row must not be reported, yet the repair still corrects it.
TEST_F(InfoPages, GeneralListingSectionsSitesAndConditions) {
  // Two of these values are wrong on purpose: the fault scheme 2 matches no choice, and the socket
  // toggle 2 is above its maximum of 1. The mode control of 1 hides the socket row, so just the
  // first can show up in messages.
  conf("setup_misc.conf",
       "misc_setup.lkor_mode_control = 1\nmisc_setup.lsocket_mode_control = 2\nmisc_setup.iWindowAlertStyle = 2\n"
       "misc_setup.lWindowAlertOnStale = 1\nmisc_setup.iWindowStaleTime = 360\nmisc_setup.iWindowFaultScheme = 2\n"
       "misc_setup.ikbytes_ingest = 2500\n");
  // The doubled backslashes put the escape text \001\002 into the file, not raw control bytes.
  // Site 7 has a code but no name, which shows that a code alone is enough for its Code row.
  conf("setup_site.conf",
       "site_setup.sites[3].site_name16 = \" \"\nsite_setup.sites[7].site_name3 = \"XY\"\n"
       "site_setup.sites[9].site_name16 = \"\\001\\002\"\n");
  load();
  std::string l = listing(setupPageGeneral);
  // Six headings in order, each once.
  size_t at = 0;
  for (const char *s : kGeneralSections) {
    size_t p = l.find(std::string("\n") + s + "\n");
    ASSERT_NE(p, std::string::npos) << s;
    // Each heading must start after the one before it, so a section that moved fails here even
    // though its text is still found.
    EXPECT_GT(p, at) << s;
    at = p;
  }
  EXPECT_EQ(count(l, "\n  Site #"), 31);  // site 0's code and 30 name lines
  EXPECT_EQ(count(l, "\n  Code "), 2);    // sites 3 and 7 (a blank is printing; \001 is not)
  EXPECT_EQ(count(l, "\n  Check for Fault "), 3);
  // Name and code are compared as one string, which proves that the code row directly follows the
  // row of its own site.
  EXPECT_NE(l.find("  Site #7 name                   : \n  Code                           : XY\n"), std::string::npos);
  // KOR mode control enabled: rows 5 to 7 are hidden; the stale alert shows the timeout.
  EXPECT_EQ(l.find("External socket mode change"), std::string::npos);
  EXPECT_EQ(l.find("Status product mode change"), std::string::npos);
  EXPECT_EQ(l.find("Supplied by"), std::string::npos);
  // The stored time is in seconds: 360 / 60 gives 6.0 minutes. The row is there because
  // lWindowAlertOnStale is 1.
  EXPECT_NE(l.find("  Display timeout                : 6.0 minutes\n"), std::string::npos);
  EXPECT_NE(l.find("  Alert Style                    : Red X Only\n"), std::string::npos);
  // The quota is stored in kilobytes and shown with a factor of 1000: 2500 becomes 2.5 megabytes.
  EXPECT_NE(l.find("  Total space for INGEST files   : 2.5 megabytes\n"), std::string::npos);

  // The check reports the fault rule, not the hidden socket toggle; the repair mends both.
  std::vector<std::string> b = run(setupPageGeneral, SETUP_OP_CHECK);
  EXPECT_TRUE(has(b, "Multi-site fault rule:  ?????"));
  EXPECT_FALSE(mentions(b, "External socket"));
  b = run(setupPageGeneral, SETUP_OP_REPAIR);
  EXPECT_TRUE(has(b, "Multi-site fault rule:  FAULT on one"));
  EXPECT_FALSE(mentions(b, "External socket"));
  // The stored 2 became 0, the value behind "FAULT on one" in the message above.
  EXPECT_EQ(setupImageCur.tavo.misc.iWindowFaultScheme, 0);
  EXPECT_EQ(setupImageCur.tavo.misc.lsocket_mode_control, 1);  // a toggle takes its maximum
}

// Each table entry loads one small configuration and tests which rows it opens or hides, how
// stored values are shown, and what the check reports. Some stored units can be read from the
// pairs: a wind of -25 is listed as -5.0 m/sec, a latitude of 8192 as 45.00 deg (8192 * 360 /
// 65536), and a melting height of -15 as -1.5 km.
TEST_F(InfoPages, IngestCasesOfChoicesAndFlags) {
  // The lists listed and unlisted hold text that must or must not occur in the listing. The list
  // checked is complete: an entry with {} there demands a check without findings, as in the first
  // case, where the idle time of 5000 is beyond 3600 but its section is hidden.
  struct Case {
    const char *misc;
    std::vector<std::string> listed, unlisted, checked;
  } cases[] = {
      // Passive only: the noise and transmitter sections go, with their values.
      {"misc_setup.iIngestActPsv = 1\nmisc_setup.irad_off_time = 5000\nmisc_setup.iPassiveType = 2\n",
       {"  Task Scheduling Control           : Passive Only\n", "  Passive type                      : Statue-Slaving\n",
        "  Slaved to (Site Code)             : \n"},
       {"DSP Noise Sampling", "Transmitter Control", "Idle time"},
       {}},
      {"misc_setup.iIngestActPsv = 2\nmisc_setup.irad_off_time = 5000\n",
       {"\nDSP Noise Sampling\n", "\nTransmitter Control\n", "  Passive type                      : TS-Playback\n"},
       {"Slaved to"},
       {"Idle time to shut off transmitter:  5000 seconds   (range 0 seconds to 3600 seconds)"}},
      {"misc_setup.iIngestAngleSource = 0\n",
       {"  Source of recorded angles         : ?????\n"},
       {"Passive type"},
       {"Source of recorded angles:  ?????"}},
      // A noise switch of 2 shows "Periodically" but none of its rows.
      {"misc_setup.lnoise_enabled = 2\n",
       {"  Perform noise sampling            : Periodically\n"},
       {"Time between noise samples"},
       {"Perform noise sampling:  2   (range 0 and 1)"}},
      {"misc_setup.lnoise_enabled = 1\nmisc_setup.inoise_az = -1\nmisc_setup.inoise_el = 3\n",
       {"  Azimuth during noise sample       : Don't Care\n", "  Elevation during noise sample     : Minimum Angle\n",
        "  Minimum noise elevation           : 3 degrees\n", "  Time between noise samples        : 60.0 minutes\n"},
       {"Noise azimuth"},
       {}},
      // Simulator flags 9: at the radar with the wind field.
      {"misc_setup.ingest_data_mode = 1\nmisc_setup.ingsim_flags = 9\nmisc_setup.ingsim_u0 = -25\n",
       {"  Simulate a large-scale windfield  : Yes\n", "  Simulate a shearline              : No\n",
        "  Simulate particle fallspeeds      : No\n", "  Simulation center location        : At the radar\n",
        "  Nominal wind from the West        : -5.0 m/sec\n"},
       {"Simulator latitude", "Reset the DSP"},
       {}},
      {"misc_setup.ingest_data_mode = 1\nmisc_setup.ingsim_flags = 0\nmisc_setup.ingsim_lat = 8192\n",
       {"  Simulator latitude                : 45.00 deg\n", "  Simulate a large-scale windfield  : No\n"},
       {"Nominal wind"},
       {}},
      {"misc_setup.ingest_data_mode = 3\n",
       {"  INGEST data source                : ?????\n"},
       {"Reset the DSP", "Simulator virtual", "Clutter density"},
       {"INGEST data source:  ?????"}},
      {"misc_setup.lMeltHeightValid = 1\nmisc_setup.ifallspd_melts[0] = -15\nmisc_setup.ifallspd_melts[11] = 120\n",
       {"  Melting level height for: January : -1.5 km\n", "  December                          : 12.0 km\n"},
       {},
       {"December:  12.0 km   (range -4.0 km to 10.0 km)"}},
  };
  for (const Case &c : cases) {
    // Needed in each round, since a case names just the settings it changes and relies on the
    // others having their starting values.
    reset();
    conf("setup_misc.conf", c.misc);
    load();
    std::string l = listing(setupPageIngest);
    for (const auto &s : c.listed) EXPECT_NE(l.find(s), std::string::npos) << c.misc << s << l;
    for (const auto &s : c.unlisted) EXPECT_EQ(l.find(s), std::string::npos) << c.misc << s;
    std::vector<std::string> b = run(setupPageIngest, SETUP_OP_CHECK);
    for (const auto &s : c.checked) EXPECT_TRUE(has(b, s)) << c.misc << s;
    // Four lines come with every pass, so this size rules out findings that the case did not name.
    // The first finding is printed to help when the count differs; the size test keeps b[4] from
    // being read when there is none.
    EXPECT_EQ(b.size(), 4 + c.checked.size()) << c.misc << (b.size() > 4 ? b[4] : "");
  }
}

// Passive-only operation hides the transmitter section, so the idle time of 5000 is out of range
// in a row nobody sees. The repair must change it to 300 without a message, while the two visible
// choices are both mended and reported.
TEST_F(InfoPages, IngestRepairMendsHiddenRowsSilently) {
  conf("setup_misc.conf",
       "misc_setup.iIngestActPsv = 1\nmisc_setup.irad_off_time = 5000\nmisc_setup.iIngestAngleSource = 0\n"
       "misc_setup.iext_header = 7\n");
  load();
  std::vector<std::string> b = run(setupPageIngest, SETUP_OP_REPAIR);
  EXPECT_TRUE(has(b, "Source of recorded angles:  TAVO Host"));
  EXPECT_TRUE(has(b, "Extended header format:  Not Recorded"));
  EXPECT_FALSE(mentions(b, "Idle time"));
  EXPECT_EQ(setupImageCur.tavo.misc.irad_off_time, 300);
  EXPECT_EQ(setupImageCur.tavo.misc.iIngestAngleSource, 3);
  // The stored value for "Not Recorded" is -1, so a repaired choice is not necessarily zero or
  // positive.
  EXPECT_EQ(setupImageCur.tavo.misc.iext_header, -1);
}

// Follows one load through listing, check and repair, and separates two kinds of rows that are not
// listed: those the page hides for now, which the repair still mends, and those that do not belong
// to the page, which it leaves alone.
TEST_F(InfoPages, ProductListingHeadingsPrioritiesAndRegions) {
  // Priority 11 is the WARN row and 16 is USER, which has no row; both get 200 so that the results
  // can be compared. With lprod_alt_pol at 0 the K/R constant is hidden, and 99 is there to see
  // whether the repair reaches it.
  conf("setup_misc.conf",
       "misc_setup.icentroid_label = 0\nmisc_setup.iprod_priorities[11] = 200\nmisc_setup.iprod_priorities[16] = 200\n"
       "misc_setup.iMaxTrackDiff = 90000\nmisc_setup.lprod_alt_pol = 0\nmisc_setup.fkr_const = 99\n");
  // Indexes count from 0 and headings from 1, so entry [1] is "Warning Region #2". The angle 32768
  // is half of 65536 and is listed as 180.00 degrees; the centre 150000 is listed as 1.500 km,
  // which makes 100000 units a kilometre.
  conf("setup_protect.conf", "protect_setup.protected_regions[1].sname = \" abc\"\n"
                             "protect_setup.protected_regions[2].iangle = 32768\n"
                             "protect_setup.protected_regions[2].ixcenter = 150000\n");
  load();
  std::string l = listing(setupPageProduct);
  // 37 headings: five, then the 32 regions.
  std::vector<std::string> heads;
  std::istringstream in(l);
  // Starting prev with "x" keeps the first line of the listing from counting as a heading, since
  // nothing empty came before it.
  std::string line, prev = "x";
  while (std::getline(in, line)) {
    // A heading is a filled line right after an empty one. Rows start with a blank and rules with
    // "=", so both are left out.
    if (prev.empty() && !line.empty() && line[0] != ' ' && line[0] != '=') heads.push_back(line);
    prev = line;
  }
  // An ASSERT, because the lines below index up to heads[36] and a shorter vector must end the
  // test here.
  ASSERT_EQ(heads.size(), 37u);
  EXPECT_EQ(heads[0], "Product Generation");
  EXPECT_EQ(heads[1], "Reflectivity Profile and Wind");
  EXPECT_EQ(heads[2], "Status Products");
  EXPECT_EQ(heads[3], "Product Transmission and Display");
  EXPECT_EQ(heads[4], "Product Scheduling");
  EXPECT_EQ(heads[5], "Warning Region #1");
  EXPECT_EQ(heads[36], "Warning Region #32");
  // Scheduling rows: 26, BASE first, XSECT last, none for the other types.
  EXPECT_EQ(count(l, " Product Priority "), 26);
  size_t base = l.find("  BASE Product Priority"), xsect = l.find("  XSECT Product Priority");
  EXPECT_NE(base, std::string::npos);
  EXPECT_LT(base, xsect);
  EXPECT_LT(l.find("  WIND Product Priority"), xsect);
  // The two blanks put before the type matter: without them "USER" would also match inside
  // "VUSER".
  for (const char *t : {"USER", "VUSER", "OTHER", "STAT", "TEXT", "IMAGE", "TDWR", "GAGE"})
    EXPECT_EQ(l.find(std::string("  ") + t + " Product Priority"), std::string::npos) << t;
  EXPECT_NE(l.find("  Centroid value signal              : ?????\n"), std::string::npos);
  // The limit is stored in seconds: 90000 / 3600 is 25.00 hours, one hour above the range that the
  // check reports.
  EXPECT_NE(l.find("  TRACK max time difference          : 25.00 hours\n"), std::string::npos);
  // A name with a leading blank lists its heading and its name only.
  EXPECT_NE(l.find("Warning Region #2\n  Name                               :  abc\n\nWarning Region #3\n"),
            std::string::npos)
      << l.substr(l.find("Warning Region #2"), 200);
  EXPECT_NE(l.find("  Center East of the radar           : 1.500 km\n"), std::string::npos);
  EXPECT_NE(l.find("  Orientation                        : 180.00 degrees\n"), std::string::npos);
  EXPECT_EQ(l.find("Default K/R"), std::string::npos);

  std::vector<std::string> b = run(setupPageProduct, SETUP_OP_CHECK);
  EXPECT_TRUE(has(b, "Centroid value signal:  ?????"));
  EXPECT_TRUE(has(b, "WARN Product Priority:  200   (range 0 to 100)"));
  EXPECT_TRUE(has(b, "TRACK max time difference:  25.00 hours   (range 0.00 hours to 24.00 hours)"));
  EXPECT_FALSE(mentions(b, "K/R"));
  // Four fixed lines and the three findings above. The USER priority of 200 therefore went
  // unreported.
  EXPECT_EQ(b.size(), 7u);
  b = run(setupPageProduct, SETUP_OP_REPAIR);
  EXPECT_TRUE(has(b, "Centroid value signal:  Maximum"));
  EXPECT_TRUE(has(b, "WARN Product Priority:  50  was 200"));
  EXPECT_FALSE(mentions(b, "K/R"));
  EXPECT_EQ(setupImageCur.tavo.misc.icentroid_label, 1);
  EXPECT_EQ(setupImageCur.tavo.misc.iprod_priorities[11], 50);
  EXPECT_EQ(setupImageCur.tavo.misc.iprod_priorities[16], 200);  // USER: not on the page
  // 1800 seconds is half an hour, replacing the 25 hours.
  EXPECT_EQ(setupImageCur.tavo.misc.iMaxTrackDiff, 1800);
  EXPECT_NE(setupImageCur.tavo.misc.fkr_const, 99.0f);  // hidden, mended silently
}

// Tests which blocks and rows the Output page shows for a device count, a device type, an archive
// medium and the schemes of a network device. Most expectations name labels without values, since
// the point is whether a row is there.
TEST_F(InfoPages, OutputCountTypesCopySchemesAndLink) {
  // The first three cases show that the LINK section needs a device of type 9 within the count.
  // With def[4] of that type, a count of 3 leaves it out and a count of 5 brings it in, as index 4
  // is Output Device #5.
  struct Case {
    const char *device;
    std::vector<std::string> listed, unlisted;
  } cases[] = {
      {"device_setup.idevcount = 0\ndevice_setup.def[0].idev_type = 9\n",
       {"\nOutput Device Spec" "ifications\n  Number of output devices  : 0\n"},
       {"Output Device #1", "LINK Device Parameters"}},
      {"device_setup.idevcount = 3\ndevice_setup.def[4].idev_type = 9\n",
       {"Output Device #3\n"},
       {"Output Device #4", "LINK Device Parameters"}},
      {"device_setup.idevcount = 5\ndevice_setup.def[4].idev_type = 9\n",
       {"Output Device #5\n", "\nLINK Device Parameters\n", "  Convert level #16 to      : ", "  AWS Site number          "},
       {"Output Device #6"}},
      {"device_setup.idevcount = 1\ndevice_setup.def[0].idev_type = 4\n",
       {"  Device type               : UNUSED\n  Unit number               : 1\n"},
       {"Width of image", "Display Name"}},
      {"device_setup.idevcount = 1\ndevice_setup.def[0].idev_type = 5\n",
       {"  Device type               : ?????\n"},
       {"Width of image", "Display Name"}},
  };
  for (const Case &c : cases) {
    reset();
    conf("setup_device.conf", c.device);
    load();
    std::string l = listing(setupPageOutput);
    for (const auto &s : c.listed) EXPECT_NE(l.find(s), std::string::npos) << c.device << s << l;
    for (const auto &s : c.unlisted) EXPECT_EQ(l.find(s), std::string::npos) << c.device << s;
  }

  // A type byte in no table entry: the common group only, "?????", repaired to "Archive".
  reset();
  conf("setup_device.conf", "device_setup.idevcount = 1\ndevice_setup.def[0].idev_type = 5\n");
  load();
  std::vector<std::string> b = run(setupPageOutput, SETUP_OP_CHECK);
  EXPECT_TRUE(has(b, "Device type:  ?????"));
  b = run(setupPageOutput, SETUP_OP_REPAIR);
  EXPECT_TRUE(has(b, "Device type:  Archive"));
  // The stored type for "Archive" is 6, the same value the media cases below set.
  EXPECT_EQ(setupImageCur.tavo.device.def[0].idev_type, 6);

  // Archive media and their rows.
  struct Media {
    // Goes into isub_type, which selects the medium: 1 is tape, 2 magneto-optical, 3 a directory
    // and 4 DVD.
    int sub;
    std::vector<std::string> listed, unlisted;
  } media[] = {
      {1, {"  Type of archive media     : Tape\n  Device file               : "}, {"mount point", "LDA", "Buffer"}},
      {2,
       {"  File system type          : ", "  Device file               : ", "  MO Disk mount point       : ",
        "  Raw Device file           : "},
       {"DVD", "LDA", "Buffer"}},
      {3, {"  LDA directory             : "}, {"Device file", "mount point"}},
      {4, {"  Device file               : ", "  DVD Disk mount point      : ", "  Buffer Size               : "},
       {"MO Disk", "Raw Device", "File system"}},
  };
  for (const Media &m : media) {
    reset();
    char text[256];
    snprintf(text, sizeof text,
             "device_setup.idevcount = 1\ndevice_setup.def[0].idev_type = 6\n"
             "device_setup.def[0].dsi.archive.isub_type = %d\n",
             m.sub);
    conf("setup_device.conf", text);
    load();
    std::string l = listing(setupPageOutput);
    for (const auto &s : m.listed) EXPECT_NE(l.find(s), std::string::npos) << text << s << l;
    for (const auto &s : m.unlisted) EXPECT_EQ(l.find(s), std::string::npos) << text << s;
  }

  // Network devices: the copy, notification and file-format groups.
  struct Net {
    // Three settings that open rows independently. In these cases the user name comes with copy
    // schemes 2, 3 and 4 and the password with 3 alone; the port comes with notification schemes 4
    // and 6; the image width comes with file formats 8 and 11. The password row shows asterisks
    // although the file sets no password.
    int copy, notify, format;
    std::vector<std::string> listed, unlisted;
  } nets[] = {
      {0, 2, 1, {"  Recipient host name       : "}, {"User name", "Password", "Notification port", "Width of image"}},
      {1, 3, 2, {}, {"User name", "Password", "Notification port", "Width of image", "Pipe program"}},
      {2, 4, 5, {"  User name                 : ", "  Notification port number  : "}, {"Password", "Width of image"}},
      {4, 5, 6, {"  User name                 : "}, {"Password", "Notification port", "Width of image"}},
      {3, 6, 11,
       {"  Password                  : ***************\n", "  Copy script name          : ",
        "  Notification port number  : ", "  Pipe program name         : ", "  Width of image            : "},
       {}},
      {0, 2, 8, {"  Width of image            : ", "  Height of image           : "}, {"Pipe program"}},
  };
  for (const Net &n : nets) {
    reset();
    char text[512];
    snprintf(text, sizeof text,
             "device_setup.idevcount = 1\ndevice_setup.def[0].idev_type = 7\n"
             "device_setup.def[0].dsi.network.icopy_scheme = %d\ndevice_setup.def[0].dsi.network.inotify_scheme = %d\n"
             "device_setup.def[0].dsi.network.ifile_format = %d\n",
             n.copy, n.notify, n.format);
    conf("setup_device.conf", text);
    load();
    std::string l = listing(setupPageOutput);
    for (const auto &s : n.listed) EXPECT_NE(l.find(s), std::string::npos) << text << s << l;
    for (const auto &s : n.unlisted) EXPECT_EQ(l.find(s), std::string::npos) << text << s;
  }
}

// A count above the limit must not lead past the last of the 24 device blocks, and repairing it
// changes what the rest of the same pass can see.
TEST_F(InfoPages, OutputCountBeyondRangeChecksAndRepairs) {
  // Entry [23] is the last block, Output Device #24. Its unit number 99 is the value used to tell
  // whether a repair touched that block.
  conf("setup_device.conf",
       "device_setup.idevcount = 30\ndevice_setup.def[23].idev_type = 3\ndevice_setup.def[23].iunit_num = 99\n");
  // The map entry 200 is bad, but with no device of type 9 its section is hidden, so the check has
  // to stay silent about it.
  conf("setup_link.conf", "link_setup.ilink_map[0] = 200\n");
  load();
  std::string l = listing(setupPageOutput);
  // A count of 30 still lists the last real block.
  EXPECT_NE(l.find("Output Device #24\n"), std::string::npos);
  EXPECT_EQ(l.find("LINK Device"), std::string::npos);
  std::vector<std::string> b = run(setupPageOutput, SETUP_OP_CHECK);
  EXPECT_TRUE(has(b, "Number of output devices:  30   (range 0 to 24)"));
  EXPECT_TRUE(has(b, "Unit number:  99   (range 1 to 24)"));
  EXPECT_FALSE(mentions(b, "Convert level"));
  // The count is repaired first; the device blocks, hidden from then on,
  // are not; the hidden link map is, silently.
  b = run(setupPageOutput, SETUP_OP_REPAIR);
  EXPECT_TRUE(has(b, "Number of output devices:  0  was 30"));
  EXPECT_FALSE(mentions(b, "Convert level"));
  EXPECT_EQ(setupImageCur.tavo.device.idevcount, 0);
  EXPECT_EQ(setupImageCur.tavo.link.ilink_map[0], 0);
  // Still the bad value: once the count is 0, this block lies outside the part that the repair
  // works on.
  EXPECT_EQ(setupImageCur.tavo.device.def[23].iunit_num, 99);
  l = listing(setupPageOutput);
  EXPECT_EQ(l.find("Output Device #1"), std::string::npos);
  // Within the count the device is repaired.
  setupImageCur.tavo.device.idevcount = 24;
  // Runs on the images in memory without a new load, so the 99 left by the first repair is still
  // there and is now within the count.
  b = run(setupPageOutput, SETUP_OP_REPAIR);
  EXPECT_TRUE(has(b, "Unit number:  1  was 99"));
  EXPECT_EQ(setupImageCur.tavo.device.def[23].iunit_num, 1);
}

// The limits of a device depend on its type, its medium and its schemes, so they have to be
// rebuilt when one of these is changed in memory after the load. Each step changes the current
// image, runs a measure pass and then looks at the limits or at the findings.
TEST_F(InfoPages, OutputLimitsFollowTypeMediumAndSchemes) {
  conf("setup_device.conf",
       "device_setup.idevcount = 2\ndevice_setup.def[0].idev_type = 6\ndevice_setup.def[0].dsi.archive.isub_type = 1\n"
       "device_setup.def[1].idev_type = 3\n");
  load();
  // These references stay bound to device 0 of the current, minimum, maximum and default images,
  // so after each pass they show the newly built limits without being fetched again.
  device_def &cur = setupImageCur.tavo.device.def[0];
  device_def &mn = setupImageMin.tavo.device.def[0], &mx = setupImageMax.tavo.device.def[0],
             &df = setupImageDef.tavo.device.def[0];
  // The medium switched to magneto-optical, then to DVD: each pass builds
  // the limits of the medium now chosen.
  cur.dsi.archive.isub_type = 2;
  cur.dsi.archive.asi.Mo.iFsType = 1;
  // Captures standard error around both passes; any text there, such as a complaint about a row
  // without limits, fails the test.
  testing::internal::CaptureStderr();
  setupPageOutput(SETUP_OP_MEASURE, nullptr, nullptr);
  std::vector<std::string> b = run(setupPageOutput, SETUP_OP_CHECK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mn.dsi.archive.asi.Mo.iFsType, 0);
  EXPECT_EQ(mx.dsi.archive.asi.Mo.iFsType, 1);
  // The file system type 1 lies within the new limits 0 to 1, so just the four fixed lines are
  // left.
  EXPECT_EQ(b.size(), 4u);
  cur.dsi.archive.isub_type = 4;
  cur.dsi.archive.asi.Dvd.iBufSize = 50;
  setupPageOutput(SETUP_OP_MEASURE, nullptr, nullptr);
  EXPECT_EQ(mn.dsi.archive.asi.Dvd.iBufSize, 100u);
  EXPECT_EQ(df.dsi.archive.asi.Dvd.iBufSize, 200u);
  b = run(setupPageOutput, SETUP_OP_CHECK);
  EXPECT_TRUE(has(b, "Buffer Size:  50 MB   (range 100 MB to 1000 MB)"));
  // A window device turned into a network device with TCP/IP notification:
  // its port gets limits, the image size those of its file format.
  device_def &net = setupImageCur.tavo.device.def[1];
  // The device is edited in memory rather than reloaded, so its limits were last built for a
  // window device until the measure pass below.
  net.idev_type = 7;
  net.dsi.network.inotify_scheme = 4;
  net.dsi.network.ifile_format = 4;
  net.dsi.network.itcpip_port = 80;
  setupPageOutput(SETUP_OP_MEASURE, nullptr, nullptr);
  EXPECT_EQ(setupImageMin.tavo.device.def[1].dsi.network.itcpip_port, 5001u);
  EXPECT_EQ(setupImageMax.tavo.device.def[1].dsi.network.iwidth, 256);
  b = run(setupPageOutput, SETUP_OP_REPAIR);
  // Port 80 is below the minimum of 5001 and is replaced by 30725.
  EXPECT_TRUE(has(b, "Notification port number:  30725  was 80"));
  EXPECT_EQ(net.dsi.network.itcpip_port, 30725u);
}

// Loads the same four devices twice, with a count of 20 and then of 3, to show how the count
// decides which faults the repair reaches.
TEST_F(InfoPages, InputCountPortsAndSchemes) {
  // Devices 0 and 1 both hold the bad port 80, but just scheme 4 has a port row, so the second one
  // is hidden. Scheme 3 on device 2 matches no choice.
  const char *devices =
      "input_setup.Def[0].iNotifyScheme = 4\ninput_setup.Def[0].iSocketPort = 80\n"
      "input_setup.Def[1].iNotifyScheme = 2\ninput_setup.Def[1].iSocketPort = 80\n"
      "input_setup.Def[2].iNotifyScheme = 3\ninput_setup.Def[3].sName = \"radar\"\n";
  // A count of 20: all 16 blocks shown and checked; the repair sets the
  // count to 0 first, which hides every block from the rest of the pass.
  conf("setup_input.conf", std::string("input_setup.iInputCount = 20\n") + devices);
  load();
  std::string l = listing(setupPageInput);
  EXPECT_NE(l.find("\nInput Device #16\n"), std::string::npos);
  EXPECT_NE(l.find("  Menu alias              : radar\n"), std::string::npos);
  EXPECT_EQ(count(l, "  Port number "), 1);
  EXPECT_NE(l.find("  Notification scheme     : ?????\n"), std::string::npos);
  std::vector<std::string> b = run(setupPageInput, SETUP_OP_CHECK);
  EXPECT_TRUE(has(b, "Number of input devices:  20   (range 0 to 16)"));
  EXPECT_TRUE(has(b, "Port number:  80   (range 5001 to 65535)"));
  EXPECT_TRUE(has(b, "Notification scheme:  ?????"));
  // Four fixed lines plus the count, one port and one scheme. The port of device 1 is not among
  // them.
  EXPECT_EQ(b.size(), 7u);
  b = run(setupPageInput, SETUP_OP_REPAIR);
  EXPECT_TRUE(has(b, "Number of input devices:  0  was 20"));
  // Just the count is reported this time: four fixed lines and one repair.
  EXPECT_EQ(b.size(), 5u);
  EXPECT_EQ(setupImageCur.tavo.Input.iInputCount, 0u);
  EXPECT_EQ(setupImageCur.tavo.Input.Def[0].iSocketPort, 80);
  EXPECT_EQ(listing(setupPageInput).find("Input Device #1"), std::string::npos);

  // A count of 3: the shown port and scheme are repaired, the hidden port not.
  reset();
  conf("setup_input.conf", std::string("input_setup.iInputCount = 3\n") + devices);
  load();
  b = run(setupPageInput, SETUP_OP_REPAIR);
  EXPECT_TRUE(has(b, "Port number:  30750  was 80"));
  EXPECT_TRUE(has(b, "Notification scheme:  Polling"));
  const input_setup &in = setupImageCur.tavo.Input;
  EXPECT_EQ(in.Def[0].iSocketPort, 30750);
  EXPECT_EQ(in.Def[1].iSocketPort, 80);
  EXPECT_EQ(in.Def[2].iNotifyScheme, 2);
}

// The password must not appear in the listing, and users beyond the count are not shown: User[2]
// would be the third, while the count is 2. User[1] is left unset to show that an empty entry
// within the count still gets its block, with the same row of asterisks.
TEST_F(InfoPages, WebUsersPasswordsAndLogin) {
  conf("setup_web.conf",
       "web_setup.iUserCount = 2\nweb_setup.lUserLoginRequired = 2\nweb_setup.User[0].sName = \"alice\"\n"
       "web_setup.User[0].sPassword = \"pw1\"\nweb_setup.User[2].sName = \"carol\"\n");
  load();
  std::string l = listing(setupPageWeb);
  EXPECT_NE(l.find("\nWeb User #1\n  User Name                : alice\n"
                   "  Password                 : ***************\n"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("\nWeb User #2\n  User Name                : \n  Password                 : ***************\n"),
            std::string::npos);
  EXPECT_EQ(l.find("pw1"), std::string::npos);
  EXPECT_EQ(l.find("Web User #3"), std::string::npos);
  std::vector<std::string> b = run(setupPageWeb, SETUP_OP_CHECK);
  EXPECT_TRUE(has(b, "Require Login:  2   (range 0 and 1)"));
  b = run(setupPageWeb, SETUP_OP_REPAIR);
  EXPECT_TRUE(has(b, "Require Login:  1  was 2"));
  // As with the toggle on the General page, the value 2 is replaced by the maximum, 1.
  EXPECT_EQ(setupImageCur.tavo.Web.lUserLoginRequired, 1);
}

// Every row of every page has limits in the descriptor: no internal error
// with devices of every type and medium shown.
TEST_F(InfoPages, NoRowLacksItsLimits) {
  // Nine devices cover the types 2, 3, 6, 7 and 9, with type 6 once for each of its four media.
  // The two network devices are given a port or an image size within range, since any finding
  // fails this test, not just a missing limit.
  conf("setup_device.conf",
       "device_setup.idevcount = 9\n"
       "device_setup.def[0].idev_type = 2\ndevice_setup.def[1].idev_type = 3\ndevice_setup.def[2].idev_type = 9\n"
       "device_setup.def[3].idev_type = 7\ndevice_setup.def[3].dsi.network.ifile_format = 11\n"
       "device_setup.def[3].dsi.network.inotify_scheme = 4\ndevice_setup.def[3].dsi.network.icopy_scheme = 3\n"
       "device_setup.def[3].dsi.network.itcpip_port = 30725\ndevice_setup.def[3].dsi.network.iwidth = 640\n"
       "device_setup.def[3].dsi.network.iheight = 480\ndevice_setup.def[8].dsi.network.iwidth = 640\n"
       "device_setup.def[8].dsi.network.iheight = 480\n"
       "device_setup.def[4].idev_type = 6\ndevice_setup.def[4].dsi.archive.isub_type = 1\n"
       "device_setup.def[5].idev_type = 6\ndevice_setup.def[5].dsi.archive.isub_type = 2\n"
       "device_setup.def[6].idev_type = 6\ndevice_setup.def[6].dsi.archive.isub_type = 3\n"
       "device_setup.def[7].idev_type = 6\ndevice_setup.def[7].dsi.archive.isub_type = 4\n"
       "device_setup.def[8].idev_type = 7\ndevice_setup.def[8].dsi.network.ifile_format = 8\n");
  // These switches open rows that depend on them, such as the simulator, noise sampling, K/R and
  // stale alert rows, so that their limits are tested too.
  conf("setup_misc.conf",
       "misc_setup.ingest_data_mode = 1\nmisc_setup.iIngestActPsv = 2\nmisc_setup.iPassiveType = 2\n"
       "misc_setup.lnoise_enabled = 1\nmisc_setup.inoise_az = 5\nmisc_setup.inoise_el = 1\n"
       "misc_setup.lprod_alt_pol = 1\nmisc_setup.lWindSpeedValid = 1\nmisc_setup.iWindowAlertStyle = 1\n"
       "misc_setup.lWindowAlertOnStale = 1\n");
  conf("setup_input.conf", "input_setup.iInputCount = 1\ninput_setup.Def[0].iNotifyScheme = 4\n");
  conf("setup_web.conf", "web_setup.iUserCount = 1\n");
  conf("setup_site.conf", "site_setup.sites[1].site_name16 = \"here\"\n");
  // Capture starts before the load, so messages written while loading are searched along with
  // those of the six checks.
  testing::internal::CaptureStderr();
  load();
  for (setupPageFunction p :
       {setupPageGeneral, setupPageIngest, setupPageProduct, setupPageOutput, setupPageInput, setupPageWeb}) {
    std::vector<std::string> b = run(p, SETUP_OP_CHECK);
    // Indexes 0 to 3 are the fixed lines. Each later line is a finding and is reported as a
    // failure of its own, so one run shows them all.
    for (size_t i = 4; i < b.size(); ++i) ADD_FAILURE() << b[i];
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Internal Error"), std::string::npos) << err;
}

} // namespace
