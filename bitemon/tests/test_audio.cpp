// Audio alarm client: the bytes of its queue messages (read here straight
// from the queue), the speech setup file and its repair, the start of the
// stand-in server, and the refusal of a message that would not fit.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "bitemon/audio.h"
#include "tal/motif.h"
#include "taltest/gui.h"
#include "taltest/tree.h"

namespace {

struct Message {
  ssize_t size;
  int command;
  std::string text;
};

// The speech setup file written by offsets.
struct SpeechFile {
  unsigned char b[260] = {};
  bool tag = true;
  void i32(int off, int32_t v) { memcpy(b + off, &v, 4); }
  void str(int off, const char *s) { memcpy(b + off, s, strlen(s)); }
  void write(const std::string &config) {
    if (tag) str(0, "say_server_file_format_9_2_98");
    std::ofstream(config + "TAVOSPEECHSETUP.DAT", std::ios::binary).write(reinterpret_cast<char *>(b), sizeof b);
  }
};

class AudioTest : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"TAVO_AUDIO"}; }
  void SetUp() override {
    TreeTest::SetUp();
    unsetenv("TAVO_SOUNDS");
  }
  void createQueue() {
    ASSERT_EQ(msgQueCreate(&queue, "TAVO_AUDIO"), TAL_SUCCESS);
    ASSERT_EQ(audioStart(), TAL_SUCCESS);
    ASSERT_EQ(drain().size(), 1u);   // the start message
  }
  std::vector<Message> drain() {
    std::vector<Message> out;
    struct {
      long type;
      char text[1024];
    } m;
    for (;;) {
      ssize_t n = msgrcv(queue, &m, sizeof m.text, 0, IPC_NOWAIT);
      if (n < 0) break;
      out.push_back({n, static_cast<unsigned char>(m.text[0]), std::string(m.text + 1)});
    }
    return out;
  }
  int queue = -1;
};

TEST_F(AudioTest, RunningServerGetsOneEmptyStartMessage) {
  ASSERT_EQ(msgQueCreate(&queue, "TAVO_AUDIO"), TAL_SUCCESS);
  EXPECT_EQ(audioStart(), TAL_SUCCESS);
  std::vector<Message> m = drain();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].size, 2);
  EXPECT_EQ(m[0].command, 1);
  EXPECT_EQ(m[0].text, "");
  EXPECT_EQ(audioStop(), TAL_SUCCESS);
  m = drain();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].command, 2);
  EXPECT_EQ(m[0].size, 2);
}

TEST_F(AudioTest, AlarmsFollowTheSetupFileReadAtEachAlarm) {
  createQueue();
  SpeechFile f;
  f.b[154] = 1;   // lBeepRed
  f.b[156] = 50;  // iVolume
  f.write(tree.config);
  EXPECT_EQ(audioAlarmRed(), TAL_SUCCESS);
  EXPECT_EQ(audioAlarmYellow(), TAL_SUCCESS);   // lBeepYellow 0: nothing
  std::vector<Message> m = drain();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].command, 8);
  EXPECT_EQ(m[0].text, "50");
  EXPECT_EQ(m[0].size, 4);

  // Sound files: TAVO_SOUNDS and the file name joined with nothing between.
  f.b[152] = 1;   // lUseSoundFiles
  f.str(157, "red.wav");
  f.str(207, "<none>");
  f.write(tree.config);
  setenv("TAVO_SOUNDS", "/sounds/", 1);
  EXPECT_EQ(audioAlarmRed(), TAL_SUCCESS);
  EXPECT_EQ(audioAlarmYellow(), TAL_SUCCESS);   // "<none>": nothing, beep or not
  m = drain();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].command, 6);
  EXPECT_EQ(m[0].text, "/sounds/red.wav");
  EXPECT_EQ(m[0].size, static_cast<ssize_t>(strlen("/sounds/red.wav") + 2));
}

TEST_F(AudioTest, ASoundPathTooLongForAMessageIsRefusedNotCut) {
  createQueue();
  SpeechFile f;
  f.b[152] = 1;
  f.b[154] = 1;
  f.str(157, "red.wav");
  f.write(tree.config);
  setenv("TAVO_SOUNDS", std::string(600, 'x').c_str(), 1);
  EXPECT_NE(audioAlarmRed(), TAL_SUCCESS);
  EXPECT_TRUE(drain().empty());
  f.i32(100, 1);   // lSpeechOn
  f.i32(140, 1);   // lSimpleSpeech
  f.write(tree.config);
  EXPECT_NE(audioSpeak(std::string(600, 'y').c_str()), TAL_SUCCESS);
  EXPECT_TRUE(drain().empty());
}

TEST_F(AudioTest, SpeechSendsParametersThenThePhrase) {
  createQueue();
  SpeechFile f;
  f.i32(100, 1);   // lSpeechOn
  f.str(104, "voice");
  f.i32(136, 7);
  f.write(tree.config);
  EXPECT_EQ(audioSpeak(" \t\r\n"), TAL_SUCCESS);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(audioSpeak("radar fault"), TAL_SUCCESS);
  std::vector<Message> m = drain();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].command, 4);
  EXPECT_EQ(m[0].text, "7 voice");
  EXPECT_EQ(m[1].command, 5);
  EXPECT_EQ(m[1].text, "radar fault");
  f.i32(140, 1);   // lSimpleSpeech
  f.write(tree.config);
  EXPECT_EQ(audioSpeak("hello"), TAL_SUCCESS);
  m = drain();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].command, 3);
  EXPECT_EQ(m[0].text, "hello");
}

TEST_F(AudioTest, SetupFileWithoutTheTagGivesZerosAndTheFiveDefaults) {
  SpeechFile f;
  f.tag = false;
  f.i32(100, 1);
  f.b[154] = 1;
  f.write(tree.config);
  audioSetupRead();
  const tavo_speech_setup *s = audioSetup();
  EXPECT_EQ(s->lSpeechOn, 0);
  EXPECT_EQ(s->lBeepRed, 0);
  EXPECT_EQ(s->lRepeatForever, 1);
  EXPECT_EQ(s->iRepeatCount, 0);
  EXPECT_EQ(s->iVolume, 50);
  EXPECT_STREQ(s->sRedSound, "default.wav");
  EXPECT_STREQ(s->sYellowSound, "default.wav");

  // A valid file whose red sound name starts with a control byte is repaired.
  SpeechFile g;
  g.b[157] = 1;
  g.str(207, "yellow.wav");
  g.b[156] = 80;
  g.write(tree.config);
  audioSetupRead();
  EXPECT_STREQ(audioSetup()->sRedSound, "default.wav");
  EXPECT_STREQ(audioSetup()->sYellowSound, "yellow.wav");
  EXPECT_EQ(audioSetup()->iVolume, 80);

  // The writer puts the tag in front and writes 260 bytes.
  audioSetupWrite();
  std::string bytes = taltest::file_text(tree.config + "TAVOSPEECHSETUP.DAT");
  ASSERT_EQ(bytes.size(), 260u);
  EXPECT_EQ(bytes.substr(0, 29), "say_server_file_format_9_2_98");
  EXPECT_EQ(static_cast<unsigned char>(bytes[156]), 80);
}

TEST_F(AudioTest, RepeatSendsItsCountAndStops) {
  createQueue();
  SpeechFile f;
  f.b[154] = 1;
  f.b[156] = 30;
  f.i32(144, 0);   // lRepeatForever
  f.i32(148, 3);   // iRepeatCount
  f.write(tree.config);
  audioRepeatStart();
  EXPECT_TRUE(audioRepeatRunning());
  std::vector<Message> all;
  ASSERT_TRUE(taltest::wait_until(
      [&] {
        for (const Message &m : drain()) all.push_back(m);
        return !audioRepeatRunning() && all.size() >= 3;
      },
      taltest::kEventBoundMs));
  usleep(100000);   // a short window in which a fourth message would show
  for (const Message &m : drain()) all.push_back(m);
  ASSERT_EQ(all.size(), 3u);
  for (const Message &m : all) {
    EXPECT_EQ(m.command, 8);
    EXPECT_EQ(m.text, "30");
  }
}

// The repeat runs from the interval timer's signal, which may come between
// a call's return and the test of its errno: a tick leaves errno as it
// was, also when its own send fails (here there is no queue).
TEST_F(AudioTest, ARepeatTickKeepsTheErrnoOfTheCodeItInterrupts) {
  SpeechFile f;
  f.b[154] = 1;    // lBeepRed
  f.b[156] = 30;   // iVolume
  f.i32(144, 0);   // lRepeatForever
  f.i32(148, 1);   // iRepeatCount: the first tick is the last
  f.write(tree.config);
  audioRepeatStart();
  ASSERT_TRUE(audioRepeatRunning());
  // Only this thread takes the signal; nothing here sets errno.
  errno = EDOM;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  while (audioRepeatRunning() && std::chrono::steady_clock::now() < end) {
  }
  const int after = errno;
  ASSERT_FALSE(audioRepeatRunning());
  EXPECT_EQ(after, EDOM) << strerror(after);
}

TEST_F(AudioTest, MissingServerIsStartedFromTheProgramDirectory) {
  std::string bin = tree.root + "/bin/";
  mkdir(bin.c_str(), 0755);
  std::string fake = std::string(taltest::build_bin_dir()) + "bitemon_fakeaudio";
  ASSERT_EQ(symlink(fake.c_str(), (bin + "audio").c_str()), 0);
  setenv("TAVO_BIN", bin.c_str(), 1);
  std::string log = tree.root + "/audio.log";
  setenv("BITEMON_AUDIO_LOG", log.c_str(), 1);
  EXPECT_EQ(audioStart(), TAL_SUCCESS);
  EXPECT_EQ(audioStop(), TAL_SUCCESS);
  std::string want = "argv " + bin + "audio tavo_audio\n" + std::to_string(bin.size() + 5 + 2) + " 1 1 " + bin +
                     "audio\n2 1 2 \n";
  EXPECT_TRUE(taltest::wait_until([&] { return taltest::file_text(log) == want; }, taltest::kEventBoundMs)) << taltest::file_text(log);
  unsetenv("BITEMON_AUDIO_LOG");
}

}  // namespace
