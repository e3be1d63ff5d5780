// Audio alarm client: starts the audio server when its queue is missing,
// sends alarm, beep, speech and stop commands, repeats the red alarm once a
// second on request, and keeps the speech setup record.
#include "bitemon/audio.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/motif.h"
#include "tal/process.h"
#include "tal/timer.h"

namespace {

// Forms command messages for the audio server from the speech setup record and puts them on its
// queue. Red, yellow and speech calls first go through reread, then choose a sound file, a beep,
// speech or nothing from g_setup and hand the message to audioSend. audioStart has to come first,
// because it sets the queue ID that these sends use and the copy kept for the repeat tick. That
// tick runs in a signal handler and shares g_setup and the repeat variables with the normal code.
struct AudioClient {
  int16_t lNoReread = 0;
  int serverPid = 0;
  int queue = -1;
};

tavo_speech_setup g_setup;
AudioClient g_client;
// The tick's own copy of the queue ID, renewed by audioStart at each of its exits.
int g_repeatQueue = -1;
volatile int g_repeatTicks = 0;
volatile bool g_repeatRunning = false;

// While lNoReread is 0 the file is read again at each call, so a setup saved in the meantime takes
// effect without a restart.
void reread() {
  if (!g_client.lNoReread) audioSetupRead();
}

// The red alarm's message: 1 formed, 0 when the setup sends nothing, -1
// when the sound path does not fit a message (refused, not cut).
int redMessage(int *command, char *arg, size_t size) {
  // Folder and file name are joined without a separator, so TAVO_SOUNDS must end in a slash: "/s/"
  // and "default.wav" give "/s/default.wav".
  const char *sounds = getenv("TAVO_SOUNDS");
  if (sounds && g_setup.lUseSoundFiles) {
    char name[51];
    snprintf(name, sizeof name, "%.50s", g_setup.sRedSound);
    if (strstr(name, "<none>")) return 0;
    // The 2 stands for the command byte and the closing zero: in 536 bytes, folder and name may
    // take 534 together.
    if (strlen(sounds) + strlen(name) + 2 > size) return -1;
    *command = AUDIO_CMD_RED;
    memcpy(arg, sounds, strlen(sounds));
    memcpy(arg + strlen(sounds), name, strlen(name) + 1);
    return 1;
  }
  if (!g_setup.lBeepRed) return 0;
  *command = AUDIO_CMD_BEEP;
  snprintf(arg, size, "%d", g_setup.iVolume);
  return 1;
}

// SIGALRM, once a second: the interrupted code keeps its errno (the send
// and the cancel may set their own).
void repeatTick(int) {
  const int savedErrno = errno;
  g_repeatTicks = g_repeatTicks + 1;
  // The last tick cancels the timer but still sends: a count of 3 gives messages at ticks 1, 2 and
  // 3, and a count of 0 gives one.
  if (!g_setup.lRepeatForever && g_repeatTicks >= g_setup.iRepeatCount) {
    g_repeatRunning = false;
    cancel_schedule_ef();
  }
  int command = 0;
  char arg[AUDIO_MESSAGE_MAX];
  if (redMessage(&command, arg, sizeof arg) == 1) audioSend(g_repeatQueue, command, arg);
  errno = savedErrno;
}

// Fills the record during static construction. g_creation stands after g_setup and g_client
// because objects of one source file are constructed in order of definition.
struct Creation {
  Creation() {
    audioSetupRead();
    g_client.lNoReread = 0;
  }
};
Creation g_creation;

}  // namespace

tavo_speech_setup *audioSetup() { return &g_setup; }
int audioQueueId() { return g_client.queue; }

tal_status audioSend(int queue, int command, const char *argument) {
  char text[AUDIO_MESSAGE_MAX];
  size_t n = argument ? strlen(argument) : 0;
  if (n + 2 > sizeof text) return tal_errno_status_args(EMSGSIZE, 1, "audio message");
  // A null argument is sent like an empty one, as the command byte and a zero. msgQueSend is given
  // no length, so the text must be closed here.
  text[0] = static_cast<char>(command);
  if (n) memcpy(text + 1, argument, n);
  text[n + 1] = 0;
  return msgQueSend(queue, text);
}

tal_status audioStart() {
  tal_status st = msgQueOpen(&g_client.queue, AUDIO_QUEUE_NAME);
  if (tal_ok(st)) {
    st = audioSend(g_client.queue, AUDIO_CMD_START, "");
  } else {
    const char *bin = getenv("TAVO_BIN");
    char path[512];
    // "audio" is appended directly, so TAVO_BIN needs its own closing slash; without the variable
    // the program is looked for in the current directory.
    snprintf(path, sizeof path, "%saudio", bin ? bin : "");
    int pid = 0;
    // No audio server installed (a tree of its own has none): said once,
    // plainly, and bitemon goes on without sound; not a child that fails to
    // run it and two seconds of waiting for a queue that cannot come.
    tal_status fs = TAL_SUCCESS;
    if (access(path, X_OK) != 0) {
      // Kept at once, because printf and fflush may change errno before the status is formed.
      const int e = errno;
      g_client.queue = -1;
      printf("Can't find audio server: no program %s, alarms will not sound\n", path);
      fflush(stdout);
      g_repeatQueue = g_client.queue;
      return tal_errno_status_args(e, 1, path);
    }
    fs = tal_fork_process(&pid, path, "tavo_audio");
    if (!tal_ok(fs)) {
      printf("forked failed\n");
      fflush(stdout);
    } else {
      g_client.serverPid = pid;
      // Ten tries, each after 200 ms, give the new server about two seconds to create its queue.
      for (int i = 0; i < 10; i++) {
        tal_microSleepLong(200000);
        st = msgQueOpen(&g_client.queue, AUDIO_QUEUE_NAME);
        if (tal_ok(st)) break;
      }
      if (tal_ok(st)) {
        st = audioSend(g_client.queue, AUDIO_CMD_START, path);
      } else {
        g_client.queue = -1;
        printf("Can't find audio server\n");
        fflush(stdout);
      }
    }
  }
  g_repeatQueue = g_client.queue;
  return st;
}

tal_status audioStop() { return audioSend(g_client.queue, AUDIO_CMD_STOP, ""); }

tal_status audioAlarmRed() {
  reread();
  int command = 0;
  char arg[AUDIO_MESSAGE_MAX];
  int r = redMessage(&command, arg, sizeof arg);
  if (r < 0) return tal_errno_status_args(EMSGSIZE, 1, "audio message");
  // A setup that asks for no sound counts as success, not as an error.
  if (r == 0) return TAL_SUCCESS;
  return audioSend(g_client.queue, command, arg);
}

tal_status audioAlarmYellow() {
  reread();
  const char *sounds = getenv("TAVO_SOUNDS");
  char arg[AUDIO_MESSAGE_MAX];
  if (sounds && g_setup.lUseSoundFiles) {
    char name[54];
    // The array may be full without a closing zero, so the copy is limited to its 53 bytes.
    snprintf(name, sizeof name, "%.53s", g_setup.sYellowSound);
    if (strstr(name, "<none>")) return TAL_SUCCESS;
    // A value too long for the message is refused by the send, not cut.
    size_t need = strlen(sounds) + strlen(name);
    if (need + 2 > sizeof arg) return tal_errno_status_args(EMSGSIZE, 1, "audio message");
    memcpy(arg, sounds, strlen(sounds));
    memcpy(arg + strlen(sounds), name, strlen(name) + 1);
    return audioSend(g_client.queue, AUDIO_CMD_YELLOW, arg);
  }
  if (!g_setup.lBeepYellow) return TAL_SUCCESS;
  snprintf(arg, sizeof arg, "%d", g_setup.iVolume);
  return audioSend(g_client.queue, AUDIO_CMD_BEEP, arg);
}

tal_status audioSpeak(const char *phrase) {
  reread();
  // A null phrase counts as blank, so the sends below get a real text.
  bool blank = true;
  for (const char *p = phrase ? phrase : ""; *p; p++)
    if (!strchr(" \t\v\r\n\f", *p)) blank = false;
  if (blank || !g_setup.lSpeechOn) return TAL_SUCCESS;
  if (g_setup.lSimpleSpeech) return audioSend(g_client.queue, AUDIO_CMD_SPEAK, phrase);
  char arg[AUDIO_MESSAGE_MAX];
  // The parameters go ahead of the phrase in a message of their own; the returned status is that
  // of the phrase.
  snprintf(arg, sizeof arg, "%d %.32s", g_setup.iSpeechParam, g_setup.sSpeechParam);
  audioSend(g_client.queue, AUDIO_CMD_SPEECH_PARAMS, arg);
  return audioSend(g_client.queue, AUDIO_CMD_SPEAK_PARAMS, phrase);
}

void audioRepeatStart() {
  reread();
  // Starting again during a repeat restarts the count but keeps the timer that is already
  // scheduled.
  g_repeatTicks = 0;
  if (!g_repeatRunning) schedule_cbf(repeatTick, 1000);
  g_repeatRunning = true;
}

void audioRepeatStop() {
  g_repeatRunning = false;
  cancel_schedule_ef();
}

bool audioRepeatRunning() { return g_repeatRunning; }

void audioSetupRead() {
  const char *config = getenv("TAVO_CONFIG");
  bool valid = false;
  if (config) {
    char path[200];
    snprintf(path, sizeof path, "%.140s%s", config, AUDIO_SETUP_FILE);
    FILE *f = fopen(path, "rb");
    if (f) {
      memset(&g_setup, 0, sizeof g_setup);
      // A short file leaves the rest of the buffer zero, so fields it does not reach become 0.
      unsigned char buf[sizeof g_setup + 1] = {};
      size_t n = fread(buf, 1, sizeof g_setup, f);
      fclose(f);
      size_t tagLen = strlen(AUDIO_SETUP_TAG);
      if (n > 0 && n >= tagLen) {
        // The tag is accepted at any offset within the bytes read, not just at the start.
        for (size_t i = 0; i + tagLen <= n && !valid; i++) valid = memcmp(buf + i, AUDIO_SETUP_TAG, tagLen) == 0;
      }
      if (valid) {
        memcpy(&g_setup, buf, sizeof g_setup);
        if (!isprint(static_cast<unsigned char>(g_setup.sRedSound[0])))
          snprintf(g_setup.sRedSound, sizeof g_setup.sRedSound, "default.wav");
        if (!isprint(static_cast<unsigned char>(g_setup.sYellowSound[0])))
          snprintf(g_setup.sYellowSound, sizeof g_setup.sYellowSound, "default.wav");
      }
    }
  }
  // Reached without TAVO_CONFIG, without a file or without the tag. Only these five fields are
  // set; after a file without the tag the others are 0, so speech, sound files and beeps are off.
  if (!valid) {
    g_setup.lRepeatForever = 1;
    g_setup.iRepeatCount = 0;
    g_setup.iVolume = 50;
    snprintf(g_setup.sRedSound, sizeof g_setup.sRedSound, "default.wav");
    snprintf(g_setup.sYellowSound, sizeof g_setup.sYellowSound, "default.wav");
  }
}

void audioSetupWrite() {
  const char *config = getenv("TAVO_CONFIG");
  if (!config) return;
  char path[200];
  snprintf(path, sizeof path, "%.140s%s", config, AUDIO_SETUP_FILE);
  FILE *f = fopen(path, "wb");
  if (!f) return;
  // Cleared first, so that the bytes behind the tag are zero in the file.
  memset(g_setup.sTag, 0, sizeof g_setup.sTag);
  snprintf(g_setup.sTag, sizeof g_setup.sTag, "%s", AUDIO_SETUP_TAG);
  fwrite(&g_setup, sizeof g_setup, 1, f);
  fclose(f);
}

int audioGetVolume() { return g_setup.iVolume; }

// Changes the record in memory and the sound card; the file gets the value only through
// audioSetupWrite.
void audioSetVolume(int percent) {
  g_setup.iVolume = static_cast<uint8_t>(percent);
  audioMixerVolume(percent);
}

void audioMixerVolume(int percent) {
  const char *device = "/dev/mixer";
  int fd = open(device, O_RDWR);
  if (fd < 0) {
    printf("Can't open %s: \n", device);
    return;
  }
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // The mixer takes the left channel in the low byte and the right one in the next: 50 gives 50 +
  // 12800 = 12850. The limits above keep each channel within its byte.
  int value = percent | (percent << 8);
  if (ioctl(fd, SOUND_MIXER_WRITE_VOLUME, &value) < 0 || ioctl(fd, SOUND_MIXER_WRITE_PCM, &value) < 0)
    printf("Can't set current volume settings\n");
  close(fd);
}
