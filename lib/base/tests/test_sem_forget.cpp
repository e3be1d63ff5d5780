// Forgetting a cluster: the process drops its record and leaves the set to
// the processes still using it, so that the number can serve another key.
#include <gtest/gtest.h>
#include <sys/sem.h>

#include "tal/sem.h"
#include "taltest/tree.h"

namespace {

constexpr uint32_t ANT = 0x50000;

class SemForget : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"libs_antenna_cluster", "zel8_global_cluster"}; }
  void TearDown() override {
    for (uint32_t c = 0; c < TAL_SEM_CLUSTERS; ++c)
      if (lClusterExists(c << 16)) kill_sem_set(c << 16);
    TreeTest::TearDown();
  }
};

TEST_F(SemForget, TheSetStaysAndTheNumberTakesAnotherKey) {
  ASSERT_EQ(create_sem_set("libs_antenna_cluster", 4, 8, ANT), TAL_SUCCESS);
  ASSERT_EQ(init_sem_set(ANT), TAL_SUCCESS);
  const key_t first = taltest::tree_key(tree, "libs_antenna_cluster");

  // Refused while one of its locks is held here.
  lock_sem(ANT | 2);
  EXPECT_EQ(forget_sem_set(ANT), TAL_SEM_LOCK_HELD);
  EXPECT_TRUE(lClusterExists(ANT));
  unlock_sem(ANT | 2);

  EXPECT_EQ(forget_sem_set(ANT), TAL_SUCCESS);
  EXPECT_FALSE(lClusterExists(ANT));
  EXPECT_NE(semget(first, 0, 0), -1) << "the set belongs to the others too";
  EXPECT_EQ(forget_sem_set(ANT), TAL_SEM_NOT_CREATED);
  EXPECT_EQ(forget_sem_set(0x90000), TAL_SEM_BAD_CLUSTER);

  // The number now serves another name (another key) with other counts.
  ASSERT_EQ(create_sem_set("zel8_global_cluster", 2, 9, ANT), TAL_SUCCESS);
  tal_sem_cluster r;
  ASSERT_TRUE(tal_sem_cluster_get(ANT, &r));
  EXPECT_EQ(r.key, taltest::tree_key(tree, "zel8_global_cluster"));
  EXPECT_EQ(r.nFlags, 9u);
  // (The tree's teardown removes both sets.)
}

} // namespace
