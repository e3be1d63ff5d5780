// zel8ts.conf (the stream's ring size and desired writers) and the receiver
// mode of zel8.conf, in the setup-file text form: "key = value" lines,
// comments beginning with "#" or a non-graphic character, strings quoted.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/env.h"
#include "tal/shmem.h"
#include "zel8ts_private.h"

namespace {

constexpr tal_status FILE_MISSING = 0x6B0065;   // errno 2 as a status

tal_status config_path(const char *file, char *out, size_t size) {
  const char *dir = tal_env("TAVO_CONFIG");
  if (!dir) return tal_status_args(TAL_ENV_MISSING, 1, "TAVO_CONFIG");
  snprintf(out, size, "%.140s%s", dir, file);
  return TAL_SUCCESS;
}

// Calls take(key, value) for each entry of the file.
template <class F> tal_status read_entries(const char *file, F take) {
  char path[200];
  tal_status st = config_path(file, path, sizeof path);
  if (!tal_ok(st)) return st;
  FILE *f = fopen(path, "r");
  if (!f) return tal_errno_status_args(errno, 1, path);
  char line[200];
  while (fgets(line, sizeof line, f)) {
    if (!isgraph(static_cast<unsigned char>(line[0])) || line[0] == '#') continue;
    char *v = line;
    while (*v && *v != '=' && !isspace(static_cast<unsigned char>(*v))) ++v;
    if (*v) *v++ = 0;
    while (*v && (*v == '=' || isspace(static_cast<unsigned char>(*v)))) ++v;
    size_t n = strlen(v);
    while (n && isspace(static_cast<unsigned char>(v[n - 1]))) v[--n] = 0;
    take(line, v);
  }
  fclose(f);
  return TAL_SUCCESS;
}

void defaults(zel8tsConfig *cfg) {
  memset(cfg, 0, sizeof *cfg);
  strcpy(cfg->sVersion, "8.09");
  cfg->iDesWrMainUnit = 1;
  cfg->iDesWrApp0Unit = -1;
  cfg->iDesWrApp1Unit = -1;
  cfg->nIQDVecs = ZEL8TS_DEFAULT_VECS;
}

tal_status read_file(zel8tsConfig *cfg) {
  defaults(cfg);
  return read_entries("zel8ts.conf", [&](const char *key, const char *value) {
    if (strncmp(key, "zel8tsConfig.", 13)) return;
    key += 13;
    int32_t n = static_cast<int32_t>(strtod(value, nullptr));
    if (!strcmp(key, "sVersion")) {
      const char *s = value[0] == '"' ? value + 1 : value;
      size_t len = strcspn(s, "\"");
      if (len > 7) len = 7;
      memset(cfg->sVersion, 0, sizeof cfg->sVersion);
      memcpy(cfg->sVersion, s, len);
    } else if (!strcmp(key, "iDesWrMainUnit")) {
      cfg->iDesWrMainUnit = n;
    } else if (!strcmp(key, "iDesWrApp0Unit")) {
      cfg->iDesWrApp0Unit = n;
    } else if (!strcmp(key, "iDesWrApp1Unit")) {
      cfg->iDesWrApp1Unit = n;
    } else if (!strcmp(key, "nIQDVecs")) {
      cfg->nIQDVecs = n;
    }
  });
}

tal_status write_file(const zel8tsConfig *cfg) {
  char path[200];
  tal_status st = config_path("zel8ts.conf", path, sizeof path);
  if (!tal_ok(st)) return st;
  FILE *f = fopen(path, "w");
  if (!f) return tal_errno_status_args(errno, 1, path);
  fprintf(f, "zel8tsConfig.sVersion = \"%.7s\"\n", cfg->sVersion);
  fprintf(f, "zel8tsConfig.iDesWrMainUnit = %.10G\n", static_cast<double>(cfg->iDesWrMainUnit));
  fprintf(f, "zel8tsConfig.iDesWrApp0Unit = %.10G\n", static_cast<double>(cfg->iDesWrApp0Unit));
  fprintf(f, "zel8tsConfig.iDesWrApp1Unit = %.10G\n", static_cast<double>(cfg->iDesWrApp1Unit));
  fprintf(f, "zel8tsConfig.nIQDVecs = %.10G\n", static_cast<double>(cfg->nIQDVecs));
  if (fclose(f) != 0) return tal_errno_status_args(errno, 1, path);
  return TAL_SUCCESS;
}

} // namespace

tal_status zel8tsReadConfig(zel8tsConfig *cfg) {
  tal_status st = read_file(cfg);
  if (tal_is(st, FILE_MISSING) || (tal_ok(st) && strtod(cfg->sVersion, nullptr) < 8.035)) {
    defaults(cfg);
    st = write_file(cfg);
    if (tal_ok(st)) st = read_file(cfg);
  }
  if (!tal_ok(st)) return st;
  // A ring size outside its limits would break the ring arithmetic of every
  // attached process: keep it inside them.
  if (cfg->nIQDVecs < ZEL8TS_MIN_VECS) cfg->nIQDVecs = ZEL8TS_MIN_VECS;
  if (cfg->nIQDVecs > ZEL8TS_MAX_VECS) cfg->nIQDVecs = ZEL8TS_MAX_VECS;
  return TAL_SUCCESS;
}

int zel8tsRxModeSetting() {
  int mode = 0;
  read_entries("zel8.conf", [&](const char *key, const char *value) {
    if (!strcmp(key, "zel8NV.__iRxMode")) mode = static_cast<int>(strtod(value, nullptr));
  });
  return mode;
}
