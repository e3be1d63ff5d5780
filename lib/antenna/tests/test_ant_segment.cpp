// Attach and detach of the antenna library, the first attacher's build of
// tavo_antenna, the checks of later attachers and the daemon start.
#include <sys/sem.h>
#include <sys/shm.h>

#include <iterator>
#include <string>

#include "taltest/bounds.h"
#include "test_ant_fixture.h"

using namespace anttest;

namespace {

// Most tests here build the segment in the test process and then attach again from a forked child,
// since one process holds one attach and one program type. The parent stays attached meanwhile, so
// the segment outlives the child and the parent can read what the child left in it. segmentExists
// and clusterExists ask the kernel by key, so they also work when this process is detached and
// pAntStatus() is null.
class AntSegment : public AntTree {
protected:
  key_t keyOf(const char *name) { return taltest::tree_key(tree, name); }
  // Size 0 and no IPC_CREAT make this a pure lookup that cannot create the segment it looks for.
  // Any failure of shmget counts as absent.
  bool segmentExists() { return shmget(keyOf(ANT_SEGMENT_NAME), 0, 0) != -1; }
  bool clusterExists() { return semget(keyOf(ANT_CLUSTER_NAME), 0, 0) != -1; }

  // Runs body in a child process and gives its exit code (-1 when it did not
  // end).  The child first leaves the attach it inherited from this process.
  int inChild(const std::function<int()> &body) {
    // The fork copies the parent's memory, so the reference to body stays valid in the child.
    // Without the detach, iAntInitialize in the child would act as a repeated attach of the
    // parent's program type and skip the checks meant for a new attacher.
    pid_t p = fork_child([&body] {
      iAntDetach();
      return body();
    });
    int status = 0;
    // A child that overruns the bound or dies from a signal gives -1, which matches no code the
    // tests expect. A crash therefore cannot pass for a refusal.
    if (!taltest::wait_child(p, taltest::kEventBoundMs, &status) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  // A child's status of facility 100 as its exit code (the message number).
  static int asCode(tal_status st) { return st == TAL_SUCCESS ? 0 : (tal_status_code(st) & 0x7FF); }

  // A file that cannot be opened gives an empty string, so callers have to check the content they
  // rely on.
  static std::string read_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // ASSERT_TRUE returns from the enclosing function, which is why this one returns void. A failure
  // is recorded, but the calling test runs on.
  static void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
  }
};

TEST_F(AntSegment, FirstAttachWithoutPedestalLinkBuildsTheSegmentAndStartsNothing) {
  ASSERT_EQ(build(ANT_PROG_ZEL8), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(iAntProgramType(), ANT_PROG_ZEL8);
  // The comparison takes in padding bytes as well, so the active setup has to be an exact image of
  // the file's setup and not merely equal field by field.
  EXPECT_EQ(memcmp(&seg->FileSetup, &seg->ActiveSetup, sizeof seg->FileSetup), 0);
  EXPECT_EQ(seg->ActiveSetup.iInterfaceType, ANT_IF_NONE);
  EXPECT_EQ(seg->Channel[0].lRcvWanted, 0);
  EXPECT_EQ(seg->Channel[0].iRcvPid, 0);
  EXPECT_EQ(seg->lBiteReq[ANT_BITE_REQ_M], 0);   // the BITE introduction is asked only with daemons
  EXPECT_EQ(seg->AngleFilter.Head.iBinMs, ANT_FILTER_BIN_MS);
  EXPECT_TRUE(lAntHostControls());
  EXPECT_FALSE(lAntShutdownRequested());
  EXPECT_EQ(pAntActiveSetup(), &seg->ActiveSetup);
}

TEST_F(AntSegment, SecondAttachOfTheSameTypeSucceedsAnotherTypeFails) {
  ASSERT_EQ(build(ANT_PROG_ZEL8), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  // The 77 marks the present contents. It would be lost if the second attach built the segment
  // again instead of returning the existing one.
  seg->iCommandCount = 77;
  EXPECT_EQ(iAntInitialize(ANT_PROG_ZEL8, 0), TAL_SUCCESS);
  EXPECT_EQ(pAntStatus(), seg);
  EXPECT_EQ(seg->iCommandCount, 77);
  // The refusal must leave the first attach as it was, so the program type is still ANT_PROG_ZEL8
  // afterwards.
  EXPECT_EQ(iAntInitialize(ANT_PROG_KOR8, 0), ANT_OTHER_TYPE);
  EXPECT_EQ(iAntProgramType(), ANT_PROG_ZEL8);
}

TEST_F(AntSegment, BadTypesAreRefusedBeforeAnyMapping) {
  writeSetup();
  writeBite();
  // The setup and BITE files are in place, so only the type can be the cause of the refusal.
  // tal_status_code drops the record number a status may carry, which would otherwise spoil a
  // direct comparison.
  for (int type : {12, 40, -1}) {
    EXPECT_EQ(tal_status_code(iAntInitialize(type, 0)), ANT_BAD_TYPE) << type;
    EXPECT_EQ(pAntStatus(), nullptr);
  }
  // Counts the System V objects under the tree's keys, so a segment or cluster created before the
  // type check would show up here.
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST_F(AntSegment, DaemonsAndStopToolNeedAnExistingSegmentAndLeaveNoneBehind) {
  writeSetup();
  writeBite();
  const struct {
    int type;
    tal_status expected;
  } cases[] = {
      {ANT_PROG_PED_XMT, ANT_NO_SEGMENT},      {ANT_PROG_PED_RCV, ANT_NO_SEGMENT},
      {ANT_PROG_PED_XMT2, ANT_NO_SEGMENT},     {ANT_PROG_PED_RCV2, ANT_NO_SEGMENT},
      {ANT_PROG_PEDSIM_XMT, ANT_SIM_NO_SEGMENT}, {ANT_PROG_PEDSIM_RCV, ANT_SIM_NO_SEGMENT},
      {ANT_PROG_PED_STOP, ANT_NO_SEGMENT},
  };
  // Existence is checked after each type, because a segment left behind by one row would let the
  // next one attach and hide the cause.
  for (const auto &c : cases) {
    EXPECT_EQ(iAntInitialize(c.type, 0), c.expected) << c.type;
    EXPECT_EQ(pAntStatus(), nullptr);
    EXPECT_FALSE(segmentExists()) << c.type;
  }
}

TEST_F(AntSegment, NoAntennaOnTheNodeRemovesTheNewSegment) {
  writeSetup([](ant_manual_setup &s) { s.lAntAvailable = 0; });
  writeBite();
  EXPECT_EQ(iAntInitialize(ANT_PROG_ZEL8, 0), ANT_NOT_AVAILABLE);
  EXPECT_EQ(pAntStatus(), nullptr);
  // No iAntDetach is called before this point: the failing attach has to remove the segment it has
  // just created.
  EXPECT_FALSE(segmentExists());
}

TEST_F(AntSegment, MissingBiteSetupFailsTheFirstAttachWithAnEmptyBiteBlock) {
  writeSetup();
  tal_status st = iAntInitialize(ANT_PROG_ZEL8, 0);
  EXPECT_NE(st, TAL_SUCCESS);
  EXPECT_EQ(tal_status_code(st), 0x6B0065);   // the file's errno status (no such file)
  ant_status_shm *seg = pAntStatus();
  // This failure differs from the missing antenna, which detaches by itself. Here the caller gets
  // an error and a mapped segment together, and must still call iAntDetach, which removes the
  // segment because nobody else is attached.
  ASSERT_NE(seg, nullptr);   // left attached; the caller detaches
  EXPECT_EQ(seg->BiteSetup.iunit_cnt, 0);
  EXPECT_EQ(seg->BiteSetup.ifield_cnt, 0);
  EXPECT_EQ(iAntDetach(), TAL_SUCCESS);
  EXPECT_FALSE(segmentExists());
}

TEST_F(AntSegment, LaterAttacherInAnotherProcessSharesTheSegment) {
  ASSERT_EQ(build(ANT_PROG_ZEL8), TAL_SUCCESS);
  pAntStatus()->iNstOut = 4242;
  // The two marker values show sharing in both directions: the child must read 4242 written by the
  // parent, and the parent must then find the child's 99. Exit codes 1 to 3 name the step that
  // failed.
  int code = inChild([] {
    if (antAttachDefault() != TAL_SUCCESS) return 1;
    if (pAntStatus()->iNstOut != 4242) return 2;
    pAntStatus()->iNstOut = 99;
    return iAntDetach() == TAL_SUCCESS ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(pAntStatus()->iNstOut, 99);
  // The child's detach was not the last one, so the segment must survive it.
  EXPECT_TRUE(segmentExists());
}

TEST_F(AntSegment, ChangedSetupFileFailsLaterAttachersButLeavesThemAttached) {
  ASSERT_EQ(build(ANT_PROG_ZEL8), TAL_SUCCESS);
  // Only the file changes here; the segment keeps the setup it was built from. The later attacher
  // finds that the two differ.
  writeSetup([](ant_manual_setup &s) { s.fazvelmax = 30; });
  int code = inChild([] {
    tal_status st = antAttachDefault();
    // 100 is kept apart from the message number expected below, so a child that was left detached
    // cannot be taken for the right refusal.
    if (pAntStatus() == nullptr) return 100;
    return asCode(st);
  });
  // asCode keeps the low 11 bits of the status, the message number without its facility; 0x640003,
  // for example, would give 3. An exit status holds only 8 bits, so this works for numbers up to
  // 255.
  EXPECT_EQ(code, 9);
}

// setup_ant.conf read on past a value that its field cannot take (letters,
// no value, a number beyond the field's type): the first attacher builds the
// segment from the file's other entries and succeeds, the value said once;
// every later attacher that checks the file gets the failed read (0x670005
// with the file's path) and stays attached to the same segment until it
// detaches.  The same file read whole again is the file the segment holds.
TEST_F(AntSegment, SetupFileNotReadWholeFailsLaterAttachersButNotTheFirst) {
  // The numbers lie just outside what the fields can hold: 70000 is above 65535, the largest
  // 16-bit value, and 4294967296 is 2^32, one more than 32 bits can hold.
  const char *damaged[] = {"ant_manual_setup.ignd_hgt = abc", "ant_manual_setup.ignd_hgt =",
                           "ant_manual_setup.ignd_hgt = 70000", "ant_manual_setup.ilat = 4294967296"};
  const std::string path = tree.config + "setup_ant.conf";
  for (const char *line : damaged) {
    SCOPED_TRACE(line);
    writeSetup([](ant_manual_setup &s) { s.fazvelmax = 27.5f; });
    const std::string whole = read_text(path);
    const std::string key = std::string(line).substr(0, std::string(line).find(' '));
    // The leading newline and the trailing " = " tie the match to a whole key at the start of a
    // line, so a longer key that contains this one is not hit.
    const size_t at = whole.find("\n" + key + " = ");
    ASSERT_NE(at, std::string::npos) << whole;
    std::string text = whole;
    // Replaces the entry but keeps both newlines around it. With at = 10 and the next newline at
    // 45, it starts at 11 and covers 45 - 10 - 1 = 34 characters, up to position 44.
    text.replace(at + 1, whole.find('\n', at + 1) - at - 1, line);
    write_text(path, text);

    writeBite();
    reports().clear();
    ASSERT_EQ(iAntInitialize(ANT_PROG_KOR8, 0), TAL_SUCCESS);
    ant_status_shm *seg = pAntStatus();
    // 27.5 has an exact binary form, so an exact float comparison is sound here.
    EXPECT_EQ(seg->FileSetup.fazvelmax, 27.5f);   // the entries around it were read
    // Each damaged line spoils one of these two fields and leaves the other readable. The spoiled
    // one falls back to its default, which equals the base value, so both checks hold for every
    // line.
    EXPECT_EQ(seg->FileSetup.ignd_hgt, baseSetup().ignd_hgt);
    EXPECT_EQ(seg->FileSetup.ilat, baseSetup().ilat);
    int said = 0;
    // Each report naming the key adds one, so a value reported twice fails the test while reports
    // about other things do not count.
    for (const report &r : reports()) said += r.text.find(key) != std::string::npos;
    EXPECT_EQ(said, 1);
    seg->iNstOut = 4242;

    for (int type : {ANT_PROG_GENERIC, ANT_PROG_KOR8, ANT_PROG_ZEL8, ANT_PROG_OTHER, ANT_PROG_RELAY}) {
      SCOPED_TRACE(type);
      int code = inChild([type, &path] {
        tal_status st = iAntInitialize(type, 0);
        if (tal_status_code(st) != LIM_BAD_VALUE) return 1;
        tal_status_record r{};
        // Bits 11 to 15 of the status hold the number of its text record plus one, with 0 for
        // none. A field of 3 therefore means record 2, which must hold the path of the setup file.
        const int k = (st >> 11) & 0x1F;
        if (k == 0 || !tal_status_record_get(k - 1, &r) || path != r.text) return 2;
        // Still attached, to the one segment, with its own type.
        if (!pAntStatus() || pAntStatus()->iNstOut != 4242 || iAntProgramType() != type) return 3;
        // A repeated attach by the same process succeeds although the file is still damaged: the
        // failed read is given once, at the first attach.
        if (iAntInitialize(type, 0) != TAL_SUCCESS) return 4;
        pAntStatus()->iNstOut = 99;
        if (iAntDetach() != TAL_SUCCESS || pAntStatus()) return 5;
        return 0;
      });
      EXPECT_EQ(code, 0);
      EXPECT_EQ(seg->iNstOut, 99);
      // Puts the marker back, since the next child looks for 4242 to know that it has reached this
      // same segment.
      seg->iNstOut = 4242;
    }
    // The loop included ANT_PROG_RELAY, so this shows that its detach gave the relay's process id
    // word back.
    EXPECT_EQ(seg->iRelayPid, 0);

    // The file whole (the damaged field at its default, as the segment has it).
    write_text(path, whole);
    EXPECT_EQ(inChild([] { return asCode(iAntInitialize(ANT_PROG_ZEL8, 0)); }), 0);
    // This is the last detach and removes the segment, so the next damaged line meets a first
    // attacher again.
    ASSERT_EQ(iAntDetach(), TAL_SUCCESS);
    EXPECT_FALSE(segmentExists());
  }
}

TEST_F(AntSegment, LaterAttachersCheckThatWantedDaemonsRecordedTheirIds) {
  ASSERT_EQ(build(ANT_PROG_ZEL8), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  // The expected numbers depend on the daemon and not on the channel: 5 for a receiver without an
  // id, 6 for a transmitter.
  const struct {
    int channel;
    bool rcv;
    int expected;
  } cases[] = {{0, true, 5}, {0, false, 6}, {1, true, 5}, {1, false, 6}};
  for (const auto &c : cases) {
    ant_channel &ch = seg->Channel[c.channel];
    // Clears the whole channel so that just one wanted flag is set and the answer can come from
    // that daemon alone.
    ch = ant_channel{};
    (c.rcv ? ch.lRcvWanted : ch.lXmtWanted) = 1;
    for (int type : {ANT_PROG_GENERIC, ANT_PROG_KOR8, ANT_PROG_OTHER})
      EXPECT_EQ(inChild([type] { return asCode(iAntInitialize(type, 0)); }), c.expected) << type;
    (c.rcv ? ch.iRcvPid : ch.iXmtPid) = 1;   // recorded: now accepted
    // No daemon runs in this test. An id of 1 in the word is enough, so the check is on the
    // recorded word and not on a daemon's ready word.
    EXPECT_EQ(inChild([] { return asCode(antAttachDefault()); }), 0);
    ch = ant_channel{};
  }
}

TEST_F(AntSegment, ProgramsWithAProcessIdWordAreAttachedOnlyOnce) {
  ASSERT_EQ(build(ANT_PROG_ZEL8), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  const struct {
    int type;
    size_t offset;
    int busy;
  } cases[] = {
      {ANT_PROG_PED_XMT, offsetof(ant_status_shm, Channel[0].iXmtPid), 17},
      {ANT_PROG_PED_RCV, offsetof(ant_status_shm, Channel[0].iRcvPid), 14},
      {ANT_PROG_PED_XMT2, offsetof(ant_status_shm, Channel[1].iXmtPid), 17},
      {ANT_PROG_PED_RCV2, offsetof(ant_status_shm, Channel[1].iRcvPid), 14},
      {ANT_PROG_PEDSIM_XMT, offsetof(ant_status_shm, iSimXmtPid), 16},
      {ANT_PROG_PEDSIM_RCV, offsetof(ant_status_shm, iSimRcvPid), 15},
  };
  // The child detaches and attaches anew, and its mapping may lie at another address. The table
  // therefore holds offsets, which are applied to whichever base the calling process has.
  auto wordOf = [](ant_status_shm *s, size_t offset) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(s) + offset);
  };
  for (const auto &c : cases) {
    int type = c.type;
    size_t offset = c.offset;
    // Attached: its id is in the word, the simulator side known, the word cleared on detach.
    int code = inChild([&] {
      if (iAntInitialize(type, 0) != TAL_SUCCESS) return 1;
      int32_t *word = wordOf(pAntStatus(), offset);
      if (*word != getpid()) return 2;
      if (lAntSimulatorSide() != (type == ANT_PROG_PEDSIM_XMT || type == ANT_PROG_PEDSIM_RCV)) return 3;
      return iAntDetach() == TAL_SUCCESS ? 0 : 4;
    });
    EXPECT_EQ(code, 0) << type;
    // Read from the parent, whose own attach kept the segment alive after the child had gone.
    EXPECT_EQ(*wordOf(seg, offset), 0) << type;
    *wordOf(seg, offset) = 31337;
    EXPECT_EQ(inChild([type] { return asCode(iAntInitialize(type, 0)); }), c.busy) << type;
    // The refused program must not overwrite the id of the one that holds the word, nor clear it
    // on its way out.
    EXPECT_EQ(*wordOf(seg, offset), 31337);
    *wordOf(seg, offset) = 0;
  }
}

TEST_F(AntSegment, DetachOfADaemonClearsItsProcessIdWord) {
  ASSERT_EQ(build(ANT_PROG_ZEL8), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  int code = inChild([] {
    if (iAntInitialize(ANT_PROG_PED_RCV, 0) != TAL_SUCCESS) return 1;
    return iAntDetach() == TAL_SUCCESS ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seg->Channel[0].iRcvPid, 0);
}

TEST_F(AntSegment, RelayProgramTakesTheRelayWordOnce) {
  ASSERT_EQ(build(ANT_PROG_ZEL8), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  // A value left from an earlier relay. The attach of a new relay must reset it to 0, which the
  // child checks before setting its own.
  seg->iRelayWord = 0x0100007F;
  int code = inChild([] {
    if (iAntInitialize(ANT_PROG_RELAY, 0) != TAL_SUCCESS) return 1;
    ant_status_shm *mine = pAntStatus();
    if (mine->iRelayPid != getpid() || mine->iRelayWord != 0) return 2;
    antRelaySetWord(0x0200007F);
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seg->iRelayWord, 0x0200007Fu);
  // This process is attached as ANT_PROG_ZEL8, so the call must leave the word alone even though
  // the segment is mapped and writable.
  antRelaySetWord(5);   // not a relay: nothing
  EXPECT_EQ(seg->iRelayWord, 0x0200007Fu);
  // Any id standing in the word makes the next relay attach fail with message 27; no such process
  // needs to run here.
  seg->iRelayPid = 4242;
  EXPECT_EQ(inChild([] { return asCode(iAntInitialize(ANT_PROG_RELAY, 0)); }), 27);
}

TEST_F(AntSegment, RelayProgramIsRefusedWithoutHostControlOrWithTheTcpLink) {
  // Each refusal has to remove the segment it created, which also lets the second build start as a
  // first attacher with its own setup.
  EXPECT_EQ(build(ANT_PROG_RELAY, [](ant_manual_setup &s) { s.lControllingHost = 0; }), ANT_RELAY_NO_CONTROL);
  EXPECT_EQ(pAntStatus(), nullptr);
  EXPECT_FALSE(segmentExists());
  EXPECT_EQ(build(ANT_PROG_RELAY, [](ant_manual_setup &s) { s.iInterfaceType = ANT_IF_PEDEXPORT; }), ANT_RELAY_TCP);
  EXPECT_EQ(pAntStatus(), nullptr);
  EXPECT_FALSE(segmentExists());
}

TEST_F(AntSegment, StopToolSetsShutdownAndItsDetachRemovesTheCluster) {
  // With angle source 2 this program type is the angle master, so the cluster is removed under a
  // process that is still attached and entitled to use the filters.
  ASSERT_EQ(build(ANT_PROG_ZEL8, [](ant_manual_setup &s) { s.iAngleSource = 2; }), TAL_SUCCESS);
  EXPECT_TRUE(clusterExists());
  int code = inChild([] {
    if (iAntInitialize(ANT_PROG_PED_STOP, 0) != TAL_SUCCESS) return 1;
    if (!lAntShutdownRequested()) return 2;
    return iAntDetach() == TAL_SUCCESS ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  // The shutdown request lives in the segment, so it outlasts the stop tool and is seen by each
  // program still attached.
  EXPECT_TRUE(lAntShutdownRequested());
  EXPECT_FALSE(clusterExists());
  // The filter users no longer take the removed locks.
  reports().clear();
  // A semaphore operation on a removed set fails, so these calls have to notice the removal and do
  // nothing; an attempt would show up as a report.
  antLockAngleFilter();
  antUnlockAngleFilter();
  antLockAttitudeFilter();
  antUnlockAttitudeFilter();
  EXPECT_TRUE(reports().empty());
}

TEST_F(AntSegment, PacketFormatsAreCheckedForSerialAndUdpLinks) {
  // For the first channel, control formats 1 and 7 and status formats 0 and 7 are refused. The
  // last row has a second control format of 0 and still gets the status error, so a second status
  // format is checked even without a second control format.
  const struct {
    int iface;
    int control, status, control2, status2;
    tal_status expected;
  } cases[] = {
      {ANT_IF_SERIAL, 1, 2, 0, 0, ANT_BAD_CONTROL_FORMAT}, {ANT_IF_SERIAL, 7, 2, 0, 0, ANT_BAD_CONTROL_FORMAT},
      {ANT_IF_SERIAL, 2, 0, 0, 0, ANT_BAD_STATUS_FORMAT},  {ANT_IF_SERIAL, 2, 7, 0, 0, ANT_BAD_STATUS_FORMAT},
      {ANT_IF_NETWORK, 2, 2, 1, 0, ANT_BAD_CONTROL_FORMAT}, {ANT_IF_NETWORK, 2, 2, 0, 7, ANT_BAD_STATUS_FORMAT},
  };
  for (const auto &c : cases) {
    tal_status st = build(ANT_PROG_ZEL8, [&](ant_manual_setup &s) {
      s.iInterfaceType = static_cast<uint8_t>(c.iface);
      s.icontrol_format = static_cast<uint16_t>(c.control);
      s.istatus_format = static_cast<uint16_t>(c.status);
      s.icontrol2_format = static_cast<uint16_t>(c.control2);
      s.istatus2_format = static_cast<uint16_t>(c.status2);
      // A usable address, because a UDP link with an empty channel text fails with ANT_BAD_CHANNEL
      // and would mask the format error.
      strcpy(s.schannel1, "239.1.2.3");
    });
    EXPECT_EQ(st, c.expected) << c.control << " " << c.status << " " << c.control2 << " " << c.status2;
    // A format error leaves the library attached, which is why the segment can be read here and
    // why the detach below is needed before the next row can build its own.
    EXPECT_EQ(pAntStatus()->Channel[0].lRcvWanted, 0);
    iAntDetach();
  }
}

TEST_F(AntSegment, BadChannelTextsFailBeforeAnyDaemonStarts) {
  const struct {
    int iface;
    const char *channel;
  } cases[] = {
      {ANT_IF_SERIAL, "/dev/tty S0"},         // a blank
      {ANT_IF_SERIAL, "/no/such/device"},     // a missing file
      {ANT_IF_NETWORK, ""},                   // UDP needs an address
      {ANT_IF_NETWORK, "239.1.2.3\t"},        // not graphic
  };
  for (const auto &c : cases) {
    tal_status st = build(ANT_PROG_ZEL8, [&](ant_manual_setup &s) {
      s.iInterfaceType = static_cast<uint8_t>(c.iface);
      strcpy(s.schannel1, c.channel);
    });
    EXPECT_EQ(st, ANT_BAD_CHANNEL) << c.channel;
    // The wanted flag must still be 0: had it been set, later attachers would wait on an id that
    // no daemon is going to record.
    EXPECT_EQ(pAntStatus()->Channel[0].lRcvWanted, 0);
    EXPECT_EQ(pAntStatus()->Channel[0].iRcvPid, 0);
    iAntDetach();
  }
}

TEST_F(AntSegment, FirstAttachStartsBothDaemonsOfChannelOne) {
  ASSERT_EQ(build(ANT_PROG_ZEL8, [](ant_manual_setup &s) { s.iInterfaceType = ANT_IF_SERIAL; }), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  const ant_channel &c = seg->Channel[0];
  EXPECT_EQ(c.lRcvWanted, 1);
  EXPECT_EQ(c.lXmtWanted, 1);
  EXPECT_GT(c.iRcvPid, 0);
  EXPECT_GT(c.iXmtPid, 0);
  EXPECT_EQ(c.iRcvReady, 1);
  EXPECT_EQ(c.iXmtReady, 1);
  EXPECT_EQ(seg->Channel[1].lRcvWanted, 0);
  // The BITE introduction is requested here because daemons run; the attach without a pedestal
  // link leaves this word at 0.
  EXPECT_EQ(seg->lBiteReq[ANT_BITE_REQ_M], 1);
  // A later attacher finds the daemons in place.
  EXPECT_EQ(inChild([] { return asCode(iAntInitialize(ANT_PROG_KOR8, 0)); }), 0);
}

TEST_F(AntSegment, SecondChannelDaemonsStartWithASecondControlFormat) {
  ASSERT_EQ(build(ANT_PROG_ZEL8,
                  [](ant_manual_setup &s) {
                    s.iInterfaceType = ANT_IF_SERIAL;
                    s.icontrol2_format = 2;
                    s.istatus2_format = 2;
                  }),
            TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  // The loop covers both channels, and the comparison after it rules out one receiver process
  // being recorded for both.
  for (const ant_channel &c : seg->Channel) {
    EXPECT_GT(c.iRcvPid, 0);
    EXPECT_GT(c.iXmtPid, 0);
  }
  EXPECT_NE(seg->Channel[0].iRcvPid, seg->Channel[1].iRcvPid);
}

TEST_F(AntSegment, WithoutHostControlOnlyTheReceiverRuns) {
  ASSERT_EQ(build(ANT_PROG_ZEL8,
                  [](ant_manual_setup &s) {
                    s.iInterfaceType = ANT_IF_SERIAL;
                    s.lControllingHost = 0;
                  }),
            TAL_SUCCESS);
  const ant_channel &c = pAntStatus()->Channel[0];
  EXPECT_GT(c.iRcvPid, 0);
  // The wanted flag stays 0 along with the id, so later attachers do not take the absent
  // transmitter for one that failed to start.
  EXPECT_EQ(c.lXmtWanted, 0);
  EXPECT_EQ(c.iXmtPid, 0);
  EXPECT_EQ(pAntStatus()->iControlMask, 0);
}

TEST_F(AntSegment, DaemonFailureStatusIsReturned) {
  setenv("ANT_STANDIN_XMT_READY", "0x640003", 1);
  EXPECT_EQ(build(ANT_PROG_ZEL8, [](ant_manual_setup &s) { s.iInterfaceType = ANT_IF_SERIAL; }),
            ANT_BAD_STATUS_FORMAT);
  // The receiver is started before the transmitter and stays recorded when the transmitter fails.
  EXPECT_GT(pAntStatus()->Channel[0].iRcvPid, 0);
}

TEST_F(AntSegment, DaemonThatNeverReportsReadyTimesOut) {
  setenv("ANT_STANDIN_RCV_READY", "none", 1);
  tal_status st = build(ANT_PROG_ZEL8, [](ant_manual_setup &s) { s.iInterfaceType = ANT_IF_SERIAL; });
  // The status carries a record with the program's name, so the code is compared without it and
  // the name is looked for in the formatted text.
  EXPECT_EQ(tal_status_code(st), ANT_NOT_READY);
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(st, 0, nullptr, text);
  EXPECT_NE(strstr(text, "<ped_rcv>"), nullptr) << text;
  // Both wanted flags are set before the first daemon is started, so the transmitter counts as
  // wanted although the receiver's timeout ended the start sequence.
  EXPECT_EQ(pAntStatus()->Channel[0].lXmtWanted, 1);
  EXPECT_EQ(pAntStatus()->Channel[0].iXmtPid, 0);   // ped_xmt not started
}

TEST_F(AntSegment, DaemonStartNeedsTheProgramDirectory) {
  unsetenv("TAVO_BIN");
  tal_status st = build(ANT_PROG_ZEL8, [](ant_manual_setup &s) { s.iInterfaceType = ANT_IF_SERIAL; });
  EXPECT_EQ(tal_status_code(st), TAL_ENV_MISSING);
}

TEST_F(AntSegment, DaemonStartRefusesAMissingProgram) {
  // Only the receiver is removed. Being the first to start, it decides the status, which is the
  // same errno code as for the missing BITE file.
  unlink((bin + "ped_rcv").c_str());
  tal_status st = build(ANT_PROG_ZEL8, [](ant_manual_setup &s) { s.iInterfaceType = ANT_IF_SERIAL; });
  EXPECT_EQ(tal_status_code(st), 0x6B0065);   // ENOENT with the path
}

TEST_F(AntSegment, AngleMasterFollowsTheAngleSource) {
  // Source 1 makes ANT_PROG_KOR8 the master and source 2 ANT_PROG_ZEL8. Sources 0 and 3 give
  // ANT_PROG_ZEL8 no such role.
  const struct {
    int source, type;
    bool master;
  } cases[] = {{0, ANT_PROG_ZEL8, false}, {1, ANT_PROG_KOR8, true}, {1, ANT_PROG_ZEL8, false},
               {2, ANT_PROG_ZEL8, true},  {3, ANT_PROG_ZEL8, false}};
  for (const auto &c : cases) {
    ASSERT_EQ(build(c.type, [&](ant_manual_setup &s) { s.iAngleSource = static_cast<uint8_t>(c.source); }),
              TAL_SUCCESS);
    EXPECT_EQ(lAntAngleMaster(), c.master) << c.source << " " << c.type;
    // The program type and the setup are fixed while attached, so each row needs its own first
    // attach.
    iAntDetach();
  }
  EXPECT_FALSE(lAntAngleMaster());   // not attached
}

TEST_F(AntSegment, PedLogFileIsOpenedBelowTheLogDirectory) {
  FILE *f = openPedLogFile("ped_rcv0");
  ASSERT_NE(f, nullptr);
  fputs("x", f);   // unbuffered: on disk at once
  struct stat sb;
  // The size is read before fclose, so a buffered stream would still show 0 bytes here.
  EXPECT_EQ(stat((tree.log + "ped_rcv0.log").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 1);
  fclose(f);

  // The directory does not exist and is not created by the call: the result is a null pointer and
  // one line on stderr, which the caller must be ready for.
  setenv("TAVO_LOG", (tree.root + "/missing/").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(openPedLogFile("ped_rcv0"), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Can not open log file: '" + tree.root + "/missing/ped_rcv0.log'\n");
}

} // namespace
