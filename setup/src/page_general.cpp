// Page 2, General: time base of recorded data, mode-change sources, the
// response to fatal errors, speech and beeps, file-system quotas, process
// priorities, window alerts and the list of radar sites (misc_setup and
// site_setup of the information-system setup).
#include <cctype>

#include "page_info.h"

namespace {

using setuprow::toggle8;

// Static, so it outlives each call of the page function; the walk is handed its address.
setupPageState state;

// Each entry pairs the text shown with the value stored. In the alert styles 0 has to stay the
// disabled one, because the groups further down test the field against 0.
const setupOption kFaultRule[] = {{"FAULT on one", 0}, {"FAULT on all", 1}};
const setupOption kAlertStyle[] = {{"Disabled", 0}, {"Red X and Text", 1}, {"Red X Only", 2}, {"Text Only", 3}};

// The 16-bit counterpart of toggle8. The size tag and the pointer type are fixed together here, so
// a field of another width passed by mistake does not compile.
void toggle16(setupWalk *w, const char *label, const char *path, uint16_t *f, const char *off, const char *on) {
  setupWalkToggle(w, label, path, SETUP_U16, f, off, on);
}

// At least one printing character (a blank counts) before the terminator,
// within the first n characters.
bool printing(const char *s, int n) {
  // The bound is tested before the character, so a field filled to its last byte without a
  // terminator is not read beyond n. A single blank gives true, an empty string false. The cast is
  // needed because isprint is undefined for negative values other than EOF.
  for (int i = 0; i < n && s[i]; ++i)
    if (isprint(static_cast<unsigned char>(s[i]))) return true;
  return false;
}

} // namespace

// One sequence of calls describes the page for every op, so the rows and their order are written
// only once. The conditions between them are computed from the current setup image on each call,
// and a changed switch affects its dependent rows at the next walk.
int setupPageGeneral(int op, setupFieldRow *row, void *arg) {
  state.iPage = 2;
  state.sHelpFile = "85gen.pdf";
  state.fieldCallback = setupPageGeneralField;
  setupWalk walk, *w = &walk;
  setupWalkBegin(w, &state, op, row, arg);
  // References, not copies: the rows below receive the addresses of fields inside the current
  // image itself.
  misc_setup &m = setupImageCur.tavo.misc;
  site_setup &s = setupImageCur.tavo.Site;

  setupWalkSection(w, "Modes and Protocols", true);
  setupWalkGroup(w, true);
  toggle8(w, "Timezone for data recording", "tavo.misc.lRecordGmt", &m.lRecordGmt, "Local Time", "UTC");
  toggle8(w, "Operating system's time", "tavo.misc.lauto_time_set", &m.lauto_time_set, "Unaffected by TAVO",
          "Set from KOR");
  toggle8(w, "Memory-mapped I/O", "tavo.Site.lmmap_okay", &s.lmmap_okay, "Unsupported", "Available in OS");
  toggle16(w, "External KOR mode change", "tavo.misc.lkor_mode_control", &m.lkor_mode_control, "Disabled",
           "Enabled");
  // A group's condition holds for the rows after it until the next setupWalkGroup call. The socket
  // and status switches apply only while the KOR mode change is disabled.
  setupWalkGroup(w, m.lkor_mode_control == 0);
  toggle16(w, "External socket mode change", "tavo.misc.lsocket_mode_control", &m.lsocket_mode_control, "Disabled",
           "Enabled");
  toggle8(w, "Status product mode change", "tavo.misc.lStatusModeChange", &m.lStatusModeChange, "Disabled",
          "Enabled");
  // A group replaces the one before it, so the KOR condition has to be repeated. With
  // lkor_mode_control = 1 the site code stays out of use even if lStatusModeChange is still 1.
  setupWalkGroup(w, m.lkor_mode_control == 0 && m.lStatusModeChange != 0);
  setupWalkString(w, "Supplied by (Site Code)", m.sStatusSiteCode, sizeof m.sStatusSiteCode, SETUP_STR_TERMINATED);
  setupWalkGroup(w, true);
  toggle16(w, "Response to fatal errors", "tavo.misc.lrestart_fatal", &m.lrestart_fatal, "No Action",
           "Restart Processes");
  setupWalkNumber(w, "Maximum number of TAVO clients", "tavo.Site.imax_clients", SETUP_I32, &s.imax_clients, 1,
                  "%.0f clients");

  setupWalkSection(w, "Speech and Signaling", true);
  setupWalkGroup(w, true);
  {
    const char *h[] = {"600 seconds old"};
    setupWalkNumber(w, "Signal network warnings <", "tavo.misc.ircv_beep_time", SETUP_I16, &m.ircv_beep_time, 1,
                    "%.0f seconds old", h, 1);
  }
  toggle8(w, "Speak/Beep text products", "tavo.misc.lsay_text_product", &m.lsay_text_product, "No", "Yes");
  toggle8(w, "Speak/Beep mode changes", "tavo.misc.lsay_mode_change", &m.lsay_mode_change, "No", "Yes");
  toggle8(w, "Speak/Beep fatal errors", "tavo.misc.lsay_fatal_errors", &m.lsay_fatal_errors, "No", "Yes");
  toggle8(w, "Speak/Beep BITE faults", "tavo.misc.lsay_bite_faults", &m.lsay_bite_faults, "No", "Yes");

  setupWalkSection(w, "File System Quotas", true);
  setupWalkGroup(w, true);
  // The quotas are kept in kilobytes and shown in megabytes of 1000: a stored 250000 reads 250.0
  // megabytes. The percentages below have a factor of 1 and are shown as stored.
  setupWalkNumber(w, "Total space for INGEST files", "tavo.misc.ikbytes_ingest", SETUP_I32, &m.ikbytes_ingest, 1000,
                  "%.1f megabytes");
  setupWalkNumber(w, "Kept INGEST file space", "tavo.misc.ikept_ingest_percent", SETUP_I16, &m.ikept_ingest_percent,
                  1, "%.0f%% of total");
  // Type tags differ between otherwise similar rows: this quota is SETUP_U32 and the one for other
  // products SETUP_I32, and their percentages are U16 and I16. Check the tag against the field
  // when copying a row.
  setupWalkNumber(w, "Total space for RAW products", "tavo.misc.ifkbytes_product_raw", SETUP_U32,
                  &m.ifkbytes_product_raw, 1000, "%.1f megabytes");
  setupWalkNumber(w, "Kept RAW-Product file space", "tavo.misc.ikept_product_raw_percent", SETUP_U16,
                  &m.ikept_product_raw_percent, 1, "%.0f%% of total");
  setupWalkNumber(w, "Total space for Other-Products", "tavo.misc.ifkbytes_product", SETUP_I32, &m.ifkbytes_product,
                  1000, "%.1f megabytes");
  setupWalkNumber(w, "Kept Other-Product file space", "tavo.misc.ikept_product_percent", SETUP_I16,
                  &m.ikept_product_percent, 1, "%.0f%% of total");
  setupWalkNumber(w, "Maximum Products on Disk", "tavo.misc.imax_disk_products", SETUP_U32, &m.imax_disk_products, 1,
                  "%.0f");
  setupWalkNumber(w, "Maximum Products on Archive", "tavo.misc.imax_archive_products", SETUP_U32,
                  &m.imax_archive_products, 1, "%.0f");
  setupWalkNumber(w, "Number of LOG files to retain", "tavo.misc.iNumKeptLogs", SETUP_I16, &m.iNumKeptLogs, 1,
                  "%.0f");

  setupWalkSection(w, "Run-Time Priorities", true);
  setupWalkGroup(w, true);
  {
    // The ten rows differ only in text and field, all of them int16_t, so one SETUP_I16 call
    // serves them. The table is built on each call because it holds addresses within the image.
    struct Prio {
      const char *label, *path, *hint;
      int16_t *field;
    } prios[] = {
        {"INGEST process priority", "tavo.misc.ipri_ingest", "-8", &m.ipri_ingest},
        {"INGFIO process priority", "tavo.misc.ipri_ingfio", "-8", &m.ipri_ingfio},
        {"INPUT process priority", "tavo.misc.ipri_input", "4", &m.ipri_input},
        {"PRODUCT process priority", "tavo.misc.ipri_product", "8", &m.ipri_product},
        {"REINGEST process priority", "tavo.misc.ipri_reingest", "8", &m.ipri_reingest},
        {"NETWORK process priority", "tavo.misc.ipri_network", "4", &m.ipri_network},
        {"OUTPUT process priority", "tavo.misc.ipri_output", "4", &m.ipri_output},
        {"ARCHIVE process priority", "tavo.misc.ipri_archive", "4", &m.ipri_archive},
        {"SERVER process priority", "tavo.misc.ipri_server", "0", &m.ipri_server},
        {"WATCHDOG process priority", "tavo.misc.ipri_watchdog", "0", &m.ipri_watchdog},
    };
    for (const Prio &p : prios) {
      // setupWalkNumber takes a list of texts and its length, so the single hint is wrapped in an
      // array of one.
      const char *h[] = {p.hint};
      setupWalkNumber(w, p.label, p.path, SETUP_I16, p.field, 1, "%.0f", h, 1);
    }
  }

  setupWalkSection(w, "Window Alert Configuration", true);
  setupWalkGroup(w, true);
  setupWalkOption(w, "Multi-site fault rule", "tavo.misc.iWindowFaultScheme", SETUP_U8, &m.iWindowFaultScheme,
                  kFaultRule, setupCount(kFaultRule));
  setupWalkOption(w, "Alert Style", "tavo.misc.iWindowAlertStyle", SETUP_U8, &m.iWindowAlertStyle, kAlertStyle,
                  setupCount(kAlertStyle));
  setupWalkGroup(w, m.iWindowAlertStyle != 0);
  toggle8(w, "Display alert for site faults", "tavo.misc.lWindowAlertOnFault", &m.lWindowAlertOnFault, "No", "Yes");
  setupWalkGroup(w, m.iWindowAlertStyle != 0);
  toggle8(w, "Display alert for stale image", "tavo.misc.lWindowAlertOnStale", &m.lWindowAlertOnStale, "No", "Yes");
  // The timeout needs both switches: with style 2 (Red X Only) and the stale alert off, the
  // condition is false.
  setupWalkGroup(w, m.iWindowAlertStyle != 0 && m.lWindowAlertOnStale != 0);
  {
    // The text is written as the format prints a value. With the factor 60, 6.0 minutes is a
    // stored 360.
    const char *h[] = {"6.0 minutes"};
    setupWalkNumber(w, "Display timeout", "tavo.misc.iWindowStaleTime", SETUP_U16, &m.iWindowStaleTime, 60,
                    "%.1f minutes", h, 1);
  }

  setupWalkSection(w, "List Of Radar Site Names and Site Codes", true);
  setupWalkGroup(w, true);
  // Site 0 stands outside the loop because it has a code and a fault switch but no name to edit.
  setupWalkString(w, "Site #0 (Unknown) code", s.sites[0].site_name3, sizeof s.sites[0].site_name3,
                  SETUP_STR_TERMINATED);
  toggle8(w, "Check for Fault", "tavo.Site.sites[0].lChecked", &s.sites[0].lChecked, "No", "Yes");
  for (int n = 1; n < SITE_COUNT; ++n) {
    site_list &site = s.sites[n];
    char label[40];
    // The longest possible int still fits: 6 + 11 + 5 characters and the terminator make 23 of the
    // 40 bytes.
    snprintf(label, sizeof label, "Site #%d name", n);
    // The name takes 16 characters of its 20 bytes.
    setupWalkString(w, label, site.site_name16, 17, SETUP_STR_TERMINATED);
    // Either text is enough, so a site with a code but an empty name keeps its code row in use and
    // the code can still be changed or cleared. A name of blanks counts as filled in.
    setupWalkGroup(w, printing(site.site_name16, 16) || printing(site.site_name3, 3));
    setupWalkString(w, "Code", site.site_name3, sizeof site.site_name3, SETUP_STR_TERMINATED);
    // The path is the same literal for every site, with isite left as text; only the field pointer
    // tells the sites apart.
    toggle8(w, "Check for Fault", "tavo.Site.sites[isite].lChecked", &site.lChecked, "No", "Yes");
    // Ends this site's condition. Without it an empty site #1 would carry its false condition over
    // to the name row of site #2, and no new site could be entered there.
    setupWalkGroup(w, true);
  }
  setupWalkEnd(w);
  return 0;
}

// Installed above as the state's fieldCallback. It passes the page function along, so a changed
// field is read back through the same walk that described it.
void setupPageGeneralField(Widget w, XtPointer client, XtPointer) { setupFldReadBack(w, client, setupPageGeneral); }
