// Widget and resource names made from a base name.
#include <cstdio>

#include "tal/motif.h"

const char *sNameCat(const char *base, const char *suffix) {
  static char buf[256];
  snprintf(buf, sizeof buf, "%s%s", base ? base : "", suffix ? suffix : "");
  return buf;
}

const char *sNameNum(const char *base, int number) {
  static char buf[256];
  if (number < 0) number = 0;
  if (number > 99) number = 99;
  snprintf(buf, sizeof buf, "%s%d", base ? base : "", number);
  return buf;
}
