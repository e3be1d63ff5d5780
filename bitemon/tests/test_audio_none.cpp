// bitemon in a tree without an audio server program: the start says so once,
// in one line that names the program looked for, starts no child to fail on
// it, and bitemon goes on without sound (the alarms' sends fail quietly).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bitemon/audio.h"
#include "tal/status.h"
#include "taltest/tree.h"

namespace {

class AudioNone : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"TAVO_AUDIO"}; }
};

// Runs fn with standard output and error in files; their texts.
template <class F>
void captured(F fn, std::string *out, std::string *err, const std::string &dir) {
  fflush(stdout);
  fflush(stderr);
  const int savedOut = dup(1), savedErr = dup(2);
  const std::string o = dir + "/out.txt", e = dir + "/err.txt";
  int fo = open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), fe = open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fo, 1);
  dup2(fe, 2);
  fn();
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  close(fo);
  close(fe);
  std::stringstream so, se;
  so << std::ifstream(o).rdbuf();
  se << std::ifstream(e).rdbuf();
  *out = so.str();
  *err = se.str();
}

TEST_F(AudioNone, NoServerProgramIsSaidOnceAndNothingIsStarted) {
  const std::string bin = tree.root + "/bin/";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  setenv("TAVO_BIN", bin.c_str(), 1);
  std::string out, err;
  tal_status st = TAL_SUCCESS;
  captured([&] { st = audioStart(); }, &out, &err, tree.root);
  EXPECT_NE(st, TAL_SUCCESS);
  EXPECT_EQ(out, "Can't find audio server: no program " + bin + "audio, alarms will not sound\n");
  EXPECT_EQ(err, "");
  // Alarms go on without sound and without a word.
  captured([&] { audioAlarmRed(); audioAlarmYellow(); audioStop(); }, &out, &err, tree.root);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  unsetenv("TAVO_BIN");
}

} // namespace
