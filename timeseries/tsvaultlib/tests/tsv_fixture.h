// Test support of the archive library: a tree with the archive's key names
// and a segment made the way the front end makes it, without starting the
// background programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/shm.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tal/sem.h"
#include "taltest/tree.h"
#include "tsvaultlib.h"

namespace tsvtest {

class SegmentTest : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {TSV_MEMORY_NAME, TSV_CLUSTER_NAME}; }
  void SetUp() override {
    TreeTest::SetUp();
    TsVaultLibHandleInit(&h);
  }
  void TearDown() override {
    if (h.pMem) TsVaultLibDetach(&h);
    if (lClusterExists(TSV_SEM_SETUP)) kill_sem_set(TSV_SEM_SETUP);
    TreeTest::TearDown();
  }
  void write_setup(const std::string &text) { std::ofstream(tree.config + TSV_SETUP_FILE) << text; }

  // The front end's attach steps up to the start of the background programs.
  void make_segment(int capacity = 100) {
    tsvaultlib_setup s;
    TsVaultLibReadSetup(&h, nullptr, &s);
    s.iInventorySize = capacity;
    bool isNew = false;
    ASSERT_EQ(TsVaultLibMapMemory(&h, &s, &isNew), TAL_SUCCESS);
    ASSERT_TRUE(isNew);
    ASSERT_EQ(create_sem_set(TSV_CLUSTER_NAME, 4, 0, TSV_SEM_SETUP), TAL_SUCCESS);
    ASSERT_EQ(init_sem_set(TSV_SEM_SETUP), TAL_SUCCESS);
    h.pMem->inv.iCurrentSlot = -1;
    h.lAttached = 1;
    TsVaultLibClearInventory(&h);
  }

  // An archive entry from a file name.
  static TsVaultInventoryEntry entry(const std::string &name, uint32_t size = 100) {
    TsVaultInventoryEntry e;
    memset(&e, 0, sizeof e);
    iInventoryEntryFromName(&e, name.c_str());
    e.iSize = size;
    return e;
  }
  static std::string archive_name(const char *site, int day, int second, const char *task = "T", int month = 1) {
    char n[80];
    snprintf(n, sizeof n, "%s.2024%02d%02d.%02d%02d%02d.000.%s.1.H.10", site, month, day, second / 3600,
             second / 60 % 60, second % 60, task);
    return n;
  }
  tal_status add(const TsVaultInventoryEntry &e, int *pos = nullptr) {
    int p = 0;
    lock_sem(TSV_SEM_INVENTORY);
    tal_status st = InventoryFileAdd(&h, &e, &p);
    unlock_sem(TSV_SEM_INVENTORY);
    if (pos) *pos = p;
    return st;
  }
  std::string message(uint32_t seq) {
    char *t = TsVaultLibGetMessage(&h, seq);
    std::string s = t ? t : "<none>";
    free(t);
    return s;
  }
  std::string last_message() { return message(TsVaultLibLastMessageSeq(&h)); }

  TsVaultLibHandle h{};
};

inline TsVaultFilter match_all(int max = 1000) {
  TsVaultFilter f{};
  strcpy(f.sSite, "*");
  strcpy(f.sTask, "*");
  f.iYear = f.iMonth = f.iDay = -1;
  f.iFirstSec = 0xFFFFFFFFu;
  f.nMax = max;
  return f;
}

} // namespace tsvtest
