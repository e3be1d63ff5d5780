// Test helper of the request client's tests: tsvaultctl run in the test's
// archive tree, and the archive's programs stopped at the end when a test
// left them running.
#pragma once

#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "vault_fixture.h"

class CtlTest : public vaulttest::VaultTest {
protected:
  taltest::ToolRun ctl(const std::vector<std::string> &args) {
    return taltest::tool_run(&tree, "tsvaultctl", args, taltest::kEventBoundMs);
  }
  void TearDown() override {
    if (ltal_shmem_exists(TSV_MEMORY_NAME, false)) taltest::tool_run(&tree, "TsVaultStop", {}, taltest::kEventBoundMs);
    VaultTest::TearDown();
  }
};
