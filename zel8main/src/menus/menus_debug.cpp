// The debug options menu (M+): noise of simulated data, simulated output
// rays, the real-time TTY monitor and, on the WSR-88D hookup, the ORDA
// trigger test points.
#include "menus_private.h"

// Lets the operator edit the settings for simulated noise, simulated rays and the real-time
// monitor, and on one kind of hookup two trigger test points. Answers go straight into the live
// settings, and each question repeats with its new value until nothing is given. The switches for
// rays and monitor are asked before their details, which are skipped while the switch is off.
// Positions rise from 1 to 20 in the order asked, as menuEnter needs for restarts.
void ttyMenuDebug() {
  FILE *o = menuOut();
  zel8NV *nv = nvLive();
  menuRun m;
  MENU_START(m, "Debug Options", "M+");

  menuAskNumber(&m, 1, [&] { fprintf(o, "Noise level for simulated data: %.2f dB ", double(nv->fnoise_sim)); },
                nv->fnoise_sim);
  menuAskYesNo(&m, 2, [&] { fprintf(o, "Simulate output rays: %s ", yesNo(nv->isr_inuse)); }, nv->isr_inuse);
  // Read after the question above, so switching the rays on opens their details in the same pass.
  if (nv->isr_inuse) {
    if (menuEnter(&m, 3))
      for (;;) {
        fprintf(o, "  Start bin:%d,  Width:%d bins,  Bands:%d ", nv->isr_startbin, nv->isr_width, nv->isr_count);
        double s = nv->isr_startbin, w = nv->isr_width, c = nv->isr_count;
        menuValue vals[3] = {{&s, 0, 3072, false, false, false},
                             {&w, 0, 3072, false, false, false},
                             {&c, 1, 3072, false, false, false}};
        // Only a missing first value ends the question. A line with one number changes the start
        // bin and leaves width and bands as they were.
        if (!menuReadValues(vals, 3)) break;
        nv->isr_startbin = static_cast<int32_t>(s);
        nv->isr_width = static_cast<int32_t>(w);
        nv->isr_count = static_cast<int32_t>(c);
      }
    if (menuEnter(&m, 4))
      for (;;) {
        fprintf(o, "  Start data value:%d,  Increment:%d ", nv->isr_datastart, nv->isr_rangeinc);
        double s = nv->isr_datastart, inc = nv->isr_rangeinc;
        menuValue vals[2] = {{&s, 0, 65535, false, false, false}, {&inc, 1, 65535, false, false, false}};
        if (!menuReadValues(vals, 2)) break;
        nv->isr_datastart = static_cast<int32_t>(s);
        nv->isr_rangeinc = static_cast<int32_t>(inc);
      }
  }
  menuAskYesNo(&m, 5, [&] { fprintf(o, "Real Time TTY Monitor: %s ", yesNo(nv->lrtm_enab)); }, nv->lrtm_enab);
  if (nv->lrtm_enab) {
    if (menuEnter(&m, 6))
      for (;;) {
        // Forces a terminator into the last byte, since printing with %s would run past a field
        // that is full to the end.
        nv->srtm_device[sizeof nv->srtm_device - 1] = 0;
        fprintf(o, "  Pathname of TTY/FIFO : '%s' ", nv->srtm_device);
        // The text is edited directly in the settings field, so its size is passed as the limit.
        if (!lTtyGetTextMenu(nv->srtm_device, static_cast<int>(sizeof nv->srtm_device))) break;
      }
    menuAskNumber(&m, 7, [&] { fprintf(o, "  Serial data rate: %d baud ", nv->irtm_baud); }, nv->irtm_baud, 300,
                  38400);
    menuAskNumber(&m, 8, [&] { fprintf(o, "  Update rate: %.2f lines/sec ", double(nv->frtm_rate)); }, nv->frtm_rate,
                  0.1, 10);
    // The index in this table is the bit number in irtm_msgs, so the order must match the bits.
    // Each entry is used as a format and must hold exactly one %s.
    static const char *const kItems[9] = {"  Show burst frequency    %s ", "  Show burst pulse power  %s ",
                                          "  Show AFC information    %s ", "  Show pulsewidth         %s ",
                                          "  Show PRF                %s ", "  Show LOG noise          %s ",
                                          "  Show polarization       %s ", "  Show IFD and link info  %s ",
                                          "  Show burst timing slew  %s "};
    for (int b = 0; b < 9; b++) {
      if (!menuEnter(&m, 10 + b)) continue;
      for (;;) {
        fprintf(o, kItems[b], yesNo(nv->irtm_msgs & (1u << b)));
        const bool v = lTtyGetYesNoMenu((nv->irtm_msgs & (1u << b)) != 0);
        if (!menuGiven()) break;
        // Clears the bit and then sets it if wanted, leaving the others alone: a yes for item 3
        // turns 0x5 into 0xD.
        if (menuAccepted()) nv->irtm_msgs = (nv->irtm_msgs & ~(1u << b)) | (v ? 1u << b : 0u);
      }
    }
  }
  // The hookup is tested first, so other systems get no restart point for this question.
  if (zm.lZel88dHookup && menuEnter(&m, 20))
    for (;;) {
      fprintf(o,
              "Available ORDA trigger testpoints:\r\n  %2d:RF-Gate       %2d:RF-Pls-Start  %2d:Mod-Discharge\r\n"
              "  %2d:Mod-Charge    %2d:Filament      %2d:RF-Drive\r\n  %2d:Post-Charge   %2d:Trig-Charge   "
              "%2d:Rx-Prot-Cmd\r\n  %2d:Rx-Prot-Rsp   %2d:Cathode-Pls   %2d:PhzRateEdge\r\n  %2d:PhCohoSel\r\n"
              "  ==> TP-1 and TP-2 are presently: (%d,%d) ",
              1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, static_cast<int>(nv->iOrdaTPoints[0]),
              static_cast<int>(nv->iOrdaTPoints[1]));
      // Both numbers are limited to 0 to 15, wider than the 13 points listed.
      double a = nv->iOrdaTPoints[0], b = nv->iOrdaTPoints[1];
      menuValue vals[2] = {{&a, 0, 15, false, false, false}, {&b, 0, 15, false, false, false}};
      if (!menuReadValues(vals, 2)) break;
      nv->iOrdaTPoints[0] = static_cast<uint32_t>(a);
      nv->iOrdaTPoints[1] = static_cast<uint32_t>(b);
    }
}
