// Test helper of the zel8rays tests: a small processor on the processor
// side of the simulated word FIFO, on a thread of its own.  It reads the
// host's command words and answers NOP, IOTEST, LRMSK, CFGHDR, GPARM, SNOISE
// and PROC as the processor does (with its set-up menus open, or not); the
// test sets what it answers wrong.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "proc_side.h"
#include "tal/timerec.h"
#include "taltest/toolrun.h"

namespace fakeproc {

constexpr uint16_t FLAG_EMPTY = 0x2;

struct Behaviour {
  // Words a ray in progress of an earlier client still sends, after
  // leftoverDelayMs, before the first command word is run.
  int leftoverWords = 0;
  int leftoverDelayMs = 0;
  bool wordAfterEcho = false;    // one word right behind the first IOTEST echo, in the same write
  bool ignoreCfghdr = false;     // the header configuration stays as it was
  int cfghdrsUndone = 0;         // the first n CFGHDRs are undone at once (a reset came), later ones taken
  // The set-up menus are open: the command words they do not allow are
  // dropped without their arguments, which then come as command words.
  bool menusOpen = false;
  uint16_t headerConfig = 1;     // the processor's configuration before any CFGHDR
  int binsOffset = 0;            // output bins answered differ from the mask's by this
  uint16_t iflags = 0;           // GPARM word 30
  uint16_t latchedBefore = 0;    // GPARM word 8 before the first GPARM
  uint16_t snoiseLatches = 0;    // word 8 bits a noise sample sets
  uint16_t options = 0x200;      // GPARM word 58
  uint16_t noiseWord = 0;        // GPARM word 5 (log units x 64)
  uint16_t slopeWord = 4096;     // GPARM word 31 (the log slope x 4096)
  uint16_t noiseWordAfterSample = 0;  // word 5 after a sample (0: unchanged)
  // From the PROC that would bring ray k on (k from 0; -1: never) the
  // processor stops answering: it still takes the host's words, but sends
  // nothing more (no ray, no echo, no GPARM).
  int silentFromRay = -1;
  // The answer to the k-th GPARM (k from 0; -1: none) comes out of step: a
  // stray word before its 64 words.
  int gparmOutOfStep = -1;
  // The ray for the k-th PROC answer (k from 0): the header words of the
  // configuration 0x25 and the data words; the fake writes what it returns.
  std::function<std::vector<uint16_t>(int k, int outBins)> ray;
};

// An ordinary ray of the header 0x25: angles, pulse count, flags and four
// arrays of 8-bit codes.
inline std::vector<uint16_t> plainRay(int k, int outBins, uint16_t flags = 0, uint16_t pulses = 64) {
  std::vector<uint16_t> w = {static_cast<uint16_t>(1000 * (k + 1)), 100, static_cast<uint16_t>(1000 * (k + 1) + 50), 100,
                             pulses, flags};
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < outBins; b++)
      w.push_back((flags & FLAG_EMPTY) ? 0 : static_cast<uint16_t>(b % 7 == 0 ? 100 + a : 0));
  return w;
}

// Whether the processor runs a command word while its set-up menus are
// open: NOP, IOTEST, OTEST, GPARM, RESET, TTYOP, RBACK, XARGS and the
// extended LFSPECS, UIQBITS, TASKID, TARGSIM and USRCONT.
inline bool runsInMenus(uint16_t w) {
  const int op = w & 0x1F, sub = (w >> 5) & 0x7F;
  if (op == 31) return sub == 0 || sub == 9 || sub == 11 || sub == 13 || sub == 125;
  return op == 0 || op == 3 || op == 4 || op == 9 || op == 12 || op == 19 || op == 22 || op == 24;
}

class FakeProc {
public:
  explicit FakeProc(int fd, Behaviour b) : fd_(fd), b_(std::move(b)) {
    headerConfig_ = b_.headerConfig;
    latched_ = b_.latchedBefore;
    noiseWord_ = b_.noiseWord;
    thread_ = std::thread([this] { run(); });
  }
  ~FakeProc() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Command words in the order they came.
  std::vector<uint16_t> commands() {
    std::lock_guard<std::mutex> l(m_);
    return commands_;
  }
  std::vector<uint16_t> mask() {
    std::lock_guard<std::mutex> l(m_);
    return mask_;
  }
  // The configurations of the CFGHDRs that came, in order (low halves).
  std::vector<uint16_t> headersSet() {
    std::lock_guard<std::mutex> l(m_);
    return headersSet_;
  }
  // The configuration the rays would now carry (GPARM word 42).
  uint16_t headerConfig() { return headerConfig_; }

private:
  int fd_;
  Behaviour b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<uint16_t> commands_, mask_, headersSet_;
  std::vector<uint16_t> in_;
  size_t at_ = 0;
  std::atomic<uint16_t> headerConfig_{1};
  uint16_t latched_ = 0, noiseWord_ = 0;
  bool echoed_ = false;
  int outBins_ = 0, avg_ = 1, rays_ = 0, cfghdrs_ = 0, gparms_ = 0;
  bool leftoverSent_ = false;
  bool silent_ = false;

  int waitingIn() {
    vezFifoStatus st{};
    if (vez_ioctl(fd_, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return -1;
    return st.in.iUsed;
  }
  int usedOut() {
    vezFifoStatus st{};
    if (vez_ioctl(fd_, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return -1;
    return st.out.iUsed;
  }
  // Takes what the host sent into the input buffer; false when nothing.
  bool fill() {
    const int bytes = waitingIn();
    if (bytes < 2) return false;
    std::vector<uint16_t> w(static_cast<size_t>(bytes) / 2);
    ssize_t k = vez_read(fd_, w.data(), w.size() * 2);
    if (k <= 0) return false;
    w.resize(static_cast<size_t>(k) / 2);
    in_.insert(in_.end(), w.begin(), w.end());
    return true;
  }
  bool available() { return at_ < in_.size() || fill(); }
  // The next host word; false once told to stop.
  bool next(uint16_t *w) {
    while (at_ >= in_.size()) {
      if (stop_) return false;
      if (!fill()) usleep(2000);
    }
    *w = in_[at_++];
    return true;
  }
  void send(const std::vector<uint16_t> &w) {
    const char *p = reinterpret_cast<const char *>(w.data());
    size_t left = silent_ ? 0 : w.size() * 2;
    while (left > 0 && !stop_) {
      ssize_t k = vez_write(fd_, p, left);
      if (k <= 0) {
        usleep(2000);
        continue;
      }
      p += k;
      left -= static_cast<size_t>(k);
    }
  }
  void sendRay() {
    std::vector<uint16_t> w = b_.ray ? b_.ray(rays_, outBins_) : plainRay(rays_, outBins_);
    rays_++;
    send(w);
  }
  std::vector<uint16_t> gparmBlock() {
    std::vector<uint16_t> g(64, 0);
    g[0] = 0x9000;
    g[1] = static_cast<uint16_t>(outBins_ + b_.binsOffset);
    g[5] = noiseWord_;
    g[8] = latched_;
    g[9] = 0x4200;
    g[12] = 64;
    g[30] = b_.iflags;
    g[31] = b_.slopeWord;
    g[39] = static_cast<uint16_t>(avg_ - 1);
    g[42] = headerConfig_;
    g[47] = noiseWord_;
    g[58] = b_.options;
    return g;
  }
  void run() {
    uint16_t w;
    while (next(&w)) {
      if (!leftoverSent_ && b_.leftoverWords > 0) {
        // The ray an earlier client's continuous PROC had in progress.
        leftoverSent_ = true;
        const int64_t until = GetTimeMs() + b_.leftoverDelayMs;
        while (GetTimeMs() < until && !stop_) usleep(2000);
        std::vector<uint16_t> left(static_cast<size_t>(b_.leftoverWords));
        for (size_t i = 0; i < left.size(); i++) left[i] = static_cast<uint16_t>(0x9000 + i);
        send(left);
      }
      {
        std::lock_guard<std::mutex> l(m_);
        commands_.push_back(w);
      }
      if (b_.menusOpen && !runsInMenus(w)) continue;
      uint16_t x;
      switch (w & 0x1F) {
        case 0: break;
        case 1: {
          std::vector<uint16_t> m;
          int bits = 0;
          for (int i = 0; i < 512 && next(&x); i++) {
            m.push_back(x);
            bits += __builtin_popcount(x);
          }
          avg_ = ((w >> 8) & 0xF) + 1;
          outBins_ = bits / avg_;
          std::lock_guard<std::mutex> l(m_);
          mask_ = m;
          break;
        }
        case 3: {
          std::vector<uint16_t> echo;
          for (int i = 0; i < 16 && next(&x); i++) echo.push_back(x);
          if (b_.wordAfterEcho && !echoed_) echo.push_back(0x1234);
          echoed_ = true;
          send(echo);
          break;
        }
        case 5: {
          next(&x);
          next(&x);
          latched_ |= b_.snoiseLatches;
          if (b_.noiseWordAfterSample) noiseWord_ = b_.noiseWordAfterSample;
          break;
        }
        case 6:
          if (rays_ == b_.silentFromRay) silent_ = true;
          if (silent_) break;
          sendRay();
          if ((w & 0x60) == 0x40) {
            // Rays until a word comes that ends them.
            while (!stop_ && !available()) {
              if (usedOut() < 2048) sendRay();
              else usleep(2000);
            }
          }
          break;
        case 9:
          if (gparms_++ == b_.gparmOutOfStep) send({0x5A5A});
          send(gparmBlock());
          if (!(w & 0x20)) latched_ = 0;
          break;
        case 31:
          if (((w >> 5) & 0x7F) == 2) {
            uint16_t lo = 0, hi = 0;
            next(&lo);
            next(&hi);
            if (!b_.ignoreCfghdr && cfghdrs_++ >= b_.cfghdrsUndone) headerConfig_ = lo;
            std::lock_guard<std::mutex> l(m_);
            headersSet_.push_back(lo);
          }
          break;
        default: break;
      }
    }
  }
};

} // namespace fakeproc

// The processor side played by a fake processor while zel8rays runs.
class FakeProcSide : public ProcSide {
protected:
  taltest::ToolRun runWith(const fakeproc::Behaviour &b, std::vector<std::string> args) {
    fakeproc::FakeProc fake(proc, b);
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", args, taltest::kEventBoundMs);
    fake.stop();
    return run;
  }
};
