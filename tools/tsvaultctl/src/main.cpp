// tsvaultctl: one request to the time-series archive per run.
//   attach                      create the archive (starts TsVaultExec and TsVaultWatch) and mount
//   mount <dir> | init <dir> <title> | record | stop
//   playback [speed=<x>] [repeat=<0|1>] [pause=<s>] [version=<n>]
//   tag <play|delete|untag> <file name | all>
//   status | list | messages [<first sequence>] | save
// Exit status 0 on success, 1 on a usage error or when no archive runs.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/shmem.h"
#include "tsvaultlib.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: tsvaultctl attach | mount <dir> | init <dir> <title> | record | stop |\n"
          "       playback [speed=<x>] [repeat=<0|1>] [pause=<s>] [version=<n>] |\n"
          "       tag <play|delete|untag> <name|all> | status | list | messages [<seq>] | save\n");
  return 1;
}

void print_status(TsVaultLibHandle *h) {
  TsVaultStatus s;
  TsVaultLibGetStatus(h, &s);
  s.sMessage[31] = 0;
  TsVaultDirInfo d;
  TsVaultLibGetDirInfo(h, &d);
  TsVaultInventoryHeader inv;
  TsVaultLibGetInventoryInfo(h, &inv);
  inv.sTitle[63] = 0;
  printf("action=%d\nstate=%u\nmessage=%s\ndirectory=%s\nflags=0x%X\ntitle=%s\nvalid=%d\nincomplete=%d\n"
         "foreign=%d\nentries=%d\ncapacity=%d\nkbytes=%d\nremainder=%d\n",
         s.iAction, s.iState, s.sMessage, d.sDirectory, d.iFlags, inv.sTitle, inv.lValid, inv.lIncomplete,
         inv.lForeign, inv.nEntries, inv.nCapacity, inv.iKBytes, inv.iRemBytes);
  for (int i = 0; i < TSV_SITES && inv.sSites[i][0]; ++i) printf("site=%.16s\n", inv.sSites[i]);
  for (int i = 0; i < TSV_TASKS && inv.sTasks[i][0]; ++i) printf("task=%.16s\n", inv.sTasks[i]);
  printf("speed=%g\nrepeat=%d\npause=%g\nversion=%d\n", TsVaultLibGetSpeed(h), TsVaultLibGetRepeat(h),
         TsVaultLibGetPause(h), TsVaultLibGetPlayVersion(h));
}

TsVaultFilter match_all() {
  TsVaultFilter f;
  memset(&f, 0, sizeof f);
  strcpy(f.sSite, "*");
  strcpy(f.sTask, "*");
  f.iYear = f.iMonth = f.iDay = -1;
  f.iFirstSec = 0xFFFFFFFFu;
  f.nMax = TSV_INVENTORY_MAX;
  return f;
}

void print_list(TsVaultLibHandle *h) {
  TsVaultFilter f = match_all();
  auto *out = static_cast<TsVaultInventoryEntry *>(calloc(TSV_INVENTORY_MAX, sizeof(TsVaultInventoryEntry)));
  if (!out) return;
  TsVaultInventoryHeader inv;
  TsVaultListTotals tot;
  int n = TsVaultLibFilterList(h, &inv, &f, &tot, out);
  for (int i = 0; i < n; ++i)
    printf("%u 0x%02X %.67s\n", out[i].iSize, out[i].iFlags, out[i].sName);
  free(out);
}

int tag(TsVaultLibHandle *h, const char *what, const char *name) {
  int command = !strcmp(what, "play") ? TSV_TAGCMD_PLAY : !strcmp(what, "delete") ? TSV_TAGCMD_DELETE
              : !strcmp(what, "untag") ? TSV_TAGCMD_UNTAG : -1;
  if (command < 0) return usage();
  if (!strcmp(name, "all")) {
    TsVaultFilter f = match_all();
    TsVaultLibFilterTag(h, &f, command);
    return 0;
  }
  TsVaultInventoryEntry key;
  memset(&key, 0, sizeof key);
  iInventoryEntryFromName(&key, name);
  TsVaultLibTagFiles(h, &key, command, 1);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  if (argc < 2) return usage();
  const char *verb = argv[1];
  TsVaultLibHandle h;
  TsVaultLibHandleInit(&h);
  tal_status st;
  if (!strcmp(verb, "attach")) {
    st = TsVaultLibAttachGui(&h);
  } else {
    if (!ltal_shmem_exists(TSV_MEMORY_NAME, false)) {
      fprintf(stderr, "tsvaultctl: the archive is not running\n");
      return 1;
    }
    st = TsVaultLibAttach(&h, TSV_ATTACH_GUI);
  }
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    return 1;
  }
  int rc = 0;
  if (!strcmp(verb, "attach")) {
  } else if (!strcmp(verb, "mount") && argc == 3) {
    TsVaultLibMountDirectory(&h, argv[2]);
  } else if (!strcmp(verb, "init") && argc == 4) {
    TsVaultLibInitDirectory(&h, argv[2], argv[3]);
  } else if (!strcmp(verb, "record")) {
    TsVaultLibRequestAction(&h, TSV_RECORD);
  } else if (!strcmp(verb, "stop")) {
    TsVaultLibRequestAction(&h, TSV_STOP);
  } else if (!strcmp(verb, "playback")) {
    for (int i = 2; i < argc; ++i) {
      const char *a = argv[i];
      if (!strncmp(a, "speed=", 6)) TsVaultLibSetSpeed(&h, strtof(a + 6, nullptr));
      else if (!strncmp(a, "repeat=", 7)) TsVaultLibSetRepeat(&h, atoi(a + 7));
      else if (!strncmp(a, "pause=", 6)) TsVaultLibSetPause(&h, strtof(a + 6, nullptr));
      else if (!strncmp(a, "version=", 8)) TsVaultLibSetPlayVersion(&h, atoi(a + 8));
      else rc = usage();
    }
    if (rc == 0) TsVaultLibRequestAction(&h, TSV_PLAYBACK);
  } else if (!strcmp(verb, "tag") && argc == 4) {
    rc = tag(&h, argv[2], argv[3]);
  } else if (!strcmp(verb, "status")) {
    print_status(&h);
  } else if (!strcmp(verb, "list")) {
    print_list(&h);
  } else if (!strcmp(verb, "messages")) {
    uint32_t last = TsVaultLibLastMessageSeq(&h);
    uint32_t first = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 1;
    if (last >= TSV_MESSAGES && first < last - TSV_MESSAGES + 1) first = last - TSV_MESSAGES + 1;
    for (uint32_t s = first; s <= last && s != 0; ++s) {
      char *text = TsVaultLibGetMessage(&h, s);
      if (text) printf("%u %s\n", s, text);
      free(text);
    }
  } else if (!strcmp(verb, "save")) {
    st = TsVaultLibSaveSetup(&h);
    if (!tal_ok(st)) {
      tal_report_status_short(st);
      rc = 1;
    }
  } else {
    rc = usage();
  }
  TsVaultLibDetach(&h);
  return rc;
}
