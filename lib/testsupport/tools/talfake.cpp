// Stand-in for an outside program in tests.  Its name is the name it was
// run by (a link in a test's program directory): each run appends its
// argument vector to <dir>/<name>.log, prints <dir>/<name>.output when that
// exists and, when <dir>/<name>.read exists, appends its standard input to
// <dir>/<name>.stdin.
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char *argv[]) {
  const char *exec = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
  std::string path = exec ? exec : argv[0];
  std::string stem = path;
  FILE *log = fopen((stem + ".log").c_str(), "a");
  if (log) {
    for (int i = 0; i < argc; ++i) fprintf(log, "%s[%s]", i ? " " : "", argv[i]);
    fprintf(log, "\n");
    fclose(log);
  }
  if (FILE *out = fopen((stem + ".output").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) fwrite(buf, 1, n, stdout);
    fclose(out);
  }
  if (access((stem + ".read").c_str(), F_OK) == 0) {
    FILE *in = fopen((stem + ".stdin").c_str(), "a");
    char buf[65536];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0)
      if (in) fwrite(buf, 1, static_cast<size_t>(n), in);
    if (in) fclose(in);
  }
  return 0;
}
