// Test fixture of the host interface: a private tree with the simulated word
// FIFO, the global segment mapped, the processor side opened as zel8main
// opens it (zm.hostStream) and a host client on zel-user; processing control
// replaced by recorders.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "taltest/reports.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "tal/status.h"
#include "vez/vez.h"
#include "zel8main/host.h"
#include "zel8main/modes.h"
#include "zel8main/zel8main.h"

namespace hosttest {

// What the host commands asked of the processing control.
struct Recorded {
  std::atomic<int> rays{0};
  std::atomic<uint32_t> lastRequest{0};
  std::atomic<int> starts{0}, stops{0}, modeStarts{0}, modeStops{0}, trigSetups{0};
  std::atomic<int> lastMode{-1};
};
inline Recorded rec;

inline void recRay(uint32_t request) {
  rec.lastRequest = request;
  rec.rays++;
}
inline void recStart() {
  rec.starts++;
  zm.lProcessingRunning = true;
}
inline void recStop() {
  rec.stops++;
  zm.lProcessingRunning = false;
}
inline void recModeStart(int mode) {
  rec.modeStarts++;
  rec.lastMode = mode;
}
inline void recModeStop() { rec.modeStops++; }
inline void recTrig() { rec.trigSetups++; }

// A mode host-command hook from a body (command, args, count, reply words
// out) -> count, in the form the hook table takes.
using userHookBody = int (*)(uint16_t command, const uint16_t *args, int count, uint16_t *reply);
inline userHookBody g_userHookBody;
inline uint16_t g_userHookReply[2048];
inline int userHookPtr(uint16_t c, const uint16_t *a, int n, uint16_t **reply) {
  *reply = g_userHookReply;
  return g_userHookBody(c, a, n, g_userHookReply);
}
inline int userHookBuf(uint16_t c, const uint16_t *a, int n, uint16_t *reply) { return g_userHookBody(c, a, n, reply); }
template <typename Hook> void setHookSlot(Hook &slot, userHookBody body) {
  g_userHookBody = body;
  if (!body) {
    slot = nullptr;
  } else if constexpr (std::is_invocable_r_v<int, Hook, uint16_t, const uint16_t *, int, uint16_t **>) {
    slot = userHookPtr;
  } else {
    slot = userHookBuf;
  }
}
inline void setUserHook(userHookBody body) { setHookSlot(modeHooks.onHostCommand, body); }

class HostTest : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"zel8_global", "zel8_mmproc"}; }
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, "fifo size=65536 timeout=200\n"));
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    g = pZel8Global();
    ASSERT_EQ(iVezOpenLocked("/dev/vez/zel-proc", &procFd), TAL_SUCCESS);
    zm.hostStream = vez_fdopen(procFd, "r+");
    ASSERT_NE(zm.hostStream, nullptr);
    user = vez_open("/dev/vez/zel-user", O_RDWR);
    ASSERT_GE(user, 0);
    hostCalls = {recRay, recStart, recStop, recModeStart, recModeStop, recTrig};
    tal_set_report_hook(taltest::report_hook);
    taltest::reports().clear();
    resetHostInput();
    forgetHostOutputFailures();
  }
  void TearDown() override {
    tal_set_report_hook(nullptr);
    if (zm.hostStream) fclose(zm.hostStream);
    zm.hostStream = nullptr;
    if (user >= 0) vez_close(user);
    iUnmapZel8Global();
    TreeTest::TearDown();
  }

public:
  // The host writes words into the FIFO.
  void send(std::initializer_list<uint16_t> words) { send(std::vector<uint16_t>(words)); }
  void send(const std::vector<uint16_t> &words) {
    size_t done = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(words.data());
    while (done < 2 * words.size()) {
      ssize_t n = vez_write(user, p + done, 2 * words.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  // The host reads n answer words (fewer when they do not come within ~1 s).
  std::vector<uint16_t> recv(size_t n) {
    std::vector<uint16_t> out;
    std::vector<uint8_t> bytes;
    for (int idle = 0; bytes.size() < 2 * n && idle < 5;) {
      uint8_t buf[4096];
      size_t want = std::min(sizeof buf, 2 * n - bytes.size());
      ssize_t got = vez_read(user, buf, want);
      if (got <= 0) {
        idle++;
        continue;
      }
      bytes.insert(bytes.end(), buf, buf + got);
    }
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
    return out;
  }
  // Words waiting for the host.
  int waitingForHost() {
    vezFifoStatus st{};
    vez_ioctl(user, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st));
    return st.in.iUsed / 2;
  }
  // Runs one command word that the host has already sent, and flushes.
  void run() {
    hostCmdDispatch(getin());
    wout_fflush();
  }

  zel8Global *g = nullptr;
  int32_t procFd = -1;
  int user = -1;
};

} // namespace hosttest
