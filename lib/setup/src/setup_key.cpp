// Keys of fields: prefix, a point, the member name and its indices.
#include <cstdio>
#include <cstring>

#include "tal/setup.h"

namespace {
constexpr size_t KEY_SIZE = 256;
thread_local char g_key[KEY_SIZE];
} // namespace

const char *lim_fieldName(const char *prefix, const char *templ, int i, int j) {
  const char *d1 = strstr(templ, "[idim1]");
  if (!d1) {
    snprintf(g_key, KEY_SIZE, "%s.%s", prefix, templ);
    return g_key;
  }
  int n = static_cast<int>(d1 - templ);
  if (strstr(d1 + 7, "[idim2]")) snprintf(g_key, KEY_SIZE, "%s.%.*s[%d][%d]", prefix, n, templ, i, j);
  else snprintf(g_key, KEY_SIZE, "%s.%.*s[%d]", prefix, n, templ, i);
  return g_key;
}
