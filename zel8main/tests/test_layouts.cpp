// Every header of the program compiles on its own and together, and the
// shared records keep their sizes.
#include <gtest/gtest.h>

#include "zel8main/acquire.h"
#include "zel8main/rtctrl.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

TEST(Layouts, SharedRecords) {
  EXPECT_EQ(sizeof(cpiDescriptor), 520u);
  EXPECT_EQ(sizeof(procTableSlot), 40u);
  EXPECT_EQ(sizeof(zel8Mmproc), size_t(ZEL8_MMPROC_BYTES));
  EXPECT_EQ(sizeof(zel8ModeBlock), 20u);
  // The mode block is the 20 bytes that start at the major-mode word.
  EXPECT_EQ(offsetof(zel8Global, modeFlagsWord) - offsetof(zel8Global, iMajorMode), 16u);
}
