// The base of the display-less setup tests: a runtime tree and the editor's
// data images and flags reset before each test, with the page listing and
// the bounds lines of an operation at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "setup.h"
#include "setup_test_util.h"
#include "taltest/tree.h"

namespace setuptest {

class SetupDataTest : public taltest::TreeTest {
protected:
  // Every image zero, no bounds error, no remote host; the mode as given.
  void resetImages(int16_t tavo) {
    memset(&setupImageMin, 0, sizeof setupImageMin);
    memset(&setupImageMax, 0, sizeof setupImageMax);
    memset(&setupImageDef, 0, sizeof setupImageDef);
    memset(&setupImageCur, 0, sizeof setupImageCur);
    lTavoMode = tavo;
    lSetupBoundsError = 0;
    lSetupRepeatBlock = 0;
    sRemoteHost[0] = 0;
    snprintf(sLocalHost, sizeof sLocalHost, "%s", localHost().c_str());
    setupBoundsClear();
  }
  std::string listing(setupPageFunction page) {
    char *buf = nullptr;
    size_t n = 0;
    FILE *f = open_memstream(&buf, &n);
    page(SETUP_OP_LIST, nullptr, f);
    fclose(f);
    std::string out(buf, n);
    free(buf);
    return out;
  }
  std::vector<std::string> bounds() {
    std::vector<std::string> v;
    for (int i = 0; i < setupBoundsLineCount(); ++i) v.emplace_back(setupBoundsLine(i));
    return v;
  }
  static bool has(const std::vector<std::string> &v, const std::string &line) {
    for (const auto &l : v)
      if (l == line) return true;
    return false;
  }
};

}  // namespace setuptest
