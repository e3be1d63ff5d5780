// The AFC words a simulated receiver last took from its IF digitizer control
// (the DAC word and the pin-mapped parallel word with its fault pin) and the
// frequency its burst has with them: what "vezsim afc" prints.
#include <cstdio>
#include <cstring>

#include "vezsim/zel8rx_diag_inspect.h"
#include "vezsim/zel8rx_ifd_inspect.h"

int vezsim_afc_report(const char *node, FILE *out, FILE *err) {
  const char *all[2] = {"zel8rx-0", "zel8rx-1"};
  int shown = 0;
  for (int i = 0; i < 2; i++) {
    const char *n = node ? node : all[i];
    if (node && i > 0) break;
    vezsimIfdView v;
    double hz = 0;
    if (!vezsim_rx_ifd_view(n, &v) || !vezsim_rx_burst_hz(n, &hz)) continue;
    const int dac = static_cast<int16_t>(v.set.iDacValue & 0xFFFF);
    fprintf(out, "%s dac=%s 0x%04X (%d) afcout=%s 0x%07X faultpin=%d burst=%.6f MHz\n", n, v.set.lDacOn ? "on" : "off",
            v.set.iDacValue & 0xFFFF, dac, v.set.lAfcOn ? "on" : "off", v.set.iAfcValue & 0x1FFFFFF, v.set.iFaultPin,
            hz * 1e-6);
    shown++;
  }
  if (shown == 0) {
    fprintf(err, "vezsim: no simulated receiver%s%s\n", node ? " " : "", node ? node : "");
    return 1;
  }
  return 0;
}
