// Comparison of two records of one structure: both are written for
// comparison (mode 7) and the lines that differ are printed key by key.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "setup_internal.h"
#include "tal/setup_file.h"

using namespace lim_detail;

namespace {

void cut_newline(char *s) {
  size_t n = strlen(s);
  while (n && (s[n - 1] == '\n' || s[n - 1] == '\r')) s[--n] = 0;
}

void print_difference(char *a, char *b, const char *format, FILE *out) {
  // A password line carries the mark in front; its values are never shown.
  bool secret = a[0] == SECRET_MARK || b[0] == SECRET_MARK;
  if (a[0] == SECRET_MARK) a++;
  if (b[0] == SECRET_MARK) b++;
  char *ea = strstr(a, " = ");
  char *eb = strstr(b, " = ");
  if (!ea || !eb) return;
  cut_newline(a);
  cut_newline(b);
  *ea = 0;
  const char *va = secret ? "\"********\"" : ea + 3;
  const char *vb = secret ? "\"********\"" : eb + 3;
  const tal_arg args[3] = {tal_arg(a), tal_arg(va), tal_arg(vb)};
  char line[3 * LIM_LINE_SIZE + 256];
  tal_format(line, sizeof line, format, args, 3);
  if (out) fputs(line, out);
}

} // namespace

tal_status lim_diffStructs(void *first, void *second, const char *structName, lim_binder binder,
                           const char *format, FILE *out) {
  FILE *fa = tmpfile();
  FILE *fb = fa ? tmpfile() : nullptr;
  if (!fa || !fb) {
    int e = errno;
    if (fa) fclose(fa);
    return tal_errno_status_args(e ? e : EIO, 1, "lim_diffStructs()");
  }
  g_diffFiles[0] = fa;
  g_diffFiles[1] = fb;
  tal_status st = binder(structName, first, LIM_MODE_COMPARE, fa);
  if (tal_ok(st)) st = binder(structName, second, LIM_MODE_COMPARE, fb);
  g_diffFiles[0] = g_diffFiles[1] = nullptr;
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    fclose(fa);
    fclose(fb);
    return st;
  }
  rewind(fa);
  rewind(fb);
  // Whole lines: a long value that differs only late is still one line.
  char *la = nullptr, *lb = nullptr;
  size_t sa = 0, sb = 0;
  while (getline(&la, &sa, fa) >= 0 && getline(&lb, &sb, fb) >= 0) {
    if (strcmp(la, lb) != 0) print_difference(la, lb, format, out);
  }
  free(la);
  free(lb);
  fclose(fa);
  fclose(fb);
  if (out) fflush(out);
  return TAL_SUCCESS;
}
