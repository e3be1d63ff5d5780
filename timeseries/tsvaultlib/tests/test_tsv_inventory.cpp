// The inventory: capacity, duplicates, the sorted index on removal, site
// and task lists, search edges, listing limits, tags and the filter.
#include <unistd.h>

#include <string>

#include "tsv_fixture.h"

namespace {

using tsvtest::SegmentTest;
using tsvtest::match_all;

// Each test starts with an empty inventory that has room for 100 entries, small enough to be
// filled by a loop.
class TsvInventory : public SegmentTest {
protected:
  void SetUp() override {
    SegmentTest::SetUp();
    // The setup file has to exist before make_segment, and both numbers must agree on the
    // capacity.
    write_setup("tsvaultlib_setup.iInventorySize = 100\n");
    make_segment(100);
  }
  int count() { return h.pMem->inv.nEntries; }
};

// A refused add, whether for lack of room or for a duplicate, must leave the count and the byte
// total as they were.
TEST_F(TsvInventory, CapacityAndDuplicates) {
  // The third argument is the start second, so the 100 entries have different keys and none is
  // refused as a duplicate.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(add(entry(archive_name("S", 1, i))), TAL_SUCCESS) << i;
  EXPECT_EQ(tal_status_code(add(entry(archive_name("S", 1, 500)))), TSV_FULL);
  EXPECT_EQ(count(), 100);
  TsVaultLibClearInventory(&h);
  ASSERT_EQ(add(entry(archive_name("S", 2, 10, "A"), 5000)), TAL_SUCCESS);
  // Same start time and site, another task: the same key.
  int pos = 0;
  EXPECT_EQ(tal_status_code(add(entry(archive_name("S", 2, 10, "B")), &pos)), TSV_DUPLICATE);
  // A duplicate reports the position of the entry already there, counted from 1.
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(count(), 1);
  // The total is kept in two parts, for example 4 KB and 904 bytes for 5000. It still shows the
  // first file alone, so the refused one added nothing.
  EXPECT_EQ(h.pMem->inv.iKBytes * 1024 + h.pMem->inv.iRemBytes, 5000);
  // Foreign names are keyed by their name.
  ASSERT_EQ(add(entry("notes.txt")), TAL_SUCCESS);
  EXPECT_EQ(tal_status_code(add(entry("notes.txt"))), TSV_DUPLICATE);
  EXPECT_EQ(TsVaultLibInventoryEntry(&h, 1)->iFlags & TS_INV_FOREIGN, TS_INV_FOREIGN);   // foreign first
}

// TsVaultLibInventoryFind returns the position from 1 when the key is there, and otherwise minus
// the number of entries that sort before it. An empty inventory therefore gives 0, and a missing
// key would go in at that number plus one.
TEST_F(TsvInventory, SortOrderAndSearchEdges) {
  TsVaultInventoryEntry key = entry(archive_name("S", 5, 100));
  EXPECT_EQ(TsVaultLibInventoryFind(&h, &key), 0);
  // The entries go in out of order, so the positions below come from the sorting and not from the
  // order of adding.
  ASSERT_EQ(add(entry(archive_name("S", 5, 200))), TAL_SUCCESS);
  ASSERT_EQ(add(entry(archive_name("S", 5, 300))), TAL_SUCCESS);
  ASSERT_EQ(add(entry(archive_name("B", 5, 200))), TAL_SUCCESS);
  ASSERT_EQ(add(entry("zz")), TAL_SUCCESS);
  ASSERT_EQ(add(entry("aa")), TAL_SUCCESS);
  // Foreign by name, then newest first, equal times by site.
  const char *order[] = {"aa", "zz", nullptr, nullptr, nullptr};
  EXPECT_STREQ(TsVaultLibInventoryEntry(&h, 1)->sName, order[0]);
  EXPECT_STREQ(TsVaultLibInventoryEntry(&h, 2)->sName, order[1]);
  EXPECT_EQ(TsVaultLibInventoryEntry(&h, 3)->StartTime.isec, 300u);
  EXPECT_STREQ(TsVaultLibInventoryEntry(&h, 4)->sSite, "B");
  EXPECT_STREQ(TsVaultLibInventoryEntry(&h, 5)->sSite, "S");
  // One past the last of the five entries gives null and not a stale slot.
  EXPECT_EQ(TsVaultLibInventoryEntry(&h, 6), nullptr);
  // Day 6 at second 0 is newer than day 5 at second 300: the date decides before the time of day.
  TsVaultInventoryEntry newest = entry(archive_name("S", 6, 0));
  EXPECT_EQ(TsVaultLibInventoryFind(&h, &newest), -2);   // after the two foreign names
  EXPECT_EQ(TsVaultLibInventoryFind(&h, &key), -5);      // oldest: after all
  TsVaultInventoryEntry found = entry(archive_name("B", 5, 200));
  EXPECT_EQ(TsVaultLibInventoryFind(&h, &found), 4);
}

// The index holds slot numbers in sort order, and behind the used part it keeps the free slots.
// Removing a position must close the gap and put the freed slot at the front of the free ones.
TEST_F(TsvInventory, RemovalKeepsTheIndexAndFreesTheSlotFirst) {
  // The seconds run 999, 998, 997, so each new entry is older than the last and positions 1 to 3
  // follow the order of adding.
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(entry(archive_name("S", 1, 1000 - i))), TAL_SUCCESS);
  int32_t *idx = TsVaultLibIndexTable(&h);
  const int32_t s1 = idx[0], s2 = idx[1], s3 = idx[2];
  // The table turns from s1, s2, s3 into s2, s3, s1, with s1 now just past the two used positions.
  InventoryIndexRemove(&h, 1);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(idx[0], s2);
  EXPECT_EQ(idx[1], s3);
  EXPECT_EQ(idx[2], s1);
  // Second 10 is the oldest start, so the entry sorts to position 3.
  ASSERT_EQ(add(entry(archive_name("S", 1, 10))), TAL_SUCCESS);
  EXPECT_EQ(TsVaultLibInventoryIndex(&h, 3), s1);   // the freed slot was taken first
  // The watchdog's removal: size subtracted, slot zeroed, position gone.
  lock_sem(TSV_SEM_INVENTORY);
  // Position 9 does not exist. TsVaultLibRemoveEntry is entered with the inventory lock held and
  // gives it up itself, on this failing path too, so the lock must be taken again before the next
  // call.
  EXPECT_EQ(TsVaultLibRemoveEntry(&h, 9), TSV_NO_ENTRY);   // releases the lock
  EXPECT_FALSE(lLockHeld(TSV_SEM_INVENTORY));
  lock_sem(TSV_SEM_INVENTORY);
  // The slot is noted before the removal, because afterwards position 1 names another entry.
  int32_t slot = TsVaultLibInventoryIndex(&h, 1);
  EXPECT_EQ(TsVaultLibRemoveEntry(&h, 1), TAL_SUCCESS);   // no such file on disk: reported, still removed
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(TsVaultLibInventorySlot(&h, slot)->sName[0], 0);
  // InventoryIndexRemove above left the byte totals alone, so its entry still counts: four entries
  // of 100 bytes less the one taken by TsVaultLibRemoveEntry make 300, although only two are left.
  EXPECT_EQ(h.pMem->inv.iKBytes * 1024 + h.pMem->inv.iRemBytes, 300);   // 4 added, 1 removed with its size
}

// The site list holds eight names and nine are added. India comes last, finds the list full and is
// left out of it, but its file is still in the inventory.
TEST_F(TsvInventory, SiteAndTaskLists) {
  const char *sites[] = {"Kilo", "Alpha", "Echo", "Bravo", "Hotel", "Golf", "Delta", "Charlie", "India"};
  for (int i = 0; i < 9; ++i) ASSERT_EQ(add(entry(archive_name(sites[i], 1, i, "Task"))), TAL_SUCCESS);
  EXPECT_EQ(count(), 9);
  const char *want[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Golf", "Hotel", "Kilo"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(h.pMem->inv.sSites[i], want[i]);
  // The same coding as in the inventory search: seven names sort before India, so the answer is
  // -7.
  EXPECT_EQ(TsVaultLibFindSite(&h, "India"), -7);   // would go between Hotel and Kilo
  EXPECT_EQ(TsVaultLibFindSite(&h, "Golf"), 6);
  // Zulu sorts after all eight names.
  EXPECT_EQ(TsVaultLibFindSite(&h, "Zulu"), -8);
  EXPECT_STREQ(h.pMem->inv.sTasks[0], "Task");
  EXPECT_EQ(h.pMem->inv.sTasks[1][0], 0);
  ASSERT_EQ(add(entry("Foreign.Name")), TAL_SUCCESS);
  // A foreign file has no task to add, so the list still ends after its one name.
  EXPECT_EQ(h.pMem->inv.sTasks[1][0], 0);
  // An index outside the list is refused with 0. The valid insert after it returns 1 and moves the
  // present names up by one.
  EXPECT_EQ(TsVaultLibInsertTask(&h, 17, "X"), 0);
  EXPECT_EQ(TsVaultLibInsertTask(&h, 0, "A"), 1);
  EXPECT_STREQ(h.pMem->inv.sTasks[1], "Task");
}

// The limit in the filter, here 5, bounds the listing and not the size of the caller's array.
// lTruncated tells a full listing from a cut one.
TEST_F(TsvInventory, ListingLimitAndTruncation) {
  TsVaultInventoryEntry out[10];
  TsVaultInventoryHeader hdr;
  TsVaultListTotals tot;
  TsVaultFilter f = match_all(5);
  EXPECT_EQ(TsVaultLibFilterList(&h, &hdr, &f, &tot, out), 0);
  EXPECT_EQ(tot.lTruncated, 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(add(entry(archive_name("S", 1, i), 1000)), TAL_SUCCESS);
  EXPECT_EQ(TsVaultLibFilterList(&h, &hdr, &f, &tot, out), 5);
  // Five matches at a limit of 5 are complete; the flag needs a sixth match, which the foreign
  // file supplies below.
  EXPECT_EQ(tot.lTruncated, 0);
  EXPECT_EQ(tot.iKBytes * 1024 + tot.iRemBytes, 5000);
  EXPECT_EQ(hdr.nEntries, 5);
  ASSERT_EQ(add(entry("other")), TAL_SUCCESS);
  EXPECT_EQ(TsVaultLibFilterList(&h, &hdr, &f, &tot, out), 5);
  EXPECT_EQ(tot.lTruncated, 1);
}

// The foreign file passes every date, time, site and task filter here, so each expected count is
// the matching archive files plus one.
TEST_F(TsvInventory, FilterByDateTimeAndPatterns) {
  ASSERT_EQ(add(entry(archive_name("North", 3, 100, "PPI", 12))), TAL_SUCCESS);
  ASSERT_EQ(add(entry(archive_name("South", 4, 200, "RHI", 12))), TAL_SUCCESS);
  ASSERT_EQ(add(entry(archive_name("North", 3, 300, "PPI", 11))), TAL_SUCCESS);
  ASSERT_EQ(add(entry("readme")), TAL_SUCCESS);
  struct Case {
    int year, month, day;
    uint32_t first, last;
    const char *site, *task;
    // In the third row the window 150 to 300 takes the files at 200 and at exactly 300, so its end
    // is included; with the foreign file that makes 3. Where the pair is 0xFFFFFFFF and 0 the time
    // restricts nothing, and -1 leaves a date part open.
    int expect;
  };
  const Case cases[] = {
      {-1, 12, -1, 0xFFFFFFFFu, 0, "*", "*", 3},     // December of every year, and the foreign file
      {2024, -1, 3, 0xFFFFFFFFu, 0, "*", "*", 3},
      {-1, -1, -1, 150, 300, "*", "*", 3},
      {-1, -1, -1, 0xFFFFFFFFu, 0, "N?rth", "*", 3},
      {-1, -1, -1, 0xFFFFFFFFu, 0, "*", "R*", 2},
      {-1, -1, -1, 0xFFFFFFFFu, 0, "north", "*", 1},  // case-sensitive
      {2023, -1, -1, 0xFFFFFFFFu, 0, "*", "*", 1},
  };
  for (const Case &c : cases) {
    TsVaultFilter f = match_all();
    f.iYear = c.year;
    f.iMonth = c.month;
    f.iDay = c.day;
    f.iFirstSec = c.first;
    f.iLastSec = c.last;
    strcpy(f.sSite, c.site);
    strcpy(f.sTask, c.task);
    TsVaultInventoryEntry out[10];
    TsVaultInventoryHeader hdr;
    TsVaultListTotals tot;
    EXPECT_EQ(TsVaultLibFilterList(&h, &hdr, &f, &tot, out), c.expect) << c.site << " " << c.task << " " << c.month;
  }
  // Filter tagging for deletion also tags the foreign file.
  TsVaultFilter dec = match_all();
  dec.iMonth = 12;
  TsVaultLibFilterTag(&h, &dec, TSV_TAGCMD_DELETE);
  EXPECT_EQ(h.pMem->inv.lDeletePending, 1);
  int tagged = 0;
  // This adds up the masked bit itself, so the sum equals the number of tagged files only because
  // TSV_TAG_DELETE has the value 1.
  for (int p = 1; p <= 4; ++p) tagged += TsVaultLibInventoryEntry(&h, p)->iFlags & TSV_TAG_DELETE;
  EXPECT_EQ(tagged, 3);
  // TSV_TAGCMD_CURRENT is no command for a filter; the refusal shows only as a message in the
  // ring.
  TsVaultLibFilterTag(&h, &dec, TSV_TAGCMD_CURRENT);
  EXPECT_EQ(last_message(), "Invalid filter tag command");
}

// The counterpart of TsVaultLibFilterTag, which also tags foreign files: here position 1, the
// foreign file, must stay 0 throughout.
TEST_F(TsvInventory, ArchiveFilterTaggingLeavesForeignFilesAlone) {
  ASSERT_EQ(add(entry(archive_name("North", 3, 100, "PPI", 12))), TAL_SUCCESS);
  ASSERT_EQ(add(entry(archive_name("South", 4, 200, "RHI", 11))), TAL_SUCCESS);
  ASSERT_EQ(add(entry("readme")), TAL_SUCCESS);
  TsVaultFilter all = match_all();
  TsVaultFilter dec = match_all();
  dec.iMonth = 12;
  // Gives one character for each position in sort order, so "010" means that only the second entry
  // has the bit. With several bits in the mask, any one of them gives a 1.
  auto flags = [&](uint16_t bit) {
    std::string s;
    for (int p = 1; p <= 3; ++p) s += (TsVaultLibInventoryEntry(&h, p)->iFlags & bit) ? "1" : "0";
    return s;
  };
  // Sort order: the foreign file first, then the newest archive file.
  TsVaultLibFilterTagArchive(&h, &dec, TSV_TAGCMD_DELETE);
  EXPECT_EQ(flags(TSV_TAG_DELETE), "010");
  EXPECT_EQ(h.pMem->inv.lDeletePending, 1);
  TsVaultLibFilterTagArchive(&h, &all, TSV_TAGCMD_PLAY);
  EXPECT_EQ(flags(TSV_TAG_PLAY), "011");
  TsVaultLibFilterTagArchive(&h, &all, TSV_TAGCMD_UNTAG);
  // The December file carried both tags and the November file only the play tag; one untag command
  // clears both kinds.
  EXPECT_EQ(flags(TSV_TAG_PLAY | TSV_TAG_DELETE), "000");
  TsVaultLibFilterTagArchive(&h, &all, TSV_TAGCMD_CURRENT);
  EXPECT_EQ(last_message(), "Invalid filter tag command");
}

// The middle key is never added. Tagging works through the keys in order and stops at the first
// one missing: what was tagged before it stays tagged, and what follows is not reached.
TEST_F(TsvInventory, TaggingStopsAtAMissingKey) {
  TsVaultInventoryEntry keys[3] = {entry(archive_name("A", 1, 1)), entry(archive_name("B", 1, 2)),
                                   entry(archive_name("C", 1, 3))};
  ASSERT_EQ(add(keys[0]), TAL_SUCCESS);
  ASSERT_EQ(add(keys[2]), TAL_SUCCESS);
  uint32_t before = h.pMem->inv.iChangeTime;
  // Lets the clock move on, so that a mark taken from it during the call could not equal the one
  // noted before.
  usleep(2000);
  TsVaultLibTagFiles(&h, keys, TSV_TAGCMD_DELETE, 3);
  EXPECT_EQ(last_message(), "Inventory tag file not found");
  TsVaultInventoryEntry *a = TsVaultLibInventoryEntry(&h, TsVaultLibInventoryFind(&h, &keys[0]));
  TsVaultInventoryEntry *c = TsVaultLibInventoryEntry(&h, TsVaultLibInventoryFind(&h, &keys[2]));
  EXPECT_EQ(a->iFlags & TSV_TAG_DELETE, TSV_TAG_DELETE);
  EXPECT_EQ(c->iFlags & TSV_TAG_DELETE, 0);
  // The stop comes before the closing steps: although A has its delete tag, neither the pending
  // flag nor the change mark has moved.
  EXPECT_EQ(h.pMem->inv.lDeletePending, 0);
  EXPECT_EQ(h.pMem->inv.iChangeTime, before);
  TsVaultLibTagFiles(&h, &keys[2], TSV_TAGCMD_PLAY, 1);
  TsVaultInventoryEntry list[5];
  ASSERT_EQ(TsVaultLibListPlayTagged(&h, 5, list), 1);
  EXPECT_STREQ(list[0].sSite, "C");
  TsVaultLibTagFiles(&h, keys, TSV_TAGCMD_UNTAG, 1);
  // The pointer a taken earlier still serves, since nothing has been added or removed since then.
  EXPECT_EQ(a->iFlags & (TSV_TAG_DELETE | TSV_TAG_PLAY), 0);
  TsVaultLibTagFiles(&h, keys, 5, 1);
  EXPECT_EQ(last_message(), "Invalid inventory tag command");
}

// While a file is being recorded its size changes, so it is kept out of the byte totals until
// TsVaultLibEndRecording adds the last size set.
TEST_F(TsvInventory, RecordingEntry) {
  TsVaultInventoryEntry e = entry(archive_name("R", 1, 50), 2400);
  ASSERT_EQ(TsVaultLibAddRecording(&h, &e), TAL_SUCCESS);
  int32_t slot = h.pMem->inv.iCurrentSlot;
  ASSERT_GE(slot, 0);
  EXPECT_EQ(TsVaultLibInventorySlot(&h, slot)->iFlags & TSV_CURRENT, TSV_CURRENT);
  EXPECT_EQ(h.pMem->inv.iKBytes, 0);   // not counted until it ends
  TsVaultLibSetCurrentSize(&h, 5000);
  uint32_t t;
  TsVaultInventoryEntry cur;
  ASSERT_EQ(TsVaultLibGetCurrentEntry(&h, &t, &cur), 1);
  EXPECT_EQ(cur.iSize, 5000u);
  TsVaultLibEndRecording(&h);
  EXPECT_EQ(TsVaultLibInventorySlot(&h, slot)->iFlags & TSV_CURRENT, 0);
  // The total is the final 5000, neither the 2400 given at the start nor the sum of both.
  EXPECT_EQ(h.pMem->inv.iKBytes * 1024 + h.pMem->inv.iRemBytes, 5000);
}

// A view refreshes when a change mark differs from the one it showed: every
// change, however soon after the last (the watchdog removes the files of one
// Delete back to back), makes a mark past the previous one.
TEST_F(TsvInventory, EveryChangeMakesANewMarkWithinOneMillisecond) {
  // The signed difference keeps the order when the 32-bit mark wraps: from 0xFFFFFFFF to 1 is a
  // step of 2. An equal mark gives 0 and fails.
  auto after = [](uint32_t mark, uint32_t before) { return static_cast<int32_t>(mark - before) > 0; };
  uint32_t last = h.pMem->inv.iChangeTime;
  auto changed = [&](const char *what) {
    EXPECT_TRUE(after(h.pMem->inv.iChangeTime, last)) << what << ": " << h.pMem->inv.iChangeTime << " after " << last;
    // Each step is measured against the one before it, so two changes that share a mark are
    // caught.
    last = h.pMem->inv.iChangeTime;
  };
  TsVaultInventoryEntry keys[3] = {entry(archive_name("A", 1, 1)), entry(archive_name("B", 1, 2)),
                                   entry(archive_name("C", 1, 3))};
  for (const TsVaultInventoryEntry &k : keys) {
    ASSERT_EQ(add(k), TAL_SUCCESS);
    changed("add");
  }
  TsVaultLibTagFiles(&h, keys, TSV_TAGCMD_DELETE, 2);
  changed("tag");
  const TsVaultFilter all = match_all();
  TsVaultLibFilterTagArchive(&h, &all, TSV_TAGCMD_UNTAG);
  changed("filter tag");
  for (int i = 0; i < 2; ++i) {
    // The lock is taken anew in each round because TsVaultLibRemoveEntry releases it.
    lock_sem(TSV_SEM_INVENTORY);
    ASSERT_EQ(TsVaultLibRemoveEntry(&h, 1), TAL_SUCCESS);
    changed("remove");
  }
  TsVaultInventoryEntry e = entry(archive_name("R", 1, 50), 2400);
  ASSERT_EQ(TsVaultLibAddRecording(&h, &e), TAL_SUCCESS);
  changed("recording");
  // The growing size has a mark of its own, iCurrentTime, apart from iChangeTime.
  uint32_t size = h.pMem->inv.iCurrentTime;
  for (uint32_t bytes : {3000u, 4000u}) {
    TsVaultLibSetCurrentSize(&h, bytes);
    EXPECT_TRUE(after(h.pMem->inv.iCurrentTime, size)) << bytes;
    size = h.pMem->inv.iCurrentTime;
  }
  TsVaultLibEndRecording(&h);
  changed("end of recording");
  TsVaultLibClearInventory(&h);
  changed("clear");
}

// What a Mount writes after it has cleared the inventory (the valid and
// incomplete flags, the title read from the title file, foreign files, and
// the end of the scan) is part of the header a view shows: each moves the
// mark, so a view that looked just after the clearing sees it.
TEST_F(TsvInventory, TitleAndScanFlagsMoveTheMark) {
  auto after = [](uint32_t mark, uint32_t before) { return static_cast<int32_t>(mark - before) > 0; };
  TsVaultLibClearInventory(&h);
  struct Step {
    const char *what;
    void (*set)(TsVaultLibHandle *);
    // Checks the copied header for the new value, so a step that moves the mark without storing
    // its value fails as well.
    bool (*shows)(const TsVaultInventoryHeader &);
  };
  const Step steps[] = {
      {"valid", [](TsVaultLibHandle *v) { TsVaultLibSetInventoryValid(v, 1); },
       [](const TsVaultInventoryHeader &i) { return i.lValid == 1; }},
      {"incomplete", [](TsVaultLibHandle *v) { TsVaultLibSetInventoryIncomplete(v, 1); },
       [](const TsVaultInventoryHeader &i) { return i.lIncomplete == 1; }},
      {"title", [](TsVaultLibHandle *v) { TsVaultLibSetTitle(v, "Site A, 2 May"); },
       [](const TsVaultInventoryHeader &i) { return std::string(i.sTitle) == "Site A, 2 May"; }},
      {"foreign", [](TsVaultLibHandle *v) { TsVaultLibSetForeignFiles(v, 1); },
       [](const TsVaultInventoryHeader &i) { return i.lForeign == 1; }},
      {"scan complete", [](TsVaultLibHandle *v) { TsVaultLibSetInventoryIncomplete(v, 0); },
       [](const TsVaultInventoryHeader &i) { return i.lIncomplete == 0; }},
  };
  // The steps build on each other in a Mount's order: the last one shows something only because
  // the second has set lIncomplete to 1.
  for (const Step &s : steps) {
    TsVaultInventoryHeader seen;
    TsVaultLibGetInventoryInfo(&h, &seen);   // a view's look just before the step
    s.set(&h);
    TsVaultInventoryHeader now;
    TsVaultLibGetInventoryInfo(&h, &now);
    EXPECT_TRUE(s.shows(now)) << s.what;
    EXPECT_TRUE(after(now.iChangeTime, seen.iChangeTime)) << s.what << ": " << now.iChangeTime << " after "
                                                          << seen.iChangeTime;
  }
}

} // namespace
