// Replay of a fuzz entry point without libFuzzer: runs LLVMFuzzerTestOneInput
// over every file of the directories (or files) named on the command line,
// in name order, so that CI replays the seed corpus and the stored crashers
// with the normal compiler.  A missing directory holds no inputs.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_common.h"

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool readFile(const std::string &path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

static void collect(const std::string &path, std::vector<std::string> *files) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR *d = opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) collect(n, files);
}

int main(int argc, char **argv) {
  // Our own streams, taken before the entry point may send the standard
  // ones to /dev/null: the count and the read errors are always seen.
  FILE *report = fdopen(dup(1), "w");
  FILE *errors = fdopen(dup(2), "w");
  if (!report || !errors) {
    perror("replay");
    return 1;
  }
  // libFuzzer prints its counts and findings on the stream stderr names at
  // start, the sanitizers on descriptor 2: an entry point that redirects
  // either would make its fuzzing runs silent.
  FILE *fuzzerStream = stderr;
  struct stat before{};
  const bool seen = fstat(2, &before) == 0;
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  struct stat fd2{}, stream{};
  if (seen && (fstat(2, &fd2) != 0 || fstat(fileno(fuzzerStream), &stream) != 0 || fd2.st_dev != before.st_dev ||
               fd2.st_ino != before.st_ino || stream.st_dev != before.st_dev || stream.st_ino != before.st_ino)) {
    fprintf(errors, "the entry point redirected standard error: its runs would report nothing\n");
    return 1;
  }
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) collect(argv[i], &files);
  std::vector<uint8_t> data;
  for (const std::string &f : files) {
    if (!readFile(f, &data)) {
      fprintf(errors, "cannot read %s\n", f.c_str());
      return 1;
    }
    // An empty vector's data() may be null; the entry point gets a valid pointer.
    static const uint8_t none = 0;
    LLVMFuzzerTestOneInput(data.empty() ? &none : data.data(), data.size());
  }
  fprintf(report, "%zu inputs replayed\n", files.size());
  return 0;
}
