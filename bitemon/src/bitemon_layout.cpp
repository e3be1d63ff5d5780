// Lamp pixmaps and the panel layout file bitemon_wgt.conf: load (or the
// default layout of an upgrade), building of the panel windows, and save.
#include <X11/xpm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bitemon/bitemon.h"
#include "tal/motif.h"
#include "tal/setup_file.h"

namespace {

// Turns the layout record read from the setup file into panel windows, or a computed default
// layout when that read fails in upgrade mode, and packs the same data into a record again for
// saving. Field places live in bitemonFields and panel definitions in bitemonDefs; bitemonPanels
// holds the windows made from them. Loading looks at the fields' names and disabled flags, so
// these must be filled in beforehand. The lamp pictures are read separately, into an array of the
// caller.
const char *const kLampFiles[16] = {
    "bitemon_stat_grn.pm",     "bitemon_stat_red.pm",     "bitemon_stat_yel.pm",     "bitemon_stat_off.pm",
    "bitemon_cont_out_grn.pm", "bitemon_cont_out_red.pm", "bitemon_cont_out_yel.pm", "bitemon_cont_out_off.pm",
    "bitemon_cont_in_grn.pm",  "bitemon_cont_in_red.pm",  "bitemon_cont_in_yel.pm",  "bitemon_cont_in_off.pm",
    "bitemon_panel_grn.pm",    "bitemon_panel_red.pm",    "bitemon_panel_yel.pm",    "bitemon_panel_off.pm"};

// Clears the whole buffer first, so no old bytes behind the new text reach the saved record; text
// that is too long is cut and still terminated.
void copyText(char *to, size_t size, const char *from) {
  memset(to, 0, size);
  snprintf(to, size, "%s", from);
}

}  // namespace

// Indexed in the order of kLampFiles: groups of four, each green, red, yellow, off, so the yellow
// panel lamp is 12 + 2 = 14. bitemon_panels.cpp relies on these positions.
Pixmap biteLamps[16];

// Directory and file name are joined without a separator, so TAVO_BITMAPS has to end in a slash.
void biteLampPixmaps(Pixmap set[16]) {
  const char *dir = getenv("TAVO_BITMAPS");
  char prefix[81];
  snprintf(prefix, sizeof prefix, "%.80s", dir ? dir : "");
  Display *d = XtDisplay(bitemonAppShell());
  Window root = RootWindow(d, DefaultScreen(d));
  for (int i = 0; i < 16; i++) {
    char path[200];
    snprintf(path, sizeof path, "%s%s", prefix, kLampFiles[i]);
    Pixmap p = 0;
    // A picture that cannot be read stays 0 in its slot, which paneldiagAddLink takes as the sign
    // to label its button with text.
    if (XpmReadFileToPixmap(d, root, path, &p, nullptr, nullptr) != XpmSuccess) p = 0;
    set[i] = p;
  }
}

void bitemonWgtDefaults() {
  for (bitemonFieldRecord &f : bitemonFields) {
    f.cutMark = 0;
    f.lamp = f.value = f.name = nullptr;
  }
  for (bitemonPanelDef &d : bitemonDefs) d.button = nullptr;
  bitemonWgt_Panel &mainDef = bitemonDefs[BM_MAIN_DEF].p;
  if (!mainDef.lAlloced) {
    mainDef.lAlloced = 1;
    mainDef.iNewPanelNum = 0;
    mainDef.iNewPanelX = 400;
    mainDef.iNewPanelY = 300;
    mainDef.iNewPanelWidth = 500;
    mainDef.iNewPanelHeight = 500;
    copyText(mainDef.sNewPanelTitle, sizeof mainDef.sNewPanelTitle, "Main Panel");
    copyText(mainDef.sNewPanelGIFFile, sizeof mainDef.sNewPanelGIFFile, "");
  }
  for (int i = 0; i < BM_FIELDS; i++) {
    bitemonFieldRecord &f = bitemonFields[i];
    if (f.def.name_text[0] == 0) {
      f.def.ldisabled = 1;
      putBiteItem(&f.def, i);
    }
  }
  int slot = 0;
  for (int i = 0; i < BM_FIELDS; i++) {
    bitemonFieldRecord &f = bitemonFields[i];
    if (f.def.ldisabled) continue;
    // Field 40 gives p = 1: it goes to definition 1, which opens panel 2, since number 0 is the
    // main panel.
    int p = i / 32;
    bitemonWgt_Panel &d = bitemonDefs[p].p;
    if (!d.lAlloced) {
      d.lAlloced = 1;
      d.iPanelNum = 0;
      d.iX = static_cast<uint32_t>(100 + 100 * p);
      d.iY = 200;
      d.iNewPanelNum = static_cast<uint32_t>(p + 1);
      d.iNewPanelX = static_cast<uint32_t>(100 * p);
      d.iNewPanelY = 500;
      d.iNewPanelWidth = 700;
      d.iNewPanelHeight = 500;
      char title[32];
      snprintf(title, sizeof title, "Panel %d", p + 1);
      copyText(d.sNewPanelTitle, sizeof d.sNewPanelTitle, title);
      copyText(d.sNewPanelGIFFile, sizeof d.sNewPanelGIFFile, "");
      slot = 0;
    }
    f.place.iPanelNum = static_cast<uint32_t>(p + 1);
    // Two columns with rows 40 apart: slot 5 lands at x 330, y 70 + 40 * 2 = 150.
    f.place.iX = slot % 2 == 0 ? 10 : 330;
    f.place.iY = static_cast<uint32_t>(70 + 40 * (slot / 2));
    slot++;
  }
}

void bitemonWgtLoad() {
  std::unique_ptr<bitemonWgt_setup> s(new (std::nothrow) bitemonWgt_setup);
  if (!s) return;
  memset(s.get(), 0, sizeof *s);
  tal_status st = lim_failedIfNotWhole(lim_read_bitemonWgt_setup(nullptr, s.get()));
  if (!tal_ok(st)) {
    if (!lUpgradeMode) {
      static const char hint[] = "Upgrade old bitemon data by typing the following: 'bitemon -upgrade -setup'";
      if (bitemonIsOperator()) {
        alertboxStart("Error", hint);
      } else {
        // The command of the hint would not save for this user: say why.
        char rule[160], text[300];
        bitemonOperatorRule(rule, sizeof rule);
        snprintf(text, sizeof text, "%s\n(%s)", hint, rule);
        alertboxStart("Error", text);
      }
      exit(1);
    }
    // The defaults exist only in memory until they are saved, so both setups are marked as
    // unsaved.
    biteSetupUnsaved = 1;
    bitemonLayoutUnsaved = 1;
    bitemonWgtDefaults();
  } else {
    for (int i = 0; i < BM_FIELDS; i++) {
      bitemonFieldRecord &f = bitemonFields[i];
      f.place = s->statCont[i];
      f.cutMark = 0;
      f.lamp = f.value = f.name = nullptr;
      if (f.place.iX == 0 && f.place.iY == 0) f.place.iY = 30;
    }
    for (int j = 0; j < BM_PANELS; j++) {
      bitemonDefs[j].p = s->panels[j];
      bitemonDefs[j].button = nullptr;
    }
  }
  paneldiagCreate(&bitemonPanels[0], BM_MAIN_DEF);
  paneldiagShow(&bitemonPanels[0]);
  // Windows first, then the buttons: a button may stand on a panel whose
  // window a later definition creates.
  auto valid = [](const bitemonPanelDef &d) {
    // Both numbers index bitemonPanels below. Target 0 is refused because the main panel holds
    // that record, and a number too big for int turns negative and fails the same test.
    int target = static_cast<int>(d.p.iNewPanelNum);
    return d.p.lAlloced && d.p.iPanelNum <= 48 && target >= 1 && target <= 48;
  };
  // If two definitions name the same target, the first one wins, because paneldiagCreate returns
  // when the window exists.
  for (int j = 0; j < BM_PANELS; j++)
    if (valid(bitemonDefs[j])) paneldiagCreate(&bitemonPanels[bitemonDefs[j].p.iNewPanelNum], j);
  for (int j = 0; j < BM_PANELS; j++) {
    bitemonPanelDef &d = bitemonDefs[j];
    if (!valid(d) || !paneldiagExists(&bitemonPanels[d.p.iPanelNum])) continue;
    paneldiagAddLink(&bitemonPanels[d.p.iPanelNum], j, &d);
  }
  for (int i = 0; i < BM_FIELDS; i++) {
    bitemonFieldRecord &f = bitemonFields[i];
    if (f.def.ldisabled || f.place.iPanelNum > 49) continue;
    paneldiagAddField(&bitemonPanels[f.place.iPanelNum], i, &f);
  }
  for (bitemonPanel &p : bitemonPanels)
    if (paneldiagExists(&p)) paneldiagFitSize(&p);
}

tal_status bitemonWgtSave() {
  std::unique_ptr<bitemonWgt_setup> s(new (std::nothrow) bitemonWgt_setup);
  if (!s) return tal_errno_status_args(ENOMEM, 1, "bitemon_wgt.conf");
  memset(s.get(), 0, sizeof *s);
  for (int i = 0; i < BM_FIELDS; i++) s->statCont[i] = bitemonFields[i].place;
  for (int j = 0; j < BM_PANELS; j++) s->panels[j] = bitemonDefs[j].p;
  tal_status st = lim_write_bitemonWgt_setup(nullptr, s.get());
  // Cleared only after a good write, so a failed save still counts as unsaved.
  if (tal_ok(st)) bitemonLayoutUnsaved = 0;
  return st;
}
