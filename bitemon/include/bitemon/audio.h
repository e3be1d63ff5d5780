// Audio alarm client: command messages to the outside audio server over the
// message queue "TAVO_AUDIO", and the speech setup file TAVOSPEECHSETUP.DAT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/status.h"

// The 260-byte record of TAVOSPEECHSETUP.DAT (host byte order).
struct tavo_speech_setup {
  char sTag[100];
  int32_t lSpeechOn;
  char sSpeechParam[32];
  int32_t iSpeechParam;
  int32_t lSimpleSpeech;
  int32_t lRepeatForever;
  int32_t iRepeatCount;
  int16_t lUseSoundFiles;
  uint8_t lBeepRed;
  uint8_t lBeepYellow;
  uint8_t iVolume;
  char sRedSound[50];
  char sYellowSound[53];
};
static_assert(sizeof(tavo_speech_setup) == 260);
static_assert(offsetof(tavo_speech_setup, lSpeechOn) == 100 && offsetof(tavo_speech_setup, iSpeechParam) == 136 &&
              offsetof(tavo_speech_setup, lSimpleSpeech) == 140 && offsetof(tavo_speech_setup, iRepeatCount) == 148 &&
              offsetof(tavo_speech_setup, lUseSoundFiles) == 152 && offsetof(tavo_speech_setup, iVolume) == 156 &&
              offsetof(tavo_speech_setup, sRedSound) == 157 && offsetof(tavo_speech_setup, sYellowSound) == 207);

constexpr const char *AUDIO_QUEUE_NAME = "TAVO_AUDIO";
constexpr const char *AUDIO_SETUP_FILE = "TAVOSPEECHSETUP.DAT";
constexpr const char *AUDIO_SETUP_TAG = "say_server_file_format_9_2_98";
constexpr int AUDIO_MESSAGE_MAX = 536;   // command byte, argument text and zero byte

// Commands of the queue.
enum : int {
  AUDIO_CMD_START = 1,
  AUDIO_CMD_STOP = 2,
  AUDIO_CMD_SPEAK = 3,
  AUDIO_CMD_SPEECH_PARAMS = 4,
  AUDIO_CMD_SPEAK_PARAMS = 5,
  AUDIO_CMD_RED = 6,
  AUDIO_CMD_YELLOW = 7,
  AUDIO_CMD_BEEP = 8,
};

tal_status audioStart();
tal_status audioStop();
tal_status audioAlarmRed();
tal_status audioAlarmYellow();
tal_status audioSpeak(const char *phrase);
void audioRepeatStart();
void audioRepeatStop();
bool audioRepeatRunning();
void audioSetupRead();
void audioSetupWrite();
void audioMixerVolume(int percent);
// Sends one command with its argument text; an argument that does not fit
// the message is refused (status) and nothing is sent.
tal_status audioSend(int queue, int command, const char *argument);
// The record every accessor shares.
tavo_speech_setup *audioSetup();
// Accessors of the record (the setter of the volume also sets the sound card).
int audioGetVolume();
void audioSetVolume(int percent);
int audioQueueId();
