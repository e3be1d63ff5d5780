// The access library's remote kind through a running ProcExport: open with
// the server's setup, word I/O, time, calibration and a processor command,
// and the version check of the greeting against a stand-in server.
#include <atomic>

#include "taltest/bounds.h"
#include "pe_fixture.h"
#include "procaccess/dsp_cmds.h"
#include "tal/sockpkt.h"

namespace {

using namespace petest;

class Remote : public ExportTest {
protected:
  void TearDown() override {
    if (h) dsp_close(h);
    h = nullptr;
    ExportTest::TearDown();
  }
  // The client's own setup: the export server on loopback.
  void clientSetup(int serverPort, int model = 7) {
    dsp_manual_setup s = setup(model, DSP_KIND_REMOTE);
    snprintf(s.sdevice, sizeof s.sdevice, "127.0.0.1");
    s.iPortNumber = static_cast<uint32_t>(serverPort);
    ASSERT_TRUE(writeSetupIn(tree.config, s));
  }
  DspHandle *h = nullptr;
};

TEST_F(Remote, WordsTimeAndCalibrationThroughTheServer) {
  startServer({"-log:both"});
  clientSetup(port);
  tal_status st = 0;
  for (int i = 0; i < 6000 && !h; i++) {   // 20 ms each: at least two minutes
    h = dsp_open(&st);
    if (!h) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(h, nullptr) << std::hex << st;
  // The server's setup replaces the local one, but not how to reach the server.
  EXPECT_EQ(h->model.iModel, 8);
  EXPECT_EQ(dsp_get_manual_setup(h)->interface, DSP_KIND_REMOTE);
  EXPECT_STREQ(dsp_get_manual_setup(h)->sdevice, "127.0.0.1");

  const Words out = {0x0004, 0x8001, 0x00FF};
  ASSERT_EQ(dsp_write(h, out.data(), 3), TAL_SUCCESS);
  EXPECT_EQ(sent(3), out);
  Words in(300);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint16_t>(i * 37 + 5);
  answer(in);
  uint16_t st16 = 0;
  ASSERT_EQ(dspr_status(h, &st16), TAL_SUCCESS);
  EXPECT_EQ(st16, 1);
  Words got(300);
  int n = 0;
  ASSERT_EQ(dsp_read(h, got.data(), 300, &n), TAL_SUCCESS) << "compressed on the way";
  EXPECT_EQ(n, 300);
  EXPECT_EQ(got, in);
  answer({1, 2});
  ASSERT_EQ(DspReadAvail(h, got.data(), 10, 1, &n), TAL_SUCCESS);
  EXPECT_EQ(n, 2);

  ASSERT_EQ(DspSetLed(h, true), TAL_SUCCESS);
  EXPECT_EQ(sent(1), (Words{0x0112}));

  full_time_spec t{};
  ASSERT_EQ(DspGetTime(h, &t, 1), TAL_SUCCESS);
  EXPECT_NEAR(static_cast<double>(t.tv_sec), static_cast<double>(time(nullptr)), 5.0);

  dsp_refl_cal cal = *dsp_get_refl_cal(h);
  snprintf(cal.sVersion, sizeof cal.sVersion, "8.09");
  ASSERT_EQ(DspSetZcal(h, &cal), TAL_SUCCESS);
  EXPECT_NE(readFile(serverConfig + "zcalib.conf").find("dsp_refl_cal"), std::string::npos);

  // A read the processor cannot fill is a short read, not a hang.
  answer({7});
  tal_status s = dsp_read(h, got.data(), 2, &n);
  EXPECT_FALSE(tal_ok(s));
}

TEST_F(Remote, ASecondRemoteClaimantGetsTheServersRefusal) {
  startServer({"-log:both"});
  clientSetup(port);
  tal_status st = 0;
  for (int i = 0; i < 6000 && !h; i++) {   // 20 ms each: at least two minutes
    h = dsp_open(&st);
    if (!h) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(h, nullptr) << std::hex << st;
  DspHandle *mine = h;
  pid_t pid = fork_child([mine]() {
    dsp_close(mine);   // the child's copy of the parent's handle and socket
    tal_status s = 0;
    DspHandle *other = dsp_open(&s);
    return other == nullptr && tal_is(s, DSP_PEER_REFUSED) ? 0 : 1;
  });
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A stand-in server that greets with a chosen text and acknowledges everything.
struct FakeServer {
  int listenFd = -1, port = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  explicit FakeServer(const std::string &greeting) {
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listenFd, 2);
    socklen_t len = sizeof a;
    getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this, greeting]() {
      pollfd p{listenFd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return;
      int c = accept(listenFd, nullptr, nullptr);
      WriteSocketData1(c, greeting.data(), static_cast<int>(greeting.size()), false);
      while (!stop) {
        int size = 0;
        bool timedOut = false;
        char *req = ReadSocketPacket(c, &size, false, nullptr, 200, &timedOut);
        if (!req) {
          if (timedOut) continue;
          break;
        }
        free(req);
        WriteSocketData1(c, "Ack|", 4, false);
      }
      close(c);
    });
  }
  ~FakeServer() {
    stop = true;
    thread.join();
    close(listenFd);
  }
};

TEST_F(Remote, ServersOlderThanVersion805AreRefused) {
  struct Case {
    const char *greeting;
    bool opens;
  } cases[] = {{"Ack|CanCompress=1,Model=ZEL8,Version=8.03", false},
               {"Ack|CanCompress=0,Model=ZEL8,Version=8.04", false},
               {"Ack|CanCompress=1,Model=ZEL8,Version=8.05", true},
               {"Ack|CanCompress=1,Model=ZEL8", true}};
  for (const Case &k : cases) {
    FakeServer fake(k.greeting);
    clientSetup(fake.port, 8);
    tal_status st = 0;
    DspHandle *x = dsp_open_info(&st);
    EXPECT_EQ(x != nullptr, k.opens) << k.greeting;
    if (!k.opens) {
      EXPECT_TRUE(tal_is(st, DSP_SERVER_OLD)) << std::hex << st;
    }
    if (x) dsp_close(x);
  }
}

} // namespace
