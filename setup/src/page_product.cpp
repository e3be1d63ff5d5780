// Page 4, PRODUCT: product generation defaults, the reflectivity profile and
// default wind, status products, transmission and display limits, the
// scheduling priority of every product type (misc_setup) and the 32 warning
// regions (protect_setup).
#include <cstring>

#include "page_info.h"
#include "tal/prodtype.h"

namespace {

using setuprow::toggle8;
using setuprow::hinted;

// Presents the product settings as one ordered walk of rows bound to setupImageCur, most of them
// in tavo.misc, with the status product switches in aux and the warning regions in tavo.protect.
// Edits return through setupPageProductField, which gives the same page function to
// setupFldReadBack. Switch rows come before the groups they open, so a group condition reads the
// switch after its row has been handled. The scale given to a number row is the count of stored
// units in one shown unit.
setupPageState state;

// Stored angle steps per degree: a full turn is 65536 steps, so 90 degrees is 16384 and the whole
// circle fits an unsigned 16-bit field.
constexpr double kAngle = 65536.0 / 360.0;
const setupOption kCentroid[] = {{"Maximum", 1}, {"Average", 2}};


} // namespace

int setupPageProduct(int op, setupFieldRow *row, void *arg) {
  state.iPage = 4;
  state.sHelpFile = "88pro.pdf";
  state.fieldCallback = setupPageProductField;
  setupWalk walk, *w = &walk;
  setupWalkBegin(w, &state, op, row, arg);
  // The page edits two separate structures: a switch may be in aux while the time or count that
  // goes with it is in misc.
  misc_setup &m = setupImageCur.tavo.misc;
  auxset &a = setupImageCur.aux;

  setupWalkSection(w, "Product Generation", true);
  setupWalkGroup(w, true);
  // This field is 16 bits wide, so it needs the toggle call that takes a type; toggle8 is for
  // single-byte flags.
  setupWalkToggle(w, "Products from partial INGEST scans", "tavo.misc.luse_partial_ingest", SETUP_U16,
                  &m.luse_partial_ingest, "No", "Yes");
  hinted(w, "Default Z/R relationship constant", "tavo.misc.fzr_const", SETUP_F32, &m.fzr_const, 1, "%.2f", "200.00");
  hinted(w, "Default Z/R relationship exponent", "tavo.misc.fzr_exp", SETUP_F32, &m.fzr_exp, 1, "%.2f", "1.60");
  // Stored in seconds and shown in minutes by the scale of 60: 90 is shown as 1.5 minutes.
  hinted(w, "Product arrival wait time", "tavo.misc.iNetworkWait", SETUP_U16, &m.iNetworkWait, 60, "%.1f minutes",
         "1.0 minute");
  hinted(w, "Raingage data arrival wait time", "tavo.misc.iRainGageWait", SETUP_U16, &m.iRainGageWait, 60,
         "%.1f minutes", "5.0 minutes");
  hinted(w, "Signal if busy more than", "tavo.misc.iProductBusyTime", SETUP_U16, &m.iProductBusyTime, 60,
         "%.1f minutes", "0.0 minutes");
  toggle8(w, "Alternating polarization features", "tavo.misc.lprod_alt_pol", &m.lprod_alt_pol, "Disabled", "Enabled");
  // The K/R defaults are offered only while the polarization features are enabled; hiding them
  // doesn't clear the stored values.
  setupWalkGroup(w, m.lprod_alt_pol != 0);
  hinted(w, "Default K/R relationship constant", "tavo.misc.fkr_const", SETUP_F32, &m.fkr_const, 1, "%.3f", "0.030");
  hinted(w, "Default K/R relationship exponent", "tavo.misc.fkr_exp", SETUP_F32, &m.fkr_exp, 1, "%.2f", "1.15");
  // Ends the polarization condition, which would otherwise also hide the cache and height rows.
  setupWalkGroup(w, true);
  // Stored in bytes with decimal megabytes on display: 2500000 is shown as 2.5.
  hinted(w, "Read cache size", "tavo.misc.iprod_cache_size", SETUP_U32, &m.iprod_cache_size, 1000000,
         "%.1f megabytes", "0.0 megabytes");
  hinted(w, "Zero reference height", "tavo.misc.iReferenceHeight", SETUP_I16, &m.iReferenceHeight, 1, "%.0f meters ",
         "0 meters");

  setupWalkSection(w, "Reflectivity Profile and Wind", true);
  setupWalkGroup(w, true);
  toggle8(w, "Use Gradient in CAPPI & XSECT", "tavo.misc.lApplyGradient", &m.lApplyGradient, "No", "Yes");
  // Both gradients are kept in hundredths of a dB/km, so 700 is shown as 7.0, while thickness and
  // intensity are floats stored as shown.
  hinted(w, "Gradient Above Melting", "tavo.misc.iMinVerticalGradient", SETUP_I16, &m.iMinVerticalGradient, 100,
         "%.1f dB/km", "7.0 dB/km");
  hinted(w, "Gradient Below Melting", "tavo.misc.iLowVerticalGradient", SETUP_I16, &m.iLowVerticalGradient, 100,
         "%.1f dB/km", "1.0 dB/km");
  hinted(w, "Melting Layer Thickness", "tavo.misc.fMeltingThickness", SETUP_F32, &m.fMeltingThickness, 1, "%.2f km",
         "1.00 km");
  hinted(w, "Melting Layer Intensity", "tavo.misc.fMeltingIntensity", SETUP_F32, &m.fMeltingIntensity, 1, "%.1f dB",
         "7.0 dB");
  toggle8(w, "Default Wind", "tavo.misc.lWindSpeedValid", &m.lWindSpeedValid, "Disabled", "Enabled");
  // One flag covers direction and speed together; there is no way here to enable just one of them.
  setupWalkGroup(w, m.lWindSpeedValid != 0);
  setupWalkNumber(w, "Default Wind Direction", "tavo.misc.fWindDirection", SETUP_F32, &m.fWindDirection, 1,
                  "%.0f deg.");
  setupWalkNumber(w, "Default Wind Speed", "tavo.misc.fWindSpeed", SETUP_F32, &m.fWindSpeed, 1, "%.1f m/s");

  setupWalkSection(w, "Status Products", true);
  setupWalkGroup(w, true);
  setupWalkToggle(w, "STATUS product generation", "auxset.lstatus_product_gen", SETUP_U16, &a.lstatus_product_gen,
                  "Disabled", "Enabled");
  // The switch is in aux, but the interval and the per-task flag it opens are in misc.
  setupWalkGroup(w, a.lstatus_product_gen != 0);
  hinted(w, "Time between status products", "tavo.misc.istatus_product_gen", SETUP_U32, &m.istatus_product_gen, 60,
         "%.1f minutes", "10.0 minutes");
  toggle8(w, "Make product for each task", "tavo.misc.lStatusEachTask", &m.lStatusEachTask, "No", "Yes");
  // The file quota and the receive timeout stay editable when this system generates no status
  // products itself.
  setupWalkGroup(w, true);
  hinted(w, "STATUS Prod maximum file count", "tavo.misc.istatus_product_quota", SETUP_U16, &m.istatus_product_quota,
         1, "%.0f files", "25 files");
  setupWalkToggle(w, "STATUS product receive timeout", "auxset.lstatus_product_timeout", SETUP_U16,
                  &a.lstatus_product_timeout, "Disabled", "Enabled");
  setupWalkGroup(w, a.lstatus_product_timeout != 0);
  // Stored in seconds: 660 is shown as 11.0 minutes, just over the 10.0 minutes hinted as the time
  // between status products.
  hinted(w, "Timeout after", "tavo.misc.istatus_product_timeout", SETUP_U32, &m.istatus_product_timeout, 60,
         "%.1f minutes", "11.0 minutes");

  setupWalkSection(w, "Product Transmission and Display", true);
  setupWalkGroup(w, true);
  hinted(w, "WARN max time difference", "tavo.misc.iMaxWarnDiff", SETUP_I32, &m.iMaxWarnDiff, 60, "%.1f minutes",
         "15.0 minutes");
  // This limit alone is shown in hours, with a scale of 3600: 1800 is shown as 0.50, whereas the
  // WARN, FCAST and default limits use 60 for minutes.
  hinted(w, "TRACK max time difference", "tavo.misc.iMaxTrackDiff", SETUP_I32, &m.iMaxTrackDiff, 3600, "%.2f hours",
         "0.5 hours");
  hinted(w, "FCAST max time difference", "tavo.misc.iMaxFcastDiff", SETUP_I32, &m.iMaxFcastDiff, 60, "%.1f minutes",
         "15.0 minutes");
  hinted(w, "Default max time difference", "tavo.misc.iMaxDefaultDiff", SETUP_I32, &m.iMaxDefaultDiff, 60,
         "%.1f minutes", "15.0 minutes");
  {
    // Two hints for one field, so this row calls setupWalkNumber directly; the hinted helper takes
    // a single text.
    const char *h[] = {" 3 realtime systems", "50 archive systems"};
    setupWalkNumber(w, "Maximum files queued for send", "tavo.misc.imax_send_queue", SETUP_U16, &m.imax_send_queue, 1,
                    "%.0f files", h, 2);
  }
  setupWalkOption(w, "Centroid value signal", "tavo.misc.icentroid_label", SETUP_U16, &m.icentroid_label, kCentroid,
                  setupCount(kCentroid));
  toggle8(w, "Label bottom of SLINE display", "tavo.misc.lLabelBottomSline", &m.lLabelBottomSline, "Disabled",
          "Enabled");
  toggle8(w, "Label bottom of TDWR display", "tavo.misc.lLabelBottomTdwr", &m.lLabelBottomTdwr, "Disabled", "Enabled");
  toggle8(w, "Label bottom of TRACK display", "tavo.misc.lLabelBottomTrack", &m.lLabelBottomTrack, "Disabled",
          "Enabled");
  toggle8(w, "Label bottom of WARN display", "tavo.misc.lLabelBottomWarn", &m.lLabelBottomWarn, "Disabled", "Enabled");

  // One priority row per scheduled product type, in alphabetical order.
  setupWalkSection(w, "Product Scheduling", true);
  setupWalkGroup(w, true);
  // The outer loop goes through alphabetical positions and the inner one looks for the code at
  // that position, which sorts the rows without a table. Codes run from 1 to PROD_TYPE_COUNT.
  for (int p = 0; p < PROD_TYPE_COUNT; ++p) {
    for (uint32_t code = 1; code <= PROD_TYPE_COUNT; ++code) {
      // A type without a priority is passed over, so its position yields no row and leaves no gap
      // in the list.
      if (!lProdTypeHasPriority(code) || iProdTypeAlphaPos(code) != p) continue;
      char label[64];
      snprintf(label, sizeof label, "%s Product Priority", sProdTypeName(code));
      const char *name = sProdTypeName(code);
      // strcmp returns 0 on a match, hence the negations: XSECT hints 30, WARN 40 and other types
      // 20. The hint is only a text and doesn't set the priority.
      const char *hint = !strcmp(name, "XSECT") ? "30" : !strcmp(name, "WARN") ? "40" : "20";
      // Codes start at 1 and the array at 0, so code 1 uses iprod_priorities[0].
      hinted(w, label, "tavo.misc.iprod_priorities[iprod-1]", SETUP_U8, &m.iprod_priorities[code - 1], 1, "%.0f",
             hint);
    }
  }

  for (int i = 0; i < PROTECTED_REGIONS; ++i) {
    one_protected_region &r = setupImageCur.tavo.protect.protected_regions[i];
    char title[40];
    snprintf(title, sizeof title, "Warning Region #%d", i + 1);
    setupWalkSection(w, title, true);
    setupWalkGroup(w, true);
    // Region names use the padded string mode, unlike the terminated strings of the other pages,
    // and the condition below depends on that filling.
    setupWalkString(w, "Name", r.sname, sizeof r.sname, SETUP_STR_PADDED);
    // A blank first character marks a region without a name and hides its geometry. A name typed
    // with a leading blank would count as unnamed too.
    setupWalkGroup(w, r.sname[0] != ' ');
    // Positions and sizes are stored in centimetres and shown in kilometres: 1250000 is shown as
    // 12.500 km. The field is signed, so a centre west or south of the radar is negative.
    setupWalkNumber(w, "Center East of the radar", "tavo.protect.protected_regions[iwarn].ixcenter", SETUP_I32,
                    &r.ixcenter, 100000, "%.3f km");
    setupWalkNumber(w, "Center North of the radar", "tavo.protect.protected_regions[iwarn].iycenter", SETUP_I32,
                    &r.iycenter, 100000, "%.3f km");
    setupWalkNumber(w, "Width East-West", "tavo.protect.protected_regions[iwarn].ixsize", SETUP_I32, &r.ixsize, 100000,
                    "%.3f km");
    setupWalkNumber(w, "Height North-South", "tavo.protect.protected_regions[iwarn].iysize", SETUP_I32, &r.iysize,
                    100000, "%.3f km");
    // The angle uses the 16-bit steps of kAngle: a stored 8192 is shown as 45.00 degrees.
    setupWalkNumber(w, "Orientation", "tavo.protect.protected_regions[iwarn].iangle", SETUP_U16, &r.iangle, kAngle,
                    "%.2f degrees");
  }
  // Lifts the condition left by the last region, so that the walk doesn't end inside a hidden
  // group.
  setupWalkGroup(w, true);
  setupWalkEnd(w);
  return 0;
}

void setupPageProductField(Widget w, XtPointer client, XtPointer) { setupFldReadBack(w, client, setupPageProduct); }
