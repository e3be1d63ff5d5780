// Every status the processor's main program reports has a catalogue text,
// and the arguments it passes fill that text's conversions: no
// "Message #..." fallback and no conversion left unfilled in the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tal/status.h"
#include "taltest/tree.h"

namespace {

class StatusTexts : public taltest::TreeTest {};

struct Case {
  tal_status status;
  int nargs;
  tal_arg args[4];
  const char *want;  // a piece of the expected text
};

TEST_F(StatusTexts, EveryReportedStatusHasItsText) {
  setenv("TAVO_NLS", taltest::build_nls_dir(), 1);
  const Case cases[] = {
      // a capture whose header word is no capture mark (burst cycle, hunt, plots)
      {0xC0001, 2, {0, "burstTopLevel()"}, "0x0000 in burstTopLevel()"},
      {0xC0001, 2, {0xEDF5u, "plot_burst_timing()"}, "0xEDF5 in plot_burst_timing()"},
      {0xC0002, 1, {150}, "150 meters"},
      {0xC0003, 0, {}, "in use"},
      {0xC0004, 0, {}, "claim"},
      {0xC0005, 0, {}, "version"},
      {0xC0006, 0, {}, "codes"},
      {0xC0007, 0, {}, "kind"},
      {0xC0008, 0, {}, "1 to 6"},
      {0xC0009, 0, {}, "timer"},
      {0xC000A, 1, {15}, "signal 15"},
      {0xC000B, 1, {15}, "signal 15"},
      {0xC000C, 1, {0x1234}, "0x1234"},
      {0xC000D, 1, {"Pattern/Period"}, "Pattern/Period"},
      {0xC000E, 0, {}, "dual receiver"},
      {0xC0028, 2, {900, 800}, "900 bins"},
      {0xC0029, 1, {1500}, "1500 ms"},
      {0xC002A, 1, {1500}, "1500 ms"},
      {0xC003C, 3, {2000, "ZEL8/Main", "Archive"}, "2000 ms"},
      {0xC003D, 2, {2000, "ZEL8/Main"}, "2000 ms"},
      {0xC003E, 1, {"ZEL8/Main"}, "ZEL8/Main"},
      {0xC0046, 4, {1, 4321, 7, 3000}, "PID 4321"},
      {0xC0047, 4, {1, 4321, 7, 3000}, "PID 4321"},
      // texts the program reports as the argument of a text-only status
      {0x6B0032, 1, {"Unexpected ZEL8/Proc termination"}, "Unexpected ZEL8/Proc termination"},
      {0x6B0036, 1, {"Too many threads requested"}, "Too many threads requested"},
  };
  for (const Case &c : cases) {
    char text[TAL_STATUS_TEXT_SIZE];
    tal_status_text(c.status, static_cast<uint16_t>(c.nargs), c.args, text);
    SCOPED_TRACE(testing::Message() << std::hex << c.status << ": " << text);
    EXPECT_NE(std::string(text).rfind("Message #", 0), 0u) << "no catalogue text";
    EXPECT_NE(std::strstr(text, c.want), nullptr);
    EXPECT_EQ(std::strchr(text, '%'), nullptr) << "a conversion left unfilled";
  }
}

} // namespace
