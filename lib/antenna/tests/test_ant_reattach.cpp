// One program that attaches the antenna library of one runtime tree, leaves
// it, and attaches that of another tree (another key for the segment and
// the cluster): the second attach works, and a refused cluster is a status,
// never a half-attached library.
#include "test_ant_fixture.h"
#include "ant_angles.h"
#include "ant_filter.h"

using namespace anttest;

namespace {

class AntReattach : public AntTree {};

TEST_F(AntReattach, SecondTreeAfterTheFirstAttachesCleanly) {
  ASSERT_EQ(build(ANT_PROG_GENERIC), TAL_SUCCESS);
  const key_t firstCluster = taltest::tree_key(tree, ANT_CLUSTER_NAME);
  ASSERT_EQ(iAntDetach(), TAL_SUCCESS);

  // A second tree while the first still exists: its key files differ, so
  // do its keys.
  taltest::Tree second;
  ASSERT_TRUE(taltest::tree_create(&second, {ANT_SEGMENT_NAME, ANT_CLUSTER_NAME, "tavo_pedsim"}));
  const key_t secondCluster = taltest::tree_key(second, ANT_CLUSTER_NAME);
  ASSERT_NE(firstCluster, secondCluster);
  setenv("TAVO_BIN", bin.c_str(), 1);
  writeSetup();
  writeBite();

  reports().clear();
  tal_status st = iAntInitialize(ANT_PROG_GENERIC, 0);
  EXPECT_EQ(st, TAL_SUCCESS);
  EXPECT_TRUE(reports().empty()) << reports().front().text;
  ant_status_shm *seg = pAntStatus();
  ASSERT_NE(seg, nullptr);
  tal_sem_cluster r;
  ASSERT_TRUE(tal_sem_cluster_get(tal_sem_id(ANT_CLUSTER), &r));
  EXPECT_EQ(r.key, secondCluster);
  // The filter locks work on the new cluster.
  double values[6] = {10, 1, 0, 0, 10, 1};
  filterAdd(pAntAngleFilter(), 1000, values);
  EXPECT_EQ(antPredictAngles(values, 1000) & 1, 0);
  EXPECT_NEAR(values[0], 10.0, 1e-6);
  EXPECT_TRUE(reports().empty()) << reports().front().text;
  EXPECT_EQ(iAntDetach(), TAL_SUCCESS);

  taltest::tree_destroy(&second);
  // Back to the fixture's tree for its teardown.
  setenv("TAVO_KEYS", tree.keys.c_str(), 1);
  setenv("TAVO_CONFIG", tree.config.c_str(), 1);
  setenv("TAVO_LOG", tree.log.c_str(), 1);
  setenv("TAVO_BIN", bin.c_str(), 1);
  setenv("VEZSIM_DIR", tree.sim.c_str(), 1);
}

// A cluster number held here for another key: the attach fails with a
// status and leaves the library detached (so its accessors give nothing
// rather than a half-built state); it does not take the other user's
// record, and attaches once the number is free.
TEST_F(AntReattach, RefusedClusterIsAStatusAndLeavesTheLibraryDetached) {
  writeSetup();
  writeBite();
  ASSERT_TRUE(taltest::tree_add_key(&tree, "other_cluster"));
  ASSERT_EQ(create_sem_set("other_cluster", 1, 1, tal_sem_id(ANT_CLUSTER)), TAL_SUCCESS);
  reports().clear();
  EXPECT_EQ(iAntInitialize(ANT_PROG_GENERIC, 0), TAL_SEM_SET_FAILED);
  EXPECT_EQ(pAntStatus(), nullptr);
  EXPECT_EQ(pAntAngleFilter(), nullptr);
  EXPECT_EQ(iAntProgramType(), -1);
  EXPECT_EQ(reportsOf(TAL_SEM_CLUSTER_IN_USE), 1);
  EXPECT_TRUE(lClusterExists(tal_sem_id(ANT_CLUSTER))) << "the other user's record stays";
  // Once the other user has let the number go, the attach works.
  ASSERT_EQ(forget_sem_set(tal_sem_id(ANT_CLUSTER)), TAL_SUCCESS);
  ASSERT_EQ(iAntInitialize(ANT_PROG_GENERIC, 0), TAL_SUCCESS);
  ASSERT_NE(pAntStatus(), nullptr);
}

} // namespace
