// "Serial-TAG": the angle record of istag_format written to a second serial
// port once per servo sample, and at least every 500 ms.
#include <cstring>

#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"
#include "kor8main/servo.h"
#include "tal/timer.h"

namespace {
constexpr int TAG_IDLE_MS = 40;
constexpr int TAG_WAIT_MS = 500;
} // namespace

void *serialTagTask(void *arg) {
  kor8Task *task = static_cast<kor8Task *>(arg);
  rootPrivOff();
  pthread_setspecific(kor8ThreadKey, task);
  tty_handle port{};
  tty_device d{};
  snprintf(d.sName, sizeof d.sName, "%.*s", static_cast<int>(sizeof kor8Live.stag_device), kor8Live.stag_device);
  d.iBaud = kor8Live.istag_baudrate;
  d.lWriteOnly = 1;
  tal_status st = iTtyOpen(&port, &d);
  if (!tal_ok(st)) tal_report_status(st, 0);
  taskStartHandshake();
  uint32_t seen = angleSampleCount;
  while (!task->stop) {
    if (!port.lOpen || !port.pWrite) {
      tal_microSleepLong(TAG_IDLE_MS * 1000u);
      continue;
    }
    // A new sample, or the 500 ms without one.
    if (hostWaitSampleHook) hostWaitSampleHook(TAG_WAIT_MS, &seen);
    else tal_microSleepLong(TAG_WAIT_MS * 1000u);
    if (task->stop) break;
    hostAngleSample s{};
    if (hostAngleSampleHook) hostAngleSampleHook(&s);
    uint8_t r[64];
    int n = angleRecordBuild(kor8Live.istag_format, &s, r, nullptr);
    if (n <= 0) continue;
    fwrite(r, 1, static_cast<size_t>(n), port.pWrite);
    fflush(port.pWrite);
    TtyDrain(&port);
  }
  if (port.lOpen) {
    st = iTtyClose(&port);
    if (!tal_ok(st)) tal_report_status(st, 0);
  }
  return nullptr;
}
