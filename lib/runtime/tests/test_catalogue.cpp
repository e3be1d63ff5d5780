// Every status this library raises has a catalogue text whose conversions
// take the arguments the library passes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dft_work.h"
#include "hostwords.h"
#include "rpc_status.h"
#include "rtq.h"
#include "tal/shmem.h"
#include "taltest/tree.h"
#include "tcf_equation.h"
#include "zel8ts.h"

namespace {

class Catalogue : public taltest::TreeTest {};

// The nargs field is the argument count handed to the formatter, so it must equal the number of
// conversions in the catalogue text for that status.
struct Case {
  tal_status status;
  int nargs;
  const char *want;   // a piece of the expected text
};

TEST_F(Catalogue, EveryStatusHasItsText) {
  const Case cases[] = {
      {RPC_ALREADY_RUNNING, 0, "already running"},
      {RPC_NO_TRANSPORT, 0, "transport"},
      {RPC_NO_REGISTER, 0, "port mapper"},
      {RPC_LOOP_ENDED, 0, "ended"},
      {RPC_REPLY_FAILED, 0, "reply"},
      {RPC_NO_SUCH_PROC, 1, "procedure 7"},
      {RT_SPECTRUM_LENGTH, 2, "7 samples does not fit a 7-point"},
      {RT_DFT_COUNT, 0, "empty"},   // the base library's text of this code
      {RTQ_READERS_ATTACHED, 0, "earlier writer"},
      {RTQ_NO_WRITER, 0, "No writer"},
      {RTQ_NO_SENDERS, 0, "No real-time display sender"},
      {RTQ_BAD_SENDER_NAME, 1, "channel 7"},
      {RTQ_NO_BROADCAST, 1, "channel 7 has no broadcast"},
      {TCF_BAD_EQUATION, 0, "threshold equation"},
      {DSP_LIBRARY_ERROR, 0, "library call failed"},
      {TAL_SHM_TOO_SMALL, 0, "smaller"},
      {TAL_SHM_NOT_NEW, 0, "already in use"},
      {TAL_SHM_IS_NEW, 0, "does not exist"},
      {ZEL8TS_BAD_UNIT, 0, "unit number"},
      {ZEL8TS_BAD_WRITER, 0, "writer id"},
      {ZEL8TS_DATA_UNMAPPED, 0, "data unit"},
      {ZEL8TS_MERGE_ALIGN, 0, "aligned"},
      {ZEL8TS_NOT_WRITER, 0, "active writer"},
      {ZEL8TS_WRITER_TWICE, 0, "already attached"},
      {ZEL8TS_PULSE_TOO_LONG, 0, "reserved"},
  };
  for (const Case &c : cases) {
    // Each argument is 7, so a 7 in the wanted piece proves that a conversion was filled from the
    // arguments and not from fixed text: RPC_NO_SUCH_PROC must give "procedure 7", and
    // RT_SPECTRUM_LENGTH must show its two values as 7.
    tal_arg args[4] = {7, 7, 7, 7};
    char text[TAL_STATUS_TEXT_SIZE];
    tal_status_text(c.status, static_cast<uint16_t>(c.nargs), args, text);
    // Matching a piece leaves the rest of the wording free to change. A failure prints the status
    // in hexadecimal beside the text that came back.
    EXPECT_NE(std::strstr(text, c.want), nullptr) << std::hex << c.status << ": " << text;
    // A percent sign left in the text means a conversion stayed unexpanded, which the search for
    // the wanted piece misses when the conversion sits elsewhere in the text.
    EXPECT_EQ(std::strstr(text, "%"), nullptr) << text;
  }
}

} // namespace
