// Settings load with repairs, and the console commands save and restore
// with their dialogues, driven through the chat console.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "kor8_fixture.h"
#include "tal/setup_file.h"

namespace {

using kor8test::Kor8State;

// A file that cannot be opened gives an empty string, so searching the text of a missing file ends
// in npos and not in an error.
std::string fileText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What fn printed to a stream.
std::string setuptestCapture(const std::function<void(FILE *)> &fn) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fn(f);
  // The stream must be closed before buf and len are read: open_memstream brings them up to date
  // only on a flush or close. The buffer then belongs to the caller, hence the free after the
  // copy.
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

// Counts newline characters, so a last line without one is not counted.
int lineCount(const std::string &s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Thread ids of this process.
std::set<std::string> threadIds() {
  // Entries starting with a dot are the directory links "." and ".."; the other names are the
  // numeric thread ids, one for each live thread.
  std::set<std::string> ids;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    closedir(d);
  }
  return ids;
}

class SettingsCommands : public Kor8State {
protected:
  std::string conf() { return tree.config + "kor8.conf"; }
  // Moves a file's modification time, as another program's save would.
  void touchBack(const char *name) {
    // The time set is fixed, so only the first call on a file is sure to change its time. A test
    // that needs a second change touches another file.
    std::string path = tree.config + name;
    timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
  }
  // The test reads the chat console in place of the host.  The factory
  // settings open a network host link whose transmit task drains the chat
  // console for the host, so the console's read end is kept from it.
  void SetUp() override {
    Kor8State::SetUp();
    // Taken after the base set-up, which leaves the read end in chatOutReadFd. From here on
    // consoleFd is the only copy, and command() reads through it.
    consoleFd = chatOutReadFd;
    chatOutReadFd = -1;
  }
  void TearDown() override {
    // The tasks stop while the read end is still hidden from them. Then the descriptor goes back,
    // so the base tear-down finds the value its set-up left.
    stopTasks();
    chatOutReadFd = consoleFd;
    Kor8State::TearDown();
  }
  // Runs one command line as the command loop would.
  std::string command(const char *line, const char *answers = "") {
    // The answers are queued together with the command, because kor8CommandOnce runs in this
    // thread and asks its questions before it returns. With "save" and "no\r" the input is
    // "save\rno\r".
    type(std::string(line) + "\r" + answers);
    kor8CommandOnce();
    // The output is buffered by the stream; without the flush the read below could miss the end of
    // the dialogue.
    fflush(chatOut);
    std::string s;
    char b[4096];
    // Reading goes on until read returns zero or an error, so the descriptor must not block once
    // the console is drained.
    ssize_t n;
    while ((n = read(consoleFd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
    return s;
  }
  int consoleFd = -1;
};

TEST_F(SettingsCommands, LoadRepairsOutOfRangeValues) {
  {
    // The inner block closes the stream at its end, so the whole text is in the file before
    // iLoadSettings opens it.
    std::ofstream f(conf());
    f << "kor8_nv.fAuxAnt_offsetAZ = 10\n"
         "kor8_nv.isio_devType = 7\n"
         "kor8_nv.azsetup.lvtach_model = 3\n"
         "kor8_nv.iKx44Card = 2\n";
  }
  kor8_nv rec;
  std::string report = setuptestCapture([&](FILE *f) { iLoadSettings(&rec, f); });
  // The report follows the order of the load's own checks, not that of the file: lvtach_model is
  // written third but reported first.
  EXPECT_EQ(report, "kor8_nv.azsetup.lvtach_model changed from 3 to 1\n"
                    "kor8_nv.isio_devType changed from 7 to 2\n"
                    "kor8_nv.fAuxAnt_offsetAZ changed from 10 to 0\n");
  // The name without an index, iKx44Card, fills element 0 of the array and is not reported as a
  // repair. The file gives no second card, so the -1 comes from the load.
  EXPECT_EQ(rec.iKx44Cards[0], 2);
  EXPECT_EQ(rec.iKx44Cards[1], -1);
  EXPECT_EQ(rec.isio_devType, 2);
}

TEST_F(SettingsCommands, SaveWithoutChangesWritesNothing) {
  EXPECT_EQ(command("save"), "\rKOR> save\r\nNo changes need to be saved\r\n");
  // No settings file exists at the start, and the unchanged live record counts as equal to what a
  // load without a file gives. A save must therefore not create kor8.conf.
  struct stat st;
  EXPECT_NE(stat(conf().c_str(), &st), 0);
}

TEST_F(SettingsCommands, SaveListsChangesAndAsks) {
  // The direct save writes a file to compare with, so the port set next is the single difference
  // the command lists.
  ASSERT_EQ(iSaveSettings(&kor8Live), TAL_SUCCESS);
  kor8Live.isio_ipPort = 31000;
  // A refused save must leave the file alone, which is why the same difference is listed again by
  // the next command.
  EXPECT_EQ(command("save", "no\r"), "\rKOR> save\r\nThe following changes will be saved:\r\n"
                                     "  kor8_nv.isio_ipPort : 30785 ==> 31000\r\n"
                                     "Continue? (Y) no\r\n  CANCEL - No changes have been saved\r\n");
  EXPECT_EQ(fileText(conf()).find("isio_ipPort = 31000"), std::string::npos);
  // An empty answer takes the default in brackets, here Y. The save after it finds record and file
  // equal and asks nothing.
  EXPECT_EQ(command("save", "\r"), "\rKOR> save\r\nThe following changes will be saved:\r\n"
                                   "  kor8_nv.isio_ipPort : 30785 ==> 31000\r\n"
                                   "Continue? (Y) \r\n  Saving current settings... DONE\r\n");
  EXPECT_NE(fileText(conf()).find("kor8_nv.isio_ipPort = 31000\n"), std::string::npos);
  EXPECT_EQ(command("save"), "\rKOR> save\r\nNo changes need to be saved\r\n");
}

TEST_F(SettingsCommands, SaveWarnsWhenFilesChangedOnDisk) {
  ASSERT_EQ(iSaveSettings(&kor8Live), TAL_SUCCESS);
  touchBack("setup_ant.conf");
  const char *warning = "\rKOR> save\r\nWARNING: Configuration files have changed on disk\r\n"
                        "         since the last time they were referenced.\r\n";
  // With the warning the default turns to N, so a bare Enter cancels where it would confirm an
  // ordinary save.
  EXPECT_EQ(command("save", "\r"),
            std::string(warning) + "Continue? (N) \r\n  CANCEL - No changes have been saved\r\n");
  // Answering y only passes the warning; the comparison still follows, and the record itself has
  // not changed.
  EXPECT_EQ(command("save", "y\r"), std::string(warning) + "Continue? (N) y\r\nNo changes need to be saved\r\n");
  // The load of the save took the new time: no warning any more.
  EXPECT_EQ(command("save"), "\rKOR> save\r\nNo changes need to be saved\r\n");
  touchBack("kor8.conf");
  // An answer such as "nope" cancels just as "no" does.
  EXPECT_EQ(command("save", "nope\r"),
            std::string(warning) + "Continue? (N) nope\r\n  CANCEL - No changes have been saved\r\n");
}

TEST_F(SettingsCommands, RestoreFactoryUndoTwiceAndSaved) {
  // The saved port, 31000, differs from the factory value 30785, so a factory restore has exactly
  // one change to list while a saved restore has none.
  kor8Live.isio_ipPort = 31000;
  ASSERT_EQ(iSaveSettings(&kor8Live), TAL_SUCCESS);
  EXPECT_EQ(command("restore"), "\rKOR> restore\r\nPlease choose 'Factory', 'Saved', or 'Undo'.\a\r\n");
  EXPECT_EQ(command("restore undo"), "\rKOR> restore undo\r\nSorry, there is nothing to Undo.\a\r\n");
  EXPECT_EQ(command("restore saved"), "\rKOR> restore saved\r\nRestoring saved settings...\r\n"
                                      "  No changes need to be loaded\r\n");
  // Cancelling must leave the live record untouched; the next check reads it directly. The option
  // may be shortened to "f".
  EXPECT_EQ(command("restore f", "n\r"), "\rKOR> restore f\r\nRestoring factory settings...\r\n"
                                         "The following changes will be loaded:\r\n"
                                         "  kor8_nv.isio_ipPort : 31000 ==> 30785\r\n"
                                         "Continue? (Y) n\r\n  CANCEL - No changes have been loaded\r\n");
  EXPECT_EQ(kor8Live.isio_ipPort, 31000);
  EXPECT_EQ(command("restore factory", "yes\r"), "\rKOR> restore factory\r\nRestoring factory settings...\r\n"
                                                 "The following changes will be loaded:\r\n"
                                                 "  kor8_nv.isio_ipPort : 31000 ==> 30785\r\n"
                                                 "Continue? (Y) yes\r\n  New settings have been loaded\r\n");
  EXPECT_EQ(kor8Live.isio_ipPort, 30785);
  // Undo puts back the record from before the last restore and is then used up: a second undo
  // finds nothing, so it does not switch back and forth.
  EXPECT_EQ(command("restore undo", "\r"), "\rKOR> restore undo\r\nUndoing last 'Restore' command...\r\n"
                                           "The following changes will be loaded:\r\n"
                                           "  kor8_nv.isio_ipPort : 30785 ==> 31000\r\n"
                                           "Continue? (Y) \r\n  New settings have been loaded\r\n");
  EXPECT_EQ(kor8Live.isio_ipPort, 31000);
  EXPECT_EQ(command("restore undo"), "\rKOR> restore undo\r\nSorry, there is nothing to Undo.\a\r\n");
}

TEST_F(SettingsCommands, FactoryRecordWrittenBySave) {
  {
    std::ofstream f(conf());
    f << "kor8_nv.isio_ipPort = 31000\n";
  }
  kor8_nv rec;
  iLoadSettings(&rec, nullptr);
  // The loaded record becomes the live one, as after a start with this file. The factory restore
  // then changes the port back to 30785, and the save writes that record out.
  memcpy(&kor8Live, &rec, sizeof rec);
  EXPECT_EQ(command("restore factory", "\r").find("  New settings have been loaded\r\n") != std::string::npos, true);
  command("save", "\r");
  std::string text = fileText(conf());
  // The count covers the whole file, so adding or removing a written setting changes this number.
  EXPECT_EQ(lineCount(text), 554);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the file begins with these lines, in this order.
  EXPECT_EQ(text.rfind("kor8_nv.sVersion = \"8.09\"\nkor8_nv.version = 9\nkor8_nv.minorev = 3\n"
                       "kor8_nv.iKx44Cards[0] = -1\nkor8_nv.iKx44Cards[1] = -1\nkor8_nv.lKx44LineDiags = 1\n",
                       0),
            0u);
}

TEST_F(SettingsCommands, EquationsAreSavedInCanonicalFormOrTheOperatorsText) {
  // The negation covers the whole expression that follows it, not just sLocal. The saved text
  // shows this with brackets: !(sLocal & sServoPwr).
  strcpy(kor8Live.boolist[0].equation, "cRadiate = !sLocal & sServoPwr");
  strcpy(kor8Live.boolist[0].comment, "radiate");
  // The XOR of four inputs is written back as typed, while the first equation is rewritten in
  // canonical form.
  strcpy(kor8Live.boolist[1].equation, "c5 = s1 ^ s2 ^ s3 ^ s4");
  strcpy(kor8Live.boolist[2].comment, "comment without equation");
  parseAllEquations(kor8Live.boolist, false);
  command("save", "\r");
  std::string text = fileText(conf());
  EXPECT_NE(text.find("kor8_nv.boolist[0].comment = \"radiate\"\n"
                      "kor8_nv.boolist[0].equation = \"cRadiate = !(sLocal & sServoPwr)\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("kor8_nv.boolist[1].equation = \"c5 = s1 ^ s2 ^ s3 ^ s4\"\n"), std::string::npos);
  // An entry with a comment but no equation is left out of the file altogether.
  EXPECT_EQ(text.find("boolist[2]"), std::string::npos);
  // Loaded again (a restart), the XOR compiles and a save finds nothing to do.
  kor8_nv rec;
  iLoadSettings(&rec, nullptr);
  memcpy(&kor8Live, &rec, sizeof rec);
  parseAllEquations(kor8Live.boolist, false);
  // Bit n of the truth word is the result for input pattern n. An XOR is 1 for an odd number of
  // set inputs, so patterns 1, 2, 4, 7, 8, 11, 13 and 14 give 0x6996.
  EXPECT_EQ(boolEqns[1].truth, 0x6996);
  EXPECT_EQ(command("save"), "\rKOR> save\r\nNo changes need to be saved\r\n");
}

TEST_F(SettingsCommands, SwapRestartsTasksWithTheSameThreadCount) {
  computeRates();
  startTasks();
  // Taken with all tasks running; each command below must come back to this number, so a thread
  // left behind or not started again shows up.
  int before = iProcessThreadCount();
  ASSERT_GT(before, 0);
  const int tasks = taskCount;   // CS-Tick and the host link tasks of the default network link
  ASSERT_GE(tasks, 1);
  // The menus are left at their first question with 'q'.
  const std::pair<const char *, const char *> lines[] = {
      {"status", "q\r"}, {"inu", "q\r"}, {"restore saved", ""}, {"axis az", "q\r"}, {"control", "q\r"}};
  for (const auto &[l, answers] : lines) {
    // The thread count is the same whether tasks were restarted or never stopped, so the ids are
    // compared as well.
    std::set<std::string> old = threadIds();
    type(std::string(l) + "\r" + answers);
    kor8CommandOnce();
    EXPECT_NE(threadIds(), old) << l;  // the task was stopped and started again
    EXPECT_EQ(iProcessThreadCount(), before) << l;
    EXPECT_EQ(taskCount, tasks) << l;  // CS-Tick, Servos, Watchdog and the host link tasks
  }
  // The order of the table must also survive the restarts: these three tasks keep the first slots,
  // ahead of the host link tasks.
  EXPECT_STREQ(taskTable[0].name, "CS-Tick");
  EXPECT_STREQ(taskTable[1].name, "Servos");
  EXPECT_STREQ(taskTable[2].name, "Watchdog");
}

} // namespace
