// The information-system pages under a private X server, driven through the
// test hook: rows shown and hidden by their controlling values at once,
// typed and picked values clamped, scaled and shown again, and the values
// saved as their file encodings; a screenshot of every page is kept.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "setup_gui_fixture.h"

namespace {

using taltest::dump_field;
using taltest::file_text;
using taltest::wait_until;
using namespace setuptest;

// Runs the setup program in -tavo mode, edits one information page through the test hook, and
// compares what the widgets report with what reaches the configuration files. A test first writes
// the configuration it needs, then calls start(), open() and, after its edits, save(), in that
// order. Edits go mostly through type() and pick(), which answer with the text read back from the
// row, so clamping and rounding show in the returned string. The app handle and the tree directory
// are the state shared by these steps. File contents are compared after save() has seen the
// confirmation dialog.
class InfoPagesGui : public SetupGuiTest {
protected:
  // A fatal assertion inside the base set-up ends only that function, so HasFatalFailure() is
  // asked before any file is written below tree.config.
  void SetUp() override {
    SetupGuiTest::SetUp();
    if (HasFatalFailure()) return;
    // Every file of the set present (a missing one is reported at load).
    for (const char *f : kTavoFiles) spit(tree.config + f, "");
  }
  // Configuration files must be in place before this call. The current user is put into
  // TAVO_OPERATORS beside another name, and the wait ends when the load dialog is unmanaged, so
  // that no page command is sent while loading is still going on.
  void start() {
    std::map<std::string, std::string> env = {{"TAVO_OPERATORS", "somebody " + user()}, {"TAVO_LISTINGS", listings}};
    ASSERT_TRUE(start_app(&app, program(), {"-tavo"}, env)) << taltest::gui_app_output(app);
    ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump *loaddiag"), "managed") == "0"; }, taltest::kEventBoundMs));
  }
  // Waits until the page's form is managed, because the rows are queried directly after this
  // returns.
  void open(const char *button) {
    ASSERT_EQ(cmd(std::string("activate setupmain*") + button), "ok");
    ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump *mainmenusform"), "managed") == "1"; }, taltest::kEventBoundMs));
  }
  // These four readers send a new dump command at each call, so they give the state of that
  // moment. The tests ask "mapped" for single rows and "managed" for whole sections (paths with
  // the suffix "f").
  std::string text(const std::string &path) { return dump_field(cmd("dump " + path), "text"); }
  std::string label(const std::string &path) { return dump_field(cmd("dump " + path), "label"); }
  std::string mapped(const std::string &path) { return dump_field(cmd("dump " + path), "mapped"); }
  std::string managed(const std::string &path) { return dump_field(cmd("dump " + path), "managed"); }
  // Types a text into a row and answers what the row shows then.
  std::string type(const std::string &path, const std::string &value) {
    EXPECT_EQ(cmd("text " + path + " " + value), "ok") << path;
    return text(path);
  }
  // The row path ends in "h" and the zero-based hint number is appended to it, so hint 0 of a row
  // is the widget "...h0". The answer is read from the separate path of the value field that the
  // hint fills.
  std::string pick(const std::string &row, int hint, const std::string &path) {
    EXPECT_EQ(cmd("activate " + row + std::to_string(hint)), "ok") << row;
    return text(path);
  }
  // The save is confirmed by a dialog, not by the reply to the command. Without the wait, a
  // following cfg() could read a file before it is written.
  void save() {
    ASSERT_EQ(cmd("activate setupmain*setupexitpdw.button_0"), "ok");
    ASSERT_TRUE(wait_until([&]() { return dump_field(cmd("dump *warndiag"), "managed") == "1"; }, taltest::kEventBoundMs));
    EXPECT_EQ(dump_field(cmd("dump *warndiag.Message"), "label"), "Setup files successfully saved");
  }
  void shot(const std::string &name) {
    // Gives the display 200 ms to finish drawing before the picture is taken.
    usleep(200000);
    EXPECT_EQ(cmd("shot *mainmenusform " + artefacts + name + ".png"), "ok") << name;
  }
  // Newlines are put around the wanted line so that only a whole line matches: "x = 1" is not
  // found in "x = 100". A last line without its newline does not match either.
  static bool hasLine(const std::string &text, const std::string &line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
  }
};

// One pass over the general page: each edit is checked on the screen at once, and the saved
// numbers are checked together at the end.
TEST_F(InfoPagesGui, GeneralRowsShowHideAndSaveTheirEncodings) {
  // The stale flag starts at 0, so that further down the timeout row stays hidden until the toggle
  // is set, even though the alert style already shows the toggle itself.
  spit(tree.config + "setup_misc.conf", "misc_setup.lWindowAlertOnStale = 0\n");
  start();
  open("tavogeneralpb");
  EXPECT_EQ(label(rowPath(2, 1, 1, 0, "l")), "Timezone for data recording");
  EXPECT_EQ(label(rowPath(2, 1, 1, 0)), "Local Time");
  shot("page_general");
  // Kilobytes shown in megabytes of 1000.
  EXPECT_EQ(type(rowPath(2, 3, 6, 0), "2.5"), "2.5 megabytes");
  // Saved as 1500 in ifkbytes_product_raw, by the same factor of 1000 as the row before.
  EXPECT_EQ(type(rowPath(2, 3, 6, 2), "1.5"), "1.5 megabytes");
  // Alert style shows its two toggles; the stale toggle the timeout.
  EXPECT_EQ(mapped(rowPath(2, 5, 9, 0)), "0");
  // Sets the alert style to 1. Both dependent toggles appear, while the timeout row also needs the
  // stale toggle and remains hidden.
  EXPECT_EQ(cmd("option " + rowPath(2, 5, 8, 1) + " 1"), "ok");
  EXPECT_EQ(mapped(rowPath(2, 5, 9, 0)), "1");
  EXPECT_EQ(mapped(rowPath(2, 5, 10, 0)), "1");
  EXPECT_EQ(mapped(rowPath(2, 5, 11, 0)), "0");
  EXPECT_EQ(cmd("toggle " + rowPath(2, 5, 10, 0) + " 1"), "ok");
  EXPECT_EQ(mapped(rowPath(2, 5, 11, 0)), "1");
  EXPECT_EQ(type(rowPath(2, 5, 11, 0), "6.01"), "6.0 minutes");  // 360.6 s: 361
  // The PRODUCT priority's one hint.
  EXPECT_EQ(type(rowPath(2, 4, 7, 3), "1"), "1");
  // The row was first set to 1, so the 8 can only come from the hint.
  EXPECT_EQ(pick(rowPath(2, 4, 7, 3, "h"), 0, rowPath(2, 4, 7, 3)), "8");
  // Below the lower limit: the value is pulled up to -20, and that is also what is saved.
  EXPECT_EQ(type(rowPath(2, 4, 7, 0), "-30"), "-20");
  // A named site shows its code and check rows; 16 and 3 characters kept.
  EXPECT_EQ(mapped(rowPath(2, 6, 15, 0)), "0");
  // 19 characters are typed and the first 16 are kept. The name also makes the code row appear,
  // which is checked next.
  EXPECT_EQ(type(rowPath(2, 6, 14, 0), "ABCDEFGHIJKLMNOPQRS"), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(mapped(rowPath(2, 6, 15, 0)), "1");
  EXPECT_EQ(type(rowPath(2, 6, 15, 0), "ABCDE"), "ABC");
  // External KOR mode change hides the socket and status-product rows.
  EXPECT_EQ(mapped(rowPath(2, 1, 2, 0)), "1");
  // This toggle is saved as lkor_mode_control = 1. The row hidden by it was checked as visible
  // just before, so the change is due to the toggle.
  EXPECT_EQ(cmd("toggle " + rowPath(2, 1, 1, 3) + " 1"), "ok");
  EXPECT_EQ(mapped(rowPath(2, 1, 2, 0)), "0");
  save();
  std::string misc = cfg("setup_misc.conf"), site = cfg("setup_site.conf");
  for (const char *l : {"misc_setup.ikbytes_ingest = 2500", "misc_setup.ifkbytes_product_raw = 1500",
                        "misc_setup.iWindowAlertStyle = 1", "misc_setup.lWindowAlertOnStale = 1",
                        "misc_setup.iWindowStaleTime = 361", "misc_setup.ipri_product = 8",
                        "misc_setup.ipri_ingest = -20", "misc_setup.lkor_mode_control = 1"})
    EXPECT_TRUE(hasLine(misc, l)) << l << "\n" << misc;
  // The names typed on this page are found in entry 2 of the sites array, not in entry 0.
  EXPECT_TRUE(hasLine(site, "site_setup.sites[2].site_name16 = \"ABCDEFGHIJKLMNOP\"")) << site;
  EXPECT_TRUE(hasLine(site, "site_setup.sites[2].site_name3 = \"ABC\"")) << site;
}

// Loading replaces the stored -1 by a flag and a usable angle in memory. That conversion must not
// count as an edit, so leaving the page without a change has to end the program and leave the file
// alone.
TEST_F(InfoPagesGui, IngestDontCareLoadsAndExitsWithoutChange) {
  spit(tree.config + "setup_misc.conf",
       "misc_setup.inoise_az = -1\nmisc_setup.inoise_el = -1\nmisc_setup.lnoise_enabled = 1\n");
  struct stat before;
  // Taken before the program starts, so that a rewrite at any moment of the run would show.
  ASSERT_EQ(stat((tree.config + "setup_misc.conf").c_str(), &before), 0);
  start();
  open("tavoingestpb");
  EXPECT_EQ(label(rowPath(3, 4, 15, 1, "l")), "Azimuth during noise sample");
  EXPECT_EQ(label(rowPath(3, 4, 15, 1)), "Don't Care");
  EXPECT_EQ(mapped(rowPath(3, 4, 16, 0)), "0");
  EXPECT_EQ(label(rowPath(3, 4, 17, 0)), "Don't Care");
  // Sent with gui_send and a time limit of 300 instead of cmd(), since this button ends the
  // program.
  taltest::gui_send(&app, "activate setupmain*setupexitpdw.button_2", 300);
  EXPECT_EQ(exited(), 0);  // a normal end
  struct stat after;
  ASSERT_EQ(stat((tree.config + "setup_misc.conf").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // The nanoseconds are compared too, as a rewrite within the same second would leave tv_sec
  // equal.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // The process has already ended, so its handle is replaced by a fresh one before the fixture is
  // taken down.
  app = taltest::GuiApp();
}

// Combines stored sentinels, flag bits and scaled units on one page. The order matters, because
// later rows exist only after an earlier choice has shown them.
TEST_F(InfoPagesGui, IngestChoicesFlagsAndEncodings) {
  // ingsim_flags starts at 1, which shows "At the radar" set and the wind field off. The two
  // toggles further down turn this into the saved value 8.
  spit(tree.config + "setup_misc.conf",
       "misc_setup.inoise_az = -1\nmisc_setup.lnoise_enabled = 1\nmisc_setup.ingsim_flags = 1\n"
       "misc_setup.lMeltHeightValid = 1\n");
  // The KOR page's antenna position makes the simulator position's hints.
  spit(tree.config + "setup_ant.conf", "ant_manual_setup.ilat = 536870912\nant_manual_setup.ilon = 4026531840\n");
  start();
  open("tavoingestpb");
  shot("page_ingest");
  // "Specific Angle" shows the azimuth, 0 after the load; back to "Don't Care".
  EXPECT_EQ(cmd("toggle " + rowPath(3, 4, 15, 1) + " 1"), "ok");
  EXPECT_EQ(mapped(rowPath(3, 4, 16, 0)), "1");
  // The stored -1 has become 0 in memory, so the angle row shows a usable number instead of the
  // sentinel.
  EXPECT_EQ(text(rowPath(3, 4, 16, 0)), "0 degrees");
  // Turning the toggle off again must bring back the stored form: the save further down expects
  // inoise_az = -1, not the 0 just shown.
  EXPECT_EQ(cmd("toggle " + rowPath(3, 4, 15, 1) + " 0"), "ok");
  EXPECT_EQ(mapped(rowPath(3, 4, 16, 0)), "0");
  // Simulated data: the DSP reset goes, the simulator rows come; the wind
  // rows only with the wind field; latitude only at a fixed position.
  EXPECT_EQ(mapped(rowPath(3, 1, 2, 0)), "1");
  // Saved as ingest_data_mode = 1. The wind rows stay hidden, as they depend on their own toggle
  // as well.
  EXPECT_EQ(cmd("option " + rowPath(3, 1, 1, 0) + " 1"), "ok");
  EXPECT_EQ(mapped(rowPath(3, 1, 2, 0)), "0");
  EXPECT_EQ(mapped(rowPath(3, 1, 3, 0)), "1");
  EXPECT_EQ(mapped(rowPath(3, 1, 7, 0)), "1");
  EXPECT_EQ(mapped(rowPath(3, 1, 4, 0)), "0");
  EXPECT_EQ(label(rowPath(3, 1, 5, 2)), "At the radar");
  EXPECT_EQ(mapped(rowPath(3, 1, 6, 0)), "0");
  EXPECT_EQ(cmd("toggle " + rowPath(3, 1, 3, 1) + " 1"), "ok");
  EXPECT_EQ(mapped(rowPath(3, 1, 4, 0)), "1");
  // Shown in m/sec but saved in finer steps: -5 is written as ingsim_u0 = -25.
  EXPECT_EQ(type(rowPath(3, 1, 4, 0), "-5"), "-5.0 m/sec");
  // Rounded to whole hundredths: 0.555 becomes 56, which is shown as 0.56 and saved as ingsim_wamp
  // = 56.
  EXPECT_EQ(type(rowPath(3, 1, 4, 2), "0.555"), "0.56 m/sec");
  // Clears flag 1. Together with the 8 set by the wind toggle, the flags word goes from 1 to 8.
  EXPECT_EQ(cmd("toggle " + rowPath(3, 1, 5, 2) + " 0"), "ok");
  EXPECT_EQ(mapped(rowPath(3, 1, 6, 0)), "1");
  // The antenna position is a 32-bit binary angle: 536870912 is one eighth of 2^32, thus 45
  // degrees.
  EXPECT_EQ(label(rowPath(3, 1, 6, 0, "h0")), "45.00 deg");
  // 4026531840 lies above half of 2^32 and is read as negative: it is 2^28 short of a full turn,
  // thus -22.5 degrees.
  EXPECT_EQ(label(rowPath(3, 1, 6, 1, "h0")), "-22.50 deg");
  // The simulator keeps 16-bit angles, so 45 degrees is saved as 65536 / 8 = 8192, unlike the
  // 32-bit word the hint was made from.
  EXPECT_EQ(pick(rowPath(3, 1, 6, 0, "h"), 0, rowPath(3, 1, 6, 0)), "45.00 deg");
  // Hints and scaled values.
  EXPECT_EQ(pick(rowPath(3, 11, 28, 0, "h"), 2, rowPath(3, 11, 28, 0)), "-1.5 km");
  // Kept in centimetres: 20 km is saved as itrunc = 2000000.
  EXPECT_EQ(pick(rowPath(3, 2, 8, 0, "h"), 0, rowPath(3, 2, 8, 0)), "20.000 km");
  // A 16-bit binary angle: 0.55 * 65536 / 360 is about 100.1, saved as 100 and shown again as
  // 0.55.
  EXPECT_EQ(type(rowPath(3, 3, 13, 1), "0.55"), "0.55 degrees");
  // Text that is not a number leaves the former value in place and shows it again.
  EXPECT_EQ(type(rowPath(3, 3, 13, 1), "abc"), "0.55 degrees");
  EXPECT_EQ(pick(rowPath(3, 7, 23, 3, "h"), 1, rowPath(3, 7, 23, 3)), "33.0 dB");
  // "Passive Only" takes the noise and transmitter sections away; "Statue-Slaving" the site code.
  EXPECT_EQ(managed(rowPath(3, 4, 13, 13, "f")), "1");
  // Saved as iIngestActPsv = 1. Whole sections go, so their frames are asked for "managed", and
  // the row for the passive type comes.
  EXPECT_EQ(cmd("option " + rowPath(3, 3, 10, 1) + " 1"), "ok");
  EXPECT_EQ(managed(rowPath(3, 4, 13, 13, "f")), "0");
  EXPECT_EQ(managed(rowPath(3, 5, 20, 1, "f")), "0");
  EXPECT_EQ(mapped(rowPath(3, 3, 11, 0)), "1");
  EXPECT_EQ(cmd("option " + rowPath(3, 3, 11, 0) + " 2"), "ok");
  EXPECT_EQ(mapped(rowPath(3, 3, 12, 0)), "1");
  EXPECT_EQ(type(rowPath(3, 3, 12, 0), "ABCD"), "ABC");
  save();
  std::string misc = cfg("setup_misc.conf");
  // The option and toggle numbers sent above are positions in the widgets, while these lines hold
  // the stored values. A row can therefore look right and still be saved wrongly, which only this
  // comparison catches.
  for (const char *l :
       {"misc_setup.inoise_az = -1", "misc_setup.ingest_data_mode = 1", "misc_setup.ingsim_flags = 8", "misc_setup.ingsim_lat = 8192",
        "misc_setup.ingsim_u0 = -25", "misc_setup.ingsim_wamp = 56", "misc_setup.itrunc = 2000000",
        "misc_setup.iaz_ok_err = 100", "misc_setup.fAttnMaxCorrection = 33", "misc_setup.iIngestActPsv = 1",
        "misc_setup.iPassiveType = 2", "misc_setup.sPassiveSiteCode = \"ABC\"", "misc_setup.ifallspd_melts[0] = -15"})
    EXPECT_TRUE(hasLine(misc, l)) << l << "\n" << misc;
}

TEST_F(InfoPagesGui, ProductRowsScalesHintsAndRegions) {
  // The name of region 1 begins with a blank, which is the state the hidden-geometry check below
  // needs.
  spit(tree.config + "setup_protect.conf", "protect_setup.protected_regions[1].sname = \" x\"\n");
  start();
  open("tavoproductpb");
  shot("page_product");
  // Kept in hundredths: 7 dB/km is saved as 700.
  EXPECT_EQ(type(rowPath(4, 2, 4, 1), "7"), "7.0 dB/km");
  // This size is kept in bytes, so 12.5 megabytes becomes 12500000. The sizes on the general page
  // are kept in thousands of bytes.
  EXPECT_EQ(type(rowPath(4, 1, 3, 0), "12.5"), "12.5 megabytes");
  EXPECT_EQ(pick(rowPath(4, 4, 10, 1, "h"), 0, rowPath(4, 4, 10, 1)), "0.50 hours");
  // Kept in seconds: 0.01 hours is saved as iMaxTrackDiff = 36, replacing the half hour picked
  // before.
  EXPECT_EQ(type(rowPath(4, 4, 10, 1), "0.01"), "0.01 hours");
  EXPECT_EQ(pick(rowPath(4, 4, 10, 4, "h"), 0, rowPath(4, 4, 10, 4)), "3 files");
  // Alternating polarization shows the K/R rows; status generation off hides its time.
  EXPECT_EQ(mapped(rowPath(4, 1, 2, 0)), "0");
  EXPECT_EQ(cmd("toggle " + rowPath(4, 1, 1, 6) + " 1"), "ok");
  EXPECT_EQ(mapped(rowPath(4, 1, 2, 0)), "1");
  EXPECT_EQ(mapped(rowPath(4, 3, 7, 0)), "1");
  EXPECT_EQ(cmd("toggle " + rowPath(4, 3, 6, 0) + " 0"), "ok");
  EXPECT_EQ(mapped(rowPath(4, 3, 7, 0)), "0");
  // Scheduling: BASE first, WARN 24th, XSECT last, each with its hint.
  EXPECT_EQ(label(rowPath(4, 5, 11, 0, "l")), "BASE Product Priority");
  EXPECT_EQ(label(rowPath(4, 5, 11, 23, "l")), "WARN Product Priority");
  EXPECT_EQ(label(rowPath(4, 5, 11, 25, "l")), "XSECT Product Priority");
  // The rows are listed in an order of their own. WARN stands 24th on the page but is saved in
  // iprod_priorities[11], XSECT in [3] and BASE in [32], so a row number must not be taken as an
  // array index.
  EXPECT_EQ(pick(rowPath(4, 5, 11, 23, "h"), 0, rowPath(4, 5, 11, 23)), "40");
  EXPECT_EQ(pick(rowPath(4, 5, 11, 25, "h"), 0, rowPath(4, 5, 11, 25)), "30");
  // A value other than the hint is typed first, so that the following pick has something to
  // change.
  EXPECT_EQ(type(rowPath(4, 5, 11, 0), "7"), "7");
  EXPECT_EQ(pick(rowPath(4, 5, 11, 0, "h"), 0, rowPath(4, 5, 11, 0)), "20");
  // Warning regions: kilometres of centimetres, degrees of binary angles.
  EXPECT_EQ(type(rowPath(4, 6, 13, 0), "-12.345"), "-12.345 km");
  // 45.5 * 65536 / 360 is about 8283.02, so the saved angle is 8283, shown again as 45.50.
  EXPECT_EQ(type(rowPath(4, 6, 13, 4), "45.5"), "45.50 degrees");
  // A name beginning with a blank hides the region's geometry; a name
  // typed in shows it at once.
  EXPECT_EQ(mapped(rowPath(4, 7, 15, 0)), "0");
  // A region whose name the file does not set keeps its geometry visible, so the hiding is tied to
  // the name of region 1.
  EXPECT_EQ(mapped(rowPath(4, 8, 17, 0)), "1");
  EXPECT_EQ(cmd("text " + rowPath(4, 7, 14, 0) + " Storm"), "ok");
  EXPECT_EQ(mapped(rowPath(4, 7, 15, 0)), "1");
  save();
  std::string misc = cfg("setup_misc.conf"), prot = cfg("setup_protect.conf");
  for (const char *l : {"misc_setup.iMinVerticalGradient = 700", "misc_setup.iprod_cache_size = 12500000",
                        "misc_setup.iMaxTrackDiff = 36", "misc_setup.imax_send_queue = 3",
                        "misc_setup.lprod_alt_pol = 1", "misc_setup.istatus_product_gen = 0",
                        "misc_setup.iprod_priorities[11] = 40", "misc_setup.iprod_priorities[3] = 30",
                        "misc_setup.iprod_priorities[32] = 20"})
    EXPECT_TRUE(hasLine(misc, l)) << l << "\n" << misc;
  EXPECT_TRUE(hasLine(prot, "protect_setup.protected_regions[0].ixcenter = -1234500")) << prot;
  EXPECT_TRUE(hasLine(prot, "protect_setup.protected_regions[0].iangle = 8283")) << prot;
  // The search stops before the closing quote, so whatever fills the rest of the stored name does
  // not matter.
  EXPECT_NE(prot.find("protect_setup.protected_regions[1].sname = \"Storm"), std::string::npos) << prot;
}

// Sections depend on the device count, rows on the device type and schemes, and the LINK section
// on both. The rows of device 2 are those of device 1 plus 17, and with 24 devices the LINK
// section starts at row 1 + 24 * 17 = 409.
TEST_F(InfoPagesGui, OutputDeviceTypesCopySchemesAndLink) {
  start();
  open("tavooutputpb");
  // Count: sections shown at once; above 24 held at 24.
  EXPECT_EQ(managed(rowPath(5, 2, 1, 1, "f")), "0");
  EXPECT_EQ(type(rowPath(5, 1, 1, 0), "30"), "24");
  EXPECT_EQ(type(rowPath(5, 1, 1, 0), "2"), "2");
  EXPECT_EQ(managed(rowPath(5, 2, 1, 1, "f")), "1");
  EXPECT_EQ(managed(rowPath(5, 3, 18, 4, "f")), "1");
  EXPECT_EQ(managed(rowPath(5, 4, 35, 4, "f")), "0");
  // Device 1 a network device with a copy script and TCP/IP notification.
  EXPECT_EQ(mapped(rowPath(5, 2, 3, 0)), "1");  // window (the default type)
  // The second argument is a position in the option menu. Position 2 is saved as idev_type = 7,
  // and position 1, used for device 2 below, as 9.
  EXPECT_EQ(cmd("option " + rowPath(5, 2, 2, 0) + " 2"), "ok");
  EXPECT_EQ(mapped(rowPath(5, 2, 3, 0)), "0");
  EXPECT_EQ(mapped(rowPath(5, 2, 5, 0)), "1");
  EXPECT_EQ(cmd("option " + rowPath(5, 2, 5, 0) + " 0"), "ok");  // TAVO (Def)
  EXPECT_EQ(mapped(rowPath(5, 2, 12, 0)), "0");
  EXPECT_EQ(cmd("option " + rowPath(5, 2, 5, 0) + " 9"), "ok");  // Pipe
  EXPECT_EQ(mapped(rowPath(5, 2, 6, 0)), "1");
  EXPECT_EQ(mapped(rowPath(5, 2, 12, 0)), "1");
  EXPECT_EQ(cmd("option " + rowPath(5, 2, 5, 0) + " 0"), "ok");
  EXPECT_EQ(mapped(rowPath(5, 2, 6, 0)), "0");
  EXPECT_EQ(cmd("option " + rowPath(5, 2, 7, 4) + " 2"), "ok");  // RCP: user only
  EXPECT_EQ(mapped(rowPath(5, 2, 8, 0)), "1");
  EXPECT_EQ(mapped(rowPath(5, 2, 9, 0)), "0");
  // Menu position 4 is saved as icopy_scheme = 3. It shows the row with the password and script
  // fields, which RCP leaves hidden.
  EXPECT_EQ(cmd("option " + rowPath(5, 2, 7, 4) + " 4"), "ok");  // Script
  EXPECT_EQ(mapped(rowPath(5, 2, 9, 0)), "1");
  EXPECT_EQ(type(rowPath(5, 2, 8, 0), "ops"), "ops");
  // Six characters are typed and fifteen asterisks come back, so the display does not give away
  // the length.
  EXPECT_EQ(type(rowPath(5, 2, 9, 0), "s3cret"), "***************");
  EXPECT_EQ(type(rowPath(5, 2, 9, 1), "sendit"), "sendit");
  EXPECT_EQ(mapped(rowPath(5, 2, 10, 0)), "0");
  // Menu position 2 is saved as inotify_scheme = 4 and brings the port row.
  EXPECT_EQ(cmd("option " + rowPath(5, 2, 7, 2) + " 2"), "ok");  // TCPIP
  EXPECT_EQ(mapped(rowPath(5, 2, 10, 0)), "1");
  EXPECT_EQ(pick(rowPath(5, 2, 10, 0, "h"), 0, rowPath(5, 2, 10, 0)), "30725");
  // Device 2: a window takes the XLarge hint; as a link it shows the LINK section.
  EXPECT_EQ(managed(rowPath(5, 26, 409, 4, "f")), "0");
  EXPECT_EQ(pick(rowPath(5, 3, 20, 1, "h"), 2, rowPath(5, 3, 20, 1)), "940 pixels");
  EXPECT_EQ(cmd("option " + rowPath(5, 3, 19, 0) + " 1"), "ok");
  EXPECT_EQ(managed(rowPath(5, 26, 409, 4, "f")), "1");
  // The third field of this row lands in ilink_map[2].
  EXPECT_EQ(pick(rowPath(5, 26, 410, 2, "h"), 0, rowPath(5, 26, 410, 2)), "3");
  shot("page_output");
  // The count lowered to 1: the link device is hidden, and with it the LINK section.
  EXPECT_EQ(type(rowPath(5, 1, 1, 0), "1"), "1");
  EXPECT_EQ(managed(rowPath(5, 26, 409, 4, "f")), "0");
  EXPECT_EQ(managed(rowPath(5, 3, 18, 4, "f")), "0");
  // Raising the count again shows that the hidden device was kept: the saved file still has type 9
  // for def[1].
  EXPECT_EQ(type(rowPath(5, 1, 1, 0), "2"), "2");
  save();
  std::string dev = cfg("setup_device.conf"), link = cfg("setup_link.conf");
  for (const char *l : {"device_setup.idevcount = 2", "device_setup.def[0].idev_type = 7",
                        "device_setup.def[0].dsi.network.icopy_scheme = 3",
                        "device_setup.def[0].dsi.network.inotify_scheme = 4",
                        "device_setup.def[0].dsi.network.itcpip_port = 30725",
                        "device_setup.def[0].dsi.network.sUserName = \"ops\"",
                        "device_setup.def[0].dsi.network.sScriptName = \"sendit\"", "device_setup.def[1].idev_type = 9"})
    EXPECT_TRUE(hasLine(dev, l)) << l << "\n" << dev;
  EXPECT_NE(dev.find("device_setup.def[0].dsi.network.sPassword = "), std::string::npos);
  // The password key is present in the file, but the typed text must not be readable there.
  EXPECT_EQ(dev.find("s3cret"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((tree.config + "setup_device.conf").c_str(), &st), 0);
  // The mask 07777 also covers the set-id and sticky bits, so the mode has to be exactly owner
  // read and write.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(hasLine(link, "link_setup.ilink_map[2] = 3")) << link;
}

// Device n has its own section n + 1, so the count decides which section frames are managed.
TEST_F(InfoPagesGui, InputDevicesCountSchemeAndPort) {
  start();
  open("tavoinputpb");
  shot("page_input");
  EXPECT_EQ(type(rowPath(6, 1, 1, 0), "3"), "3");
  EXPECT_EQ(managed(rowPath(6, 4, 5, 1, "f")), "1");
  EXPECT_EQ(managed(rowPath(6, 5, 7, 1, "f")), "0");
  // Held at 16 devices. The last of them is in section 17, whose frame is checked next.
  EXPECT_EQ(type(rowPath(6, 1, 1, 0), "99"), "16");
  EXPECT_EQ(managed(rowPath(6, 17, 31, 1, "f")), "1");
  EXPECT_EQ(type(rowPath(6, 1, 1, 0), "3"), "3");
  EXPECT_EQ(mapped(rowPath(6, 2, 3, 0)), "0");
  // Menu position 1 is saved as iNotifyScheme = 4 and shows the port row.
  EXPECT_EQ(cmd("option " + rowPath(6, 2, 2, 4) + " 1"), "ok");
  EXPECT_EQ(mapped(rowPath(6, 2, 3, 0)), "1");
  // Below the allowed range, so the port is raised to 5001.
  EXPECT_EQ(type(rowPath(6, 2, 3, 0), "80"), "5001");
  EXPECT_EQ(pick(rowPath(6, 2, 3, 0, "h"), 0, rowPath(6, 2, 3, 0)), "30750");
  // Larger than 32767, so it would come back changed if the port passed through a signed 16-bit
  // number.
  EXPECT_EQ(type(rowPath(6, 2, 3, 0), "40000"), "40000");
  EXPECT_EQ(type(rowPath(6, 2, 2, 0), "radar"), "radar");
  EXPECT_EQ(cmd("option " + rowPath(6, 2, 2, 3) + " 1"), "ok");
  save();
  std::string in = cfg("setup_input.conf");
  for (const char *l : {"input_setup.iInputCount = 3", "input_setup.Def[0].iNotifyScheme = 4",
                        "input_setup.Def[0].iSocketPort = 40000", "input_setup.Def[0].sName = \"radar\"",
                        "input_setup.Def[0].iCommandLineSyntax = 1"})
    EXPECT_TRUE(hasLine(in, l)) << l << "\n" << in;
}

// Follows one stored and one newly typed password through the page, the saved file and the
// listing.
TEST_F(InfoPagesGui, WebPasswordsStayMaskedAndKept) {
  spit(tree.config + "setup_web.conf",
       "web_setup.iUserCount = 1\nweb_setup.User[0].sName = \"alice\"\nweb_setup.User[0].sPassword = \"pw1\"\n");
  start();
  open("tavowebpb");
  const std::string stars(15, '*');
  EXPECT_EQ(text(rowPath(7, 2, 2, 0)), "alice");
  EXPECT_EQ(text(rowPath(7, 2, 2, 1)), stars);
  // Return without an edit keeps the stored password.
  EXPECT_EQ(type(rowPath(7, 2, 2, 1), stars), stars);
  EXPECT_EQ(managed(rowPath(7, 3, 2, 2, "f")), "0");
  // Raising the user count shows the section of the second user, whose fields are filled next.
  EXPECT_EQ(type(rowPath(7, 1, 1, 1), "2"), "2");
  EXPECT_EQ(managed(rowPath(7, 3, 2, 2, "f")), "1");
  EXPECT_EQ(type(rowPath(7, 3, 3, 0), "bob"), "bob");
  EXPECT_EQ(text(rowPath(7, 3, 3, 1)), stars);  // empty, still masked
  EXPECT_EQ(type(rowPath(7, 3, 3, 1), "s3cret"), stars);
  // The client count is held between 1 and 100. The last value, 100, is the one saved.
  EXPECT_EQ(type(rowPath(7, 1, 1, 0), "0"), "1");
  EXPECT_EQ(type(rowPath(7, 1, 1, 0), "500"), "100");
  shot("page_web");
  save();
  std::string web = cfg("setup_web.conf");
  // pw1 must survive although the row was confirmed with its asterisks: the mask text itself must
  // not be stored as the password.
  for (const char *l : {"web_setup.iClientCount = 100", "web_setup.iUserCount = 2",
                        "web_setup.User[0].sPassword = \"pw1\"", "web_setup.User[1].sName = \"bob\"",
                        "web_setup.User[1].sPassword = \"s3cret\""})
    EXPECT_TRUE(hasLine(web, l)) << l << "\n" << web;
  struct stat st;
  ASSERT_EQ(stat((tree.config + "setup_web.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The listing shows asterisks only.
  ASSERT_EQ(cmd("activate setupmain*setupexitpdw.button_1"), "ok");
  std::string l = listing();
  EXPECT_NE(l.find("TAVO Web Setups"), std::string::npos);
  EXPECT_EQ(l.find("pw1"), std::string::npos);
  EXPECT_EQ(l.find("s3cret"), std::string::npos);
  int n = 0;
  // The colon and the newline around the mask make a match cover a complete value, and the search
  // moves on one character after each hit. One line is expected for each of the two users.
  for (size_t i = l.find(": " + stars + "\n"); i != std::string::npos; i = l.find(": " + stars + "\n", i + 1)) ++n;
  EXPECT_EQ(n, 2);
}

} // namespace
