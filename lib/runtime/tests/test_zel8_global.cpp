// The processor's global segment and process table: mapping rules between
// the main program and its compute processes.
#include "taltest/bounds.h"
#include "tal/shmem.h"
#include "taltest/tree.h"
#include "zel8_global.h"

namespace {

class Zel8Global : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"zel8_global", "zel8_mmproc"}; }
};

TEST_F(Zel8Global, MainAndComputeProcessMapping) {
  EXPECT_EQ(pZel8Global(), nullptr);
  EXPECT_EQ(iUnmapZel8Global(), TAL_SUCCESS);   // not mapped
  // Without a main program a compute process finds nothing.
  EXPECT_EQ(tal_status_code(iMapZel8Global(false, false)), TAL_SHM_IS_NEW);
  EXPECT_EQ(pZel8Global(), nullptr);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);

  ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
  ASSERT_EQ(iMapZel8Mmproc(true, true), TAL_SUCCESS);
  zel8Global *g = pZel8Global();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->gparmBlock[63], 0);   // a new segment is clear
  EXPECT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);   // twice: the first mapping stays
  EXPECT_EQ(pZel8Global(), g);
  g->gparmBlock[10] = 0xBEEF;
  static_cast<uint8_t *>(pZel8Mmproc())[ZEL8_MMPROC_BYTES - 1] = 7;

  // A second main program (must be new) fails; a compute process reads.
  pid_t child = fork_child([] {
    iUnmapZel8Global();   // drop the table entry inherited over fork
    iUnmapZel8Mmproc();
    if (tal_status_code(iMapZel8Global(true, true)) != TAL_SHM_NOT_NEW) return 2;
    if (pZel8Global()) return 3;
    if (iMapZel8Global(false, false) != TAL_SUCCESS || iMapZel8Mmproc(false, true) != TAL_SUCCESS) return 4;
    if (pZel8Global()->gparmBlock[10] != 0xBEEF) return 5;
    if (static_cast<uint8_t *>(pZel8Mmproc())[ZEL8_MMPROC_BYTES - 1] != 7) return 6;
    return 0;
  });
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(iUnmapZel8Mmproc(), TAL_SUCCESS);
  EXPECT_EQ(iUnmapZel8Global(), TAL_SUCCESS);
  EXPECT_EQ(pZel8Global(), nullptr);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

} // namespace
