// In-process fixture of the KOR8 tests: fresh program state with the chat
// console active, so a test types into the chat input pipe and reads what
// the program wrote from the chat output pipe.
#pragma once

#include <fcntl.h>
#include <sys/time.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <string>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"
#include "taltest/bounds.h"
#include "taltest/tree.h"
#include "tal/rt.h"
#include "tal/signals.h"

namespace kor8test {

// Reports of the program during a test, as "status text" lines.  The
// program's tasks report from their own threads while the test reads, so
// every access takes the lock.
class Reports {
public:
  void append(const char *line) {
    std::lock_guard<std::mutex> g(lock_);
    text_ += line;
    text_ += "\n";
  }
  std::string text() const {
    std::lock_guard<std::mutex> g(lock_);
    return text_;
  }
  size_t find(const std::string &what, size_t from = 0) const {
    std::lock_guard<std::mutex> g(lock_);
    return text_.find(what, from);
  }
  size_t size() const {
    std::lock_guard<std::mutex> g(lock_);
    return text_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    text_.clear();
  }
  friend bool operator==(const Reports &r, const std::string &s) { return r.text() == s; }
  friend std::ostream &operator<<(std::ostream &o, const Reports &r) { return o << r.text(); }

private:
  mutable std::mutex lock_;
  std::string text_;
};
inline Reports g_reports;
inline int captureReport(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(status, static_cast<uint16_t>(countWord & 0xFFFF), args, text);
  g_reports.append(text);
  return 1;
}

// A wall clock of the test's own (tal_set_wallclock(kor8test::testClock)),
// which the test moves on by hand: in microseconds.
inline std::atomic<int64_t> g_clockUs{0};
inline int testClock(timeval *tv) {
  const int64_t us = g_clockUs.load();
  tv->tv_sec = static_cast<time_t>(us / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return 0;
}

// Gives a task of the table the real-time priority that the program's own
// task table gives it (SCHED_RR, relative priority): the tests run without
// the root flag, so iCreateTask leaves their tasks time-shared, and a servo
// task starved on a busy machine samples its synchros and encoders too
// seldom for them to follow.  A machine that refuses it leaves the task as
// it was and says so.
inline void taskAtProgramPriority(int index, int priority) {
  int value = 0;
  if (iRtPriority(&value, SCHED_RR, priority) != 0) return;
  sched_param p{};
  p.sched_priority = value;
  const int err = pthread_setschedparam(taskTable[index].thread, SCHED_RR, &p);
  if (err != 0) fprintf(stderr, "task %s keeps its priority: %s\n", taskTable[index].name, strerror(err));
}

// Closes the pipes of the previous state before a new one is made.
inline void closeChatPipes() {
  if (chatOut) fclose(chatOut);
  if (chatIn) fclose(chatIn);
  if (chatOutReadFd >= 0) close(chatOutReadFd);
  if (chatInWriteFd >= 0) close(chatInWriteFd);
  chatOut = nullptr;
  chatIn = nullptr;
  chatOutReadFd = chatInWriteFd = -1;
}

class Kor8State : public taltest::TreeTest {
protected:
  void SetUp() override {
    taltest::TreeTest::SetUp();
    g_reports.clear();
    tal_set_report_hook(captureReport);
    closeChatPipes();
    zeroKor8State();
    fcntl(chatOutReadFd, F_SETFL, fcntl(chatOutReadFd, F_GETFL) | O_NONBLOCK);
    lLocalConsole = 0;
    kor8NvDefaults(&kor8Live);
    memcpy(&kor8Edit, &kor8Live, sizeof kor8Edit);
    boolVarNamesBuild(&kor8Live);
  }
  void TearDown() override {
    stopTasks();
    taskCount = 0;
    closeChatPipes();
    tal_set_report_hook(nullptr);
    taltest::TreeTest::TearDown();
  }
  // Everything the program wrote to the chat console since the last call.
  std::string chat() {
    fflush(chatOut);
    std::string s;
    char b[4096];
    ssize_t n;
    while ((n = read(chatOutReadFd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
    return s;
  }
  // Types text on the chat console.
  void type(const std::string &text) {
    ASSERT_EQ(write(chatInWriteFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Types the text and runs "monitor <word>" while a thread reads the
  // console; step(text) runs after each read with the transcript so far (it
  // may type, or return true to end the monitor through the stop flag), and
  // the stop flag ends it after the event bound unless it ends by itself.
  // Returns the transcript.
  std::string runMonitor(const std::string &typed, const char *word,
                         const std::function<bool(const std::string &)> &step = nullptr) {
    type(typed);
    std::atomic<bool> finished{false};
    std::string text;
    std::mutex m;
    std::thread reader([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
      while (!finished) {
        char b[4096];
        ssize_t n = read(chatOutReadFd, b, sizeof b);
        std::lock_guard<std::mutex> g(m);
        if (n > 0) text.append(b, static_cast<size_t>(n));
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if ((step && step(text)) || std::chrono::steady_clock::now() > end) kor8StopFlag = 1;
      }
    });
    ttySetLine(word);
    monitorCommand();
    fflush(chatOut);
    finished = true;
    reader.join();
    kor8StopFlag = 0;
    return text + chat();
  }
};

// The setup menus on the chat console, with the descriptor's bounds in
// kor8Min and kor8Max; listall mode is left off after each test.
class MenuState : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Min, LIM_MODE_MIN, nullptr), TAL_SUCCESS);
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Max, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
  }
  void TearDown() override {
    listallFlag = 0;
    Kor8State::TearDown();
  }
};

} // namespace kor8test
