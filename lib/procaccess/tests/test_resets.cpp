// FIFO reset, byte-order check and the setup consistency checks, with a
// stand-in processor thread where the processor must answer while the
// library waits.
#include <atomic>
#include <mutex>
#include <thread>

#include "pa_fixture.h"

namespace {

using namespace patest;

// Answers OTEST words as a processor that sees them as given (swapped = false)
// or byte-swapped (swapped = true) would: 16 words beginning with 1.
class Responder {
public:
  Responder(int fd, bool swapped) : fd_(fd), swapped_(swapped), thread_([this] { run(); }) {}
  ~Responder() {
    // The loop looks at the flag only between reads, so the join relies on vez_read returning even
    // when no word arrives.
    stop_ = true;
    thread_.join();
  }
  std::vector<uint16_t> seen() {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }

private:
  void run() {
    while (!stop_) {
      uint16_t w = 0;
      if (vez_read(fd_, &w, 2) != 2) continue;
      {
        std::lock_guard<std::mutex> g(m_);
        // The word is recorded before the answer is written, so a caller that has received the
        // answer finds it in seen().
        seen_.push_back(w);
      }
      const uint16_t otest = swapped_ ? 0x0400 : 0x0004;
      if (w == otest) {
        // The answer is 16 words, or 32 bytes. Only the first is set, and byte-swapped its 1 reads
        // 0x0100.
        Words out(16, 0);
        out[0] = swapped_ ? 0x0100 : 1;
        vez_write(fd_, out.data(), 32);
      }
    }
  }
  int fd_;
  bool swapped_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<uint16_t> seen_;
  // Declared last so that the flag, the mutex and the vector exist before the thread starts to use
  // them.
  std::thread thread_;
};

using Resets = FifoTest;

TEST_F(Resets, FifoResetOfAZel8WaitsForTheProcessorToTakeItsWords) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  answer({1, 2, 3});   // stale output is dropped
  Responder r(proc, false);
  EXPECT_EQ(DspResetFifo(h), TAL_SUCCESS);
  EXPECT_EQ(waitingForHost(), 0);
  EXPECT_EQ(r.seen(), (Words{0x008C, 0x0000}));
}

TEST_F(Resets, FifoResetTimesOutWhenTheProcessorTakesNothing) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  // With no Responder nobody takes the two words, so the wait ends in DSP_NO_REPLY and sent()
  // still finds them queued.
  tal_status s = DspResetFifo(h);
  EXPECT_TRUE(tal_is(s, DSP_NO_REPLY)) << std::hex << s;
  EXPECT_EQ(sent(), (Words{0x008C, 0x0000}));
}

TEST_F(Resets, ByteOrderCheck) {
  dsp_manual_setup s = defaultSetup(8, DSP_KIND_FIFO);
  s.lCheckByteOrder = 1;
  open(s);
  {
    // Each Responder lives in its own block, so its thread has ended before the next one reads
    // from the same descriptor.
    Responder r(proc, false);
    EXPECT_EQ(DspCheckByteOrder(h), TAL_SUCCESS);
    EXPECT_EQ(r.seen(), (Words{0x0004}));
  }
  {
    Responder r(proc, true);
    EXPECT_TRUE(tal_is(DspCheckByteOrder(h), DSP_BYTES_REVERSED));
    // The swapped processor ignores 0x0004, and the check tries again with 0x0400. That answer
    // proves the bytes are reversed and not that the processor is silent.
    EXPECT_EQ(r.seen(), (Words{0x0004, 0x0400}));
  }
  // A word already waiting could be mistaken for the answer, so the check gives up before sending
  // anything.
  answer({5});
  EXPECT_TRUE(tal_is(DspCheckByteOrder(h), DSP_BYTE_ORDER_BAD)) << "output already waiting";
  EXPECT_TRUE(sent().empty());
}

TEST_F(Resets, PulseWidthAndPrfAgainstTheSetup) {
  dsp_manual_setup s = defaultSetup(8, DSP_KIND_FIFO);
  s.iwidcnt = 2;
  s.imaxprf[0] = 1000;
  s.imaxprf[1] = 500;
  s.ipwbits[0] = 3;
  s.ipwbits[1] = 5;
  // The rate is 6000000 / prt: 12000 gives 500 Hz and 12100 gives 496. The bits word holds four
  // bits per pulse width, lowest first, so 0x53 means 3 and 5 as in the setup, and 0x63 has 6 for
  // width 1.
  struct Case {
    uint16_t prt0, prt1, bits;
    tal_status want;
    const char *text;
  } cases[] = {{6000, 12000, 0x0053, TAL_SUCCESS, ""},
               {6000, 12100, 0x0053, DSP_PW_PRF, "PW:1, TAVO:500 Hz, ZEL:496 Hz"},
               {6000, 12000, 0x0063, DSP_PW_BITS, "PW:1, TAVO:5, ZEL:6"}};
  for (const Case &c : cases) {
    open(s);
    Words g = gparm(5, 0, 0);
    g[20] = c.prt0;
    g[21] = c.prt1;
    g[24] = c.bits;
    answer(g);
    tal_status st = DspCheckPwPrf(h);
    EXPECT_TRUE(tal_is(st, c.want)) << std::hex << st;
    char text[TAL_STATUS_TEXT_SIZE + 1];
    tal_status_text(st, 0, nullptr, text);
    EXPECT_NE(std::string(text).find(c.text), std::string::npos) << text;
    dsp_close(h);
    h = nullptr;
    // Drops the words this case sent, so the next open starts with an empty queue.
    sent();
  }
}

} // namespace
