// Requests and their refusals, the message ring, directory report.
#include "tsv_fixture.h"

namespace {

using tsvtest::SegmentTest;

// Checks how the library answers requests, messages and directory reports, with the tests writing
// the engine's state and action words by hand in one segment. A request can show its outcome in
// two places: when accepted it lands in iAction and posts nothing, when refused it leaves iAction
// alone and posts one message. Tests therefore note the last message sequence number before a call
// and compare it afterwards. The later tests cover the message ring and its text limits, then the
// calls that set state, flags, title and action directly.
class TsvRequests : public SegmentTest {
protected:
  void SetUp() override {
    SegmentTest::SetUp();
    // Written before the segment is made, so that the segment takes its capacity and directory
    // from it; the Init tests depend on /data/a being the current directory.
    write_setup("tsvaultlib_setup.iInventorySize = 100\ntsvaultlib_setup.sDirectory = \"/data/a\"\n");
    make_segment();
  }
};

TEST_F(TsvRequests, ActionsByState) {
  struct Case {
    uint32_t state;
    int action;
    int expectAction;   // -1: unchanged
    const char *message;
  };
  // States 0 to 2 accept Record or Playback and 3 to 5 refuse them, while Stop passes even in 4
  // and 5. Init, Mount and Exit are refused here even when idle: the first two have calls of their
  // own.
  const Case cases[] = {
      {0, TSV_RECORD, TSV_RECORD, nullptr},
      {2, TSV_RECORD, TSV_RECORD, nullptr},
      {1, TSV_PLAYBACK, TSV_PLAYBACK, nullptr},
      {5, TSV_RECORD, -1, "Please stop before switching to Record mode"},
      {4, TSV_PLAYBACK, -1, "Please stop before switching to Playback mode"},
      {3, TSV_RECORD, -1, "Please stop before switching to Record mode"},
      {5, TSV_STOP, TSV_STOP, nullptr},
      {4, TSV_STOP, TSV_STOP, nullptr},
      {0, TSV_INIT, -1, "Invalid action requested"},
      {0, TSV_MOUNT, -1, "Invalid action requested"},
      {0, TSV_EXIT, -1, "Invalid action requested"},
  };
  for (const Case &c : cases) {
    h.pStatus->iState = c.state;
    // A marker that differs from the expected actions, so a refusal that still stored something
    // would show.
    h.pStatus->iAction = 42;
    uint32_t seq = TsVaultLibLastMessageSeq(&h);
    TsVaultLibRequestAction(&h, c.action);
    EXPECT_EQ(h.pStatus->iAction, c.expectAction < 0 ? 42 : c.expectAction) << c.state << " " << c.action;
    if (c.message) EXPECT_EQ(last_message(), c.message);
    else EXPECT_EQ(TsVaultLibLastMessageSeq(&h), seq);
  }
}

TEST_F(TsvRequests, MountAndInitRequests) {
  h.pStatus->iState = 1;
  TsVaultLibMountDirectory(&h, "/data/b");
  EXPECT_EQ(last_message(), "You must stop before mounting a new directory");
  EXPECT_EQ(h.pStatus->iAction, 0);
  TsVaultLibInitDirectory(&h, "/data/a", "T");
  EXPECT_EQ(last_message(), "You must stop before INITING a new directory");
  h.pStatus->iState = 0;
  // Idle now, but the path is not the current /data/a, so Init is refused for a different reason
  // than above.
  TsVaultLibInitDirectory(&h, "/data/b", "T");
  EXPECT_EQ(last_message(), "Sorry, INIT directory has changed");
  EXPECT_EQ(h.pStatus->iAction, 0);
  // A title of 70 characters is cut to 63, and the request is still accepted.
  TsVaultLibInitDirectory(&h, "/data/a", std::string(70, 't').c_str());
  EXPECT_EQ(h.pStatus->iAction, TSV_INIT);
  EXPECT_EQ(std::string(h.pStatus->sReqTitle), std::string(63, 't'));
  // The Init just accepted is still pending and would make the Mount below be refused.
  h.pStatus->iAction = 0;
  // 91 characters with the slash, of which the request keeps the first 80.
  std::string longPath = "/" + std::string(90, 'p');
  TsVaultLibMountDirectory(&h, longPath.c_str());
  EXPECT_EQ(h.pStatus->iAction, TSV_MOUNT);
  EXPECT_EQ(std::string(h.pStatus->sReqPath), longPath.substr(0, 80));
  EXPECT_NE(h.pMem->iDirFlags & TSV_DIR_CHANGING, 0u);
  TsVaultDirInfo d;
  h.pMem->iTotalSpace = 50;
  h.pMem->iFreeSpace = 20;
  TsVaultLibGetDirInfo(&h, &d);
  // The mount is only requested, so the report still names the old directory; used space is total
  // less free, 50 - 20 = 30.
  EXPECT_STREQ(d.sDirectory, "/data/a");
  EXPECT_EQ(d.iUsed, 30u);
}

// An Init or Mount the engine has not taken up yet (the state still idle)
// is neither replaced nor dropped by a later request: each is refused with
// its message and the pending request, its path and title stay.  Stop alone
// replaces it.
TEST_F(TsvRequests, APendingInitOrMountIsKeptAndALaterRequestRefused) {
  struct Later {
    const char *name;
    // A plain function pointer: lambdas without captures convert to it, so the library's own
    // function can stand in the same table.
    void (*request)(TsVaultLibHandle *);
    const char *message;   // nullptr: accepted
  };
  const Later later[] = {
      {"Record", [](TsVaultLibHandle *v) { TsVaultLibRequestAction(v, TSV_RECORD); },
       "Please stop before switching to Record mode"},
      {"Playback", [](TsVaultLibHandle *v) { TsVaultLibRequestAction(v, TSV_PLAYBACK); },
       "Please stop before switching to Playback mode"},
      {"engine's Playback", TsVaultLibRequestPlayback, "Please stop before switching to Playback mode"},
      {"Mount", [](TsVaultLibHandle *v) { TsVaultLibMountDirectory(v, "/data/c"); },
       "You must stop before mounting a new directory"},
      {"Init", [](TsVaultLibHandle *v) { TsVaultLibInitDirectory(v, "/data/a", "Other"); },
       "You must stop before INITING a new directory"},
      {"Stop", [](TsVaultLibHandle *v) { TsVaultLibRequestAction(v, TSV_STOP); }, nullptr},
  };
  for (int pending : {TSV_INIT, TSV_MOUNT}) {
    for (const Later &l : later) {
      SCOPED_TRACE(std::string(pending == TSV_INIT ? "Init" : "Mount") + " pending, then " + l.name);
      // Each round starts stopped with Stop as the action, which drops the request left pending by
      // the round before.
      h.pStatus->iState = TSV_STOP;
      h.pStatus->iAction = TSV_STOP;
      if (pending == TSV_INIT)
        TsVaultLibInitDirectory(&h, "/data/a", "Pending");
      else
        TsVaultLibMountDirectory(&h, "/data/b");
      ASSERT_EQ(h.pStatus->iAction, pending);
      const uint32_t seq = TsVaultLibLastMessageSeq(&h);
      l.request(&h);
      if (!l.message) {
        EXPECT_EQ(h.pStatus->iAction, TSV_STOP);
        EXPECT_EQ(TsVaultLibLastMessageSeq(&h), seq);
        continue;
      }
      EXPECT_EQ(h.pStatus->iAction, pending);
      // The later Mount names /data/c, so a replaced path would show here; the later Init repeats
      // /data/a and would show only in its title.
      EXPECT_EQ(std::string(h.pStatus->sReqPath), pending == TSV_INIT ? "/data/a" : "/data/b");
      if (pending == TSV_INIT) {
        EXPECT_EQ(std::string(h.pStatus->sReqTitle), "Pending");
      }
      EXPECT_EQ(TsVaultLibLastMessageSeq(&h), seq + 1);
      EXPECT_EQ(last_message(), l.message);
    }
  }
}

TEST_F(TsvRequests, RingKeepsTheLastHundredAs79Characters) {
  EXPECT_EQ(TsVaultLibLastMessageSeq(&h), 0u);
  EXPECT_EQ(TsVaultLibGetMessage(&h, 0), nullptr);
  for (int i = 1; i <= 101; ++i) {
    char text[101];
    // Three digits and 97 letters make 100 characters, which with the terminator fill the buffer
    // exactly.
    snprintf(text, sizeof text, "%03d%s", i, std::string(97, static_cast<char>('a' + i % 26)).c_str());
    TsVaultLibPostMessage(&h, text);
  }
  EXPECT_EQ(h.pMem->nMessages, 100);
  EXPECT_EQ(TsVaultLibLastMessageSeq(&h), 101u);
  // Message 101 pushed out message 1; numbers 0 and 102 were never given out.
  EXPECT_EQ(message(1), "<none>");
  EXPECT_EQ(message(0), "<none>");
  EXPECT_EQ(message(102), "<none>");
  for (uint32_t s : {2u, 50u, 101u}) {
    char want[101];
    snprintf(want, sizeof want, "%03u%s", s, std::string(97, static_cast<char>('a' + s % 26)).c_str());
    EXPECT_EQ(message(s), std::string(want, 79)) << s;
  }
  // The oldest message kept sits in the first slot, so the entries stay in order of age; an index
  // that wrapped would have put 101 here.
  EXPECT_EQ(h.pMem->messages[0].iSeq, 2u);
}

// A line that a message holds (79 characters) is posted whole; a longer one
// is cut to 76 with "..." after them, so that the cut shows.
TEST_F(TsvRequests, ALineLongerThanAMessageIsCutSoThatItShows) {
  // The lengths lie on both sides of the limit: 79 stays whole, 80 becomes 76 characters plus
  // three dots, again 79.
  for (size_t length : {1u, 78u, 79u, 80u, 81u, 200u}) {
    std::string line;
    for (size_t i = 0; i < length; ++i) line += static_cast<char>('a' + i % 26);
    TsVaultLibPostLine(&h, line.c_str());
    EXPECT_EQ(last_message(), length <= 79 ? line : line.substr(0, 76) + "...") << length;
  }
}

TEST_F(TsvRequests, EngineSideWords) {
  TsVaultLibSetState(&h, TSV_RECORD, std::string(40, 'm').c_str());
  EXPECT_EQ(std::string(h.pStatus->sMessage), std::string(31, 'm'));
  TsVaultLibSetDirFlags(&h, TSV_DIR_CHANGING | TSV_DIR_READONLY);
  // The second argument is set and the third cleared, so Busy replaces Changing and Readonly is
  // left as it was.
  TsVaultLibChangeDirFlags(&h, TSV_DIR_BUSY, TSV_DIR_CHANGING);
  EXPECT_EQ(h.pMem->iDirFlags, TSV_DIR_BUSY | TSV_DIR_READONLY);
  TsVaultLibSetTitle(&h, std::string(70, 'x').c_str());
  EXPECT_EQ(std::string(h.pMem->inv.sTitle), std::string(63, 'x'));
  h.pStatus->iAction = 0;
  TsVaultLibRequestPlayback(&h);
  EXPECT_EQ(TsVaultLibGetAction(&h), TSV_PLAYBACK);
  // Unlike a pending Init or Mount, the pending Playback gives way without being cleared first.
  TsVaultLibRequestMount(&h);
  EXPECT_EQ(TsVaultLibGetAction(&h), TSV_MOUNT);
  TsVaultLibClearAction(&h);
  EXPECT_EQ(TsVaultLibGetAction(&h), 0);
}

} // namespace
