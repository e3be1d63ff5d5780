// The host I/O trace: items in, the dump's rows, repeated rows, opcode lines
// and mnemonics; and the output words' fill levels.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "test_host_fixture.h"

namespace {

std::string dump() {
  testing::internal::CaptureStderr();
  dumpHostTrace();
  return testing::internal::GetCapturedStderr();
}

TEST(HostTrace, CommandWordsOpenOpcodeLines) {
  clearHostTrace(TRACE_SECT_OPCODE_NEXT);
  traceInWord(OP_PROC);
  traceInWord(0x1234);
  traceOutWord(0x5678);
  traceEndOfCommand();
  traceInWord(hostExtWord(20));
  traceInWord(0x0001);
  traceEndOfCommand();
  tracePut(0x07000000);   // another tag: skipped
  EXPECT_EQ(dump(),
            "Opcode 0x0006 (PROC)\r\nInput Words\r\n    0: 1234\r\nOutput Words\r\n    0: 5678\r\n"
            "Opcode 0x029F (" "?????" ")\r\nInput Words\r\n    0: 0001");
  EXPECT_EQ(dump(), "");   // consumed
}

TEST(HostTrace, RepeatedRowsShowAsDots) {
  clearHostTrace(TRACE_SECT_NONE);
  for (int i = 0; i < 16; i++) traceOutWord(static_cast<uint16_t>(i));
  for (int i = 0; i < 40; i++) traceOutWord(0x000F);
  const std::string row0 = "    0: 0000 0001 0002 0003  0004 0005 0006 0007  0008 0009 000A 000B  000C 000D 000E 000F\r\n";
  const std::string rest = "   48: 000F 000F 000F 000F  000F 000F 000F 000F";
  EXPECT_EQ(dump(), "Output Words\r\n" + row0 + "   16: ...\r\n" + rest);
}

TEST(HostTrace, MnemonicsOfOpcodesAndSubOpcodes) {
  EXPECT_STREQ(sOpcodeMnemonic(OP_XARGS | 0xFFE0), "XARGS");
  EXPECT_STREQ(sOpcodeMnemonic(OP_IAGCTRL), "IAGCTRL");
  EXPECT_STREQ(sOpcodeMnemonic(27), "?????");
  EXPECT_STREQ(sOpcodeMnemonic(hostExtWord(XOP_DRVCMDS)), "DRVCMDS");
  EXPECT_STREQ(sOpcodeMnemonic(hostExtWord(XOP_BPOPTS, 15)), "BPOPTS");
  EXPECT_STREQ(sOpcodeMnemonic(hostExtWord(XOP_USRINTR)), "USRINTR");
  EXPECT_STREQ(sOpcodeMnemonic(hostExtWord(126)), "?????");
}

TEST(HostTrace, OneDumpConsumesAtMost993Items) {
  clearHostTrace(TRACE_SECT_NONE);
  for (int i = 0; i < 1000; i++) traceOutWord(static_cast<uint16_t>(i));
  std::string first = dump();
  EXPECT_NE(first.find("  976:"), std::string::npos);
  EXPECT_EQ(first.find("  993:"), std::string::npos);
  std::string second = dump();
  EXPECT_EQ(second, " 03E1 03E2 03E3  03E4 03E5 03E6 03E7");   // the row goes on at column 1
}

using HostOutput = hosttest::HostTest;

TEST_F(HostOutput, ExposeIoTracesWordsOnlyWhenOn) {
  clearHostTrace(TRACE_SECT_OPCODE_NEXT);
  send({OP_OTEST});
  run();
  recv(16);
  EXPECT_EQ(dump(), "");
  g->options.lExposeIO = 1;
  send({OP_OTEST});
  run();
  recv(16);
  const std::string out = dump();
  EXPECT_EQ(out.rfind("Opcode 0x0004 (OTEST)\r\nOutput Words\r\n    0: 0001 0002 0004 0008", 0), 0u) << out;
}

TEST_F(HostOutput, FillLevelsAndClear) {
  for (int i = 0; i < 10; i++) wout(i);
  EXPECT_EQ(waitingForHost(), 0);   // still in the stream's buffer
  EXPECT_EQ(wout_numUsed(), 10);    // flushed first
  const int room = wout_numFree();
  EXPECT_EQ(room, 65536 / 2 - 10);
  wout(99);
  wout_clear();
  EXPECT_EQ(wout_numUsed(), 0);
  EXPECT_EQ(waitingForHost(), 0);
  EXPECT_TRUE(taltest::reports().empty());
}

// The flush before a fill level is checked like every other flush: a word
// that cannot reach the host is reported, not dropped in silence.  The
// second level's failure is the first one again: it is counted, and the
// count is said once words reach the host again.
TEST_F(HostOutput, FillLevelsReportAFailingFlush) {
  signal(SIGPIPE, SIG_IGN);
  int (*const levels[])() = {wout_numUsed, wout_numFree};
  FILE *saved = zm.hostStream;
  size_t said = 0;
  for (auto level : levels) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);   // nobody reads: the flush fails with EPIPE
    FILE *broken = fdopen(fds[1], "w");
    ASSERT_NE(broken, nullptr);
    zm.hostStream = broken;
    taltest::reports().clear();
    wout(0x1234);
    EXPECT_EQ(level(), 0);
    zm.hostStream = saved;
    fclose(broken);
    for (const std::string &r : taltest::reports()) said += r.find("wout_fflush()") != std::string::npos;
  }
  EXPECT_EQ(said, 1u);
  taltest::reports().clear();
  wout(0x1234);
  wout_fflush();
  bool counted = false;
  for (const std::string &r : taltest::reports())
    counted |= r.find("<wout_fflush()>: 1 more time in ") != std::string::npos;
  EXPECT_TRUE(counted);
}

} // namespace
