// Fixture writer for the BITE display's tests: attaches to the antenna
// segment (creating it, with a setup that has no pedestal link, when it is
// missing), keeps it while it runs, and carries out one command a line from
// standard input, answering one line on standard output:
//
//   load                    read bitemon.conf into the segment
//   packet <unit> <byte> <value>   store a byte of a unit's packet and evaluate the unit
//   io <unit> <in> <out> <ageMs>   set a unit's byte counters and its report age
//   count                   the BITE setup change count
//   unit <n>                lcontrol_unit lQBite iunit_id iunit_length name of unit n (and the unit count)
//   field <n>               ldisabled iunit ibyte ibit name of field n
//   view <n>                value state critical fault colour code text of field n
//   commands                the text commands posted since the last call, "|" between
//   requests                the all-units and per-unit request flags
//   quit                    detach and end
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "antenna.h"
#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/shmem.h"
#include "tal/timerec.h"

namespace {

constexpr uint32_t kReader = 0x40000000u;

void answer(const std::string &line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

tal_status ensureAntennaSetup() {
  const char *config = getenv("TAVO_CONFIG");
  if (!config) return TAL_ENV_MISSING;
  std::string path = std::string(config) + "setup_ant.conf";
  if (access(path.c_str(), F_OK) == 0) return TAL_SUCCESS;
  ant_manual_setup s;
  lim_read_ant_manual_setup(nullptr, &s);   // defaults
  s.lAntAvailable = 1;
  s.iInterfaceType = ANT_IF_NONE;
  s.lControllingHost = 1;
  s.lStartSimulator = 0;
  memset(s.schannel1, 0, sizeof s.schannel1);
  memset(s.schannel2, 0, sizeof s.schannel2);
  return lim_write_ant_manual_setup(nullptr, &s);
}

}  // namespace

int main() {
  tal_status st = ensureAntennaSetup();
  if (!tal_ok(st)) {
    answer("error setup " + std::to_string(st));
    return 1;
  }
  st = iAntInitialize(ANT_PROG_OTHER, 0);
  if (!tal_ok(st)) {
    answer("error attach " + std::to_string(st));
    return 1;
  }
  ant_status_shm *seg = pAntStatus();
  uint8_t *drop = nullptr;
  antCollectCommands(kReader, 0, &drop);   // nothing before the start counts
  free(drop);
  answer("ready");
  char line[512];
  while (fgets(line, sizeof line, stdin)) {
    char cmd[32] = {};
    int a = 0, b = 0, c = 0, d = 0;
    int n = sscanf(line, "%31s %d %d %d %d", cmd, &a, &b, &c, &d);
    if (n < 1) continue;
    std::string w = cmd;
    char out[256];
    if (w == "load") {
      st = iLoadBiteSetupFile();
      answer(tal_ok(st) ? "ok" : "error " + std::to_string(st));
    } else if (w == "packet" && n == 4 && a >= 0 && a < ANT_BITE_UNITS && b >= 0 && b < ANT_BITE_PACKET) {
      seg->BiteUnit[a].sPacket[b] = static_cast<uint8_t>(c);
      biteEvalUnit(a);
      biteSummarize();
      answer("ok");
    } else if (w == "io" && n == 5 && a >= 0 && a < ANT_BITE_UNITS) {
      seg->BiteUnit[a].iUnitBytesIn = b;
      seg->BiteUnit[a].iUnitBytesOut = c;
      seg->BiteUnit[a].iUnitReportMs = GetTimeMs() - static_cast<uint32_t>(d);
      answer("ok");
    } else if (w == "count") {
      answer("ok " + std::to_string(seg->iBiteSetupCount));
    } else if (w == "unit" && n == 2 && a >= 0 && a < ANT_BITE_UNITS) {
      const bitemon_unit_info &u = seg->BiteSetup.units[a];
      snprintf(out, sizeof out, "ok %d %d %d %d %d %.20s", seg->BiteSetup.iunit_cnt, u.lcontrol_unit, u.lQBite,
               u.iunit_id, u.iunit_length, u.sName);
      answer(out);
    } else if (w == "field" && n == 2) {
      bitemon_field_def f;
      getBiteItem(&f, a);
      snprintf(out, sizeof out, "ok %d %d %d %d %.19s", f.ldisabled, f.iunit, f.ibyte, f.ibit, f.name_text);
      answer(out);
    } else if (w == "view" && n == 2) {
      bite_item_view v;
      sBiteItemText(&v, a);
      snprintf(out, sizeof out, "ok %g %d %d %d %d %d %s", static_cast<double>(v.fValue), v.lValue, v.lItemCritical,
               v.lFault, v.iColour, v.iItemCode, v.sItemText);
      answer(out);
    } else if (w == "commands") {
      uint8_t *buf = nullptr;
      int len = antCollectCommands(kReader, 0, &buf);
      std::string texts;
      for (int i = 0; i + 1 < len;) {
        if (buf[i] != 0xF2) {
          i++;
          continue;
        }
        int k = buf[i + 1];
        if (!texts.empty()) texts += "|";
        texts.append(reinterpret_cast<char *>(buf + i + 2), static_cast<size_t>(k));
        i += k + 3;
      }
      free(buf);
      answer("ok " + texts);
    } else if (w == "requests") {
      std::string r = "ok";
      for (int k = 0; k < 4; k++) r += " " + std::to_string(seg->lBiteReq[k]);
      for (int u = 0; u < ANT_BITE_UNITS; u++) {
        const bite_unit_state &s = seg->BiteUnit[u];
        snprintf(out, sizeof out, " %d%d%d%d", s.lUnitReqM, s.lUnitReqD, s.lUnitReqF, s.lUnitReqC);
        r += out;
      }
      answer(r);
    } else if (w == "quit") {
      break;
    } else {
      answer("error bad command");
    }
  }
  iAntDetach();
  return 0;
}
