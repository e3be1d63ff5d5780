// Page 5, Output Device: the 24 output device records (device_setup) with
// the settings of each device type and archive medium, the level conversions
// of link devices (link_setup) and the AWS site number (site_setup).  The
// limits of a device depend on its type, medium and network schemes: they
// are built again from the descriptor after each device in every pass.
#include "page_info.h"
#include "tal/tavo_desc.h"

namespace {

// Lays out the output device settings as one ordered list of labelled rows, each bound to a field
// of setupImageCur, and lets the op and row given to setupWalkBegin decide what a pass does with
// them. A user's change comes in through setupPageOutputField, which passes the same page function
// to setupFldReadBack. Sections and groups are opened by values read during the walk, so a
// selector row has to come before the rows that depend on it. After the rows of each device,
// refreshLimits rebuilds that device's entries in the minimum, maximum and default images.
setupPageState state;

// The codes are what idev_type stores, and they must agree with the DEV_ constants the page
// compares it with. UNUSED has no group of its own, so such a device shows only the common rows.
const setupOption kDevType[] = {{"Archive", 6}, {"Link", 9}, {"Network", 7}, {"Printer", 2}, {"Window", 3}, {"UNUSED", 4}};
// The sense is inverted: 1 disables the slide show and 0 enables it, so a zeroed record has it
// enabled.
const setupOption kSlideShow[] = {{"Disable on startup", 1}, {"Enable on startup", 0}};
const setupOption kLinkFormat[] = {{"QEN", 1}, {"AWS", 2}};
// Rows are in display order, not code order. setupPageOutput tests these codes as plain numbers,
// so a changed code must be changed in its group conditions too.
const setupOption kFileFormat[] = {{"TAVO (Def)", 1}, {"NORDRAD1", 2},   {"BMP", 8},  {"GIF", 7},
                                   {"TIFF", 3},       {"JPEG", 10},      {"Postscript", 9}, {"LINK", 4},
                                   {"None", 5},       {"Pipe", 11},      {"Header", 6}};
const setupOption kSyntax[] = {{"Pipe", 0}, {"Pathnames", 1}};
const setupOption kNameFormat[] = {{"Default", 3}, {"Native", 1}, {"8.3", 2}, {"METPS", 4}, {"Original", 5}, {"IIA", 6}};
const setupOption kCompress[] = {{"None", 0}, {"Compress", 1}, {"Gzip", 2}, {"TIFF PackBits", 3}};
const setupOption kNotify[] = {{"None", 2}, {"NORDRAD1", 3}, {"TCPIP", 4}, {"Rename", 5}, {"UNIX", 6}};
// Script is 3 and SCP is 4, out of numeric order; the user name and password conditions below rely
// on these codes.
const setupOption kCopy[] = {{"None", 0}, {"Copy", 1}, {"RCP", 2}, {"SCP", 4}, {"Script", 3}};
const setupOption kMedia[] = {{"Tape", 1}, {"Magneto-Optical", 2}, {"Large Disk", 3}, {"DVD", 4}};
const setupOption kFsType[] = {{"HFS", 0}, {"VXFS", 1}};
const setupOption kPaper[] = {{"8.5x11", 0}, {"8.5x14", 1}, {"11x17", 2}, {"A4", 3}, {"A3", 4}};

// These texts serve both the width and the height row of a window, so they carry no unit or
// direction.
const char *const kWindowSize[] = {"480 - Medium", "720 - Large", "940 - XLarge"};

constexpr int S = SETUP_STR_TERMINATED;

// The field type is fixed to SETUP_U8. The uint8_t pointer makes the compiler refuse a wider
// field, which would otherwise be read and written one byte short.
void option(setupWalk *w, const char *label, const char *path, uint8_t *f, const setupOption *t, int n) {
  setupWalkOption(w, label, path, SETUP_U8, f, t, n);
}
// Passes a scale of 1, so the number shown is the number stored; a field kept in finer units needs
// setupWalkNumber with its own scale. The type must match the real width of the field, since f is
// a void pointer and the compiler can't check it.
void hinted(setupWalk *w, const char *label, const char *path, setupNumType type, void *f, const char *format,
            const char *hint) {
  const char *h[] = {hint};
  setupWalkNumber(w, label, path, type, f, 1, format, h, 1);
}
// The size has to come from the caller's sizeof on the array itself, because f is only a pointer
// here.
void shint(setupWalk *w, const char *label, char *f, int size, const char *hint) {
  const char *h[] = {hint};
  setupWalkString(w, label, f, size, S, h, 1);
}

// The limits of device dev for its current type (and medium, file format,
// notification and copy scheme): the selector bytes go into the three limit
// images, then the descriptor fills them.
void refreshLimits(int dev) {
  device_def &cur = setupImageCur.tavo.device.def[dev];
  // The order of the images must match modes below, as one index picks both: 0 minimum, 1 maximum,
  // 2 default.
  device_def *img[3] = {&setupImageMin.tavo.device.def[dev], &setupImageMax.tavo.device.def[dev],
                        &setupImageDef.tavo.device.def[dev]};
  const int modes[3] = {LIM_MODE_MIN, LIM_MODE_MAX, LIM_MODE_DEFAULT};
  for (int i = 0; i < 3; ++i) {
    img[i]->idev_type = cur.idev_type;
    // As at load: the medium picks the archive member whose limits are built.
    if (cur.idev_type == DEV_ARCHIVE) img[i]->dsi.archive.isub_type = cur.dsi.archive.isub_type;
  }
  for (int i = 0; i < 3; ++i) {
    tal_status st = lim_bind_tavo("device_def", img[i], modes[i], nullptr);
    // A failed bind is reported and the loop goes on, so the other images still get their limits.
    if (!tal_ok(st)) setupErrorStatus(st);
  }
  // Only a network device needs a second bind, because its limits also hang on selectors inside
  // its own settings.
  if (cur.idev_type != DEV_NETWORK) return;
  // Copies all of dsi to bring over the file format, notification and copy scheme together. This
  // overwrites what the first bind put there, so it must stand between the two binds. A field that
  // the network_device bind doesn't write keeps the current value.
  for (int i = 0; i < 3; ++i) img[i]->dsi = cur.dsi;
  for (int i = 0; i < 3; ++i) {
    tal_status st = lim_bind_tavo("network_device", &img[i]->dsi.network, modes[i], nullptr);
    if (!tal_ok(st)) setupErrorStatus(st);
  }
}

} // namespace

// Runs one pass over the page and returns 0. Rows of hidden sections and groups are still walked,
// with a false condition, so the sequence of calls is the same whatever the device types are.
int setupPageOutput(int op, setupFieldRow *row, void *arg) {
  state.iPage = 5;
  state.sHelpFile = "89out.pdf";
  state.fieldCallback = setupPageOutputField;
  setupWalk walk, *w = &walk;
  setupWalkBegin(w, &state, op, row, arg);
  device_setup &ds = setupImageCur.tavo.device;
  link_setup &ls = setupImageCur.tavo.link;

  setupWalkSection(w, "Output Device " SETUP_TITLE_SPECS, true);
  setupWalkGroup(w, true);
  // The count decides which device sections are shown, but the loop below still goes through all
  // the records.
  setupWalkNumber(w, "Number of output devices", "tavo.device.idevcount", SETUP_I32, &ds.idevcount, 1, "%.0f");
  // The device sections are repaired only where they are shown.
  lSetupRepeatBlock = 1;
  for (int dev = 0; dev < DEVICE_COUNT; ++dev) {
    device_def &d = ds.def[dev];
    char title[40];
    snprintf(title, sizeof title, "Output Device #%d", dev + 1);
    // dev counts from 0 and the title from 1: with a count of 3, dev 0 to 2 are shown as #1 to #3.
    setupWalkSection(w, title, dev < ds.idevcount);

    setupWalkGroup(w, true);
    // The groups below read idev_type after this row, so a type stored here already governs them
    // in the same pass. The path text is the same for every device; only the field pointer picks
    // the record.
    option(w, "Device type", "DEFDEV.idev_type", &d.idev_type, kDevType, setupCount(kDevType));
    setupWalkNumberI8(w, "Unit number", "tavo.device.def[dev].iunit_num", &d.iunit_num, 1, "%.0f");
    setupWalkString(w, "Menu alias", d.salias, sizeof d.salias, S);
    setupWalkNumber(w, "Min time between output", "tavo.device.def[dev].iskip_time", SETUP_U16, &d.iskip_time, 1,
                    "%.0f sec");

    window_device &win = d.dsi.window;
    setupWalkGroup(w, d.idev_type == DEV_WINDOW);
    setupWalkNumber(w, "Device movie length", "tavo.device.def[dev].dsi.window.imoviecnt", SETUP_I16, &win.imoviecnt, 1,
                    "%.0f frames");
    setupWalkNumber(w, "Initial width of image", "tavo.device.def[dev].dsi.window.iwidth", SETUP_I16, &win.iwidth, 1,
                    "%.0f pixels", kWindowSize, 3);
    setupWalkNumber(w, "Initial height of image", "tavo.device.def[dev].dsi.window.iheight", SETUP_I16, &win.iheight,
                    1, "%.0f pixels", kWindowSize, 3);
    setupWalkNumber(w, "Initial horizontal offset", "tavo.device.def[dev].dsi.window.ixpos", SETUP_I16, &win.ixpos, 1,
                    "%.0f pixels");
    setupWalkNumber(w, "Initial vertical offset", "tavo.device.def[dev].dsi.window.iypos", SETUP_I16, &win.iypos, 1,
                    "%.0f pixels");
    option(w, "Slide Show", "DEFDEV.dsi.window.iToolState", &win.iToolState, kSlideShow, setupCount(kSlideShow));
    setupWalkString(w, "Display Name", win.sdisplay, sizeof win.sdisplay, S);

    link_device &lk = d.dsi.link;
    setupWalkGroup(w, d.idev_type == DEV_LINK);
    hinted(w, "Width of image", "tavo.device.def[dev].dsi.link.iwidth", SETUP_I16, &lk.iwidth, "%.0f pixels",
           "256 pixels");
    hinted(w, "Height of image", "tavo.device.def[dev].dsi.link.iheight", SETUP_I16, &lk.iheight, "%.0f pixels",
           "320 pixels");
    option(w, "Format", "DEFDEV.dsi.link.isub_type", &lk.isub_type, kLinkFormat, setupCount(kLinkFormat));
    setupWalkString(w, "Device file", lk.sdevice, sizeof lk.sdevice, S);

    network_device &net = d.dsi.network;
    // Taken after the type row, so that it reflects a type stored in this pass.
    const bool isNet = d.idev_type == DEV_NETWORK;
    setupWalkGroup(w, isNet);
    option(w, "File format", "DEFDEV.dsi.network.ifile_format", &net.ifile_format, kFileFormat,
           setupCount(kFileFormat));
    // Code 11 is Pipe, the one format that needs a program and its command line syntax.
    setupWalkGroup(w, isNet && net.ifile_format == 11);
    setupWalkString(w, "Pipe program name", net.sPipeName, sizeof net.sPipeName, S);
    option(w, "Command line syntax", "DEFDEV.dsi.network.iCommandLineSyntax", &net.iCommandLineSyntax, kSyntax,
           setupCount(kSyntax));
    // A group condition holds until the next setupWalkGroup, so the plain network condition has to
    // be set again after the pipe rows.
    setupWalkGroup(w, isNet);
    option(w, "Filename format", "DEFDEV.dsi.network.iname_format", &net.iname_format, kNameFormat,
           setupCount(kNameFormat));
    option(w, "Compression scheme", "DEFDEV.dsi.network.iCompress", &net.iCompress, kCompress, setupCount(kCompress));
    option(w, "Notification scheme", "DEFDEV.dsi.network.inotify_scheme", &net.inotify_scheme, kNotify,
           setupCount(kNotify));
    setupWalkString(w, "Target directory", net.sdirectory, sizeof net.sdirectory, S);
    option(w, "Copy scheme", "DEFDEV.dsi.network.icopy_scheme", &net.icopy_scheme, kCopy, setupCount(kCopy));
    // Read after the copy scheme row, so a newly stored scheme opens the right rows below.
    const uint8_t cs = net.icopy_scheme;
    // RCP (2), Script (3) and SCP (4) take a user name; None (0) and Copy (1) don't.
    setupWalkGroup(w, isNet && (cs == 3 || cs == 2 || cs == 4));
    setupWalkString(w, "User name", net.sUserName, sizeof net.sUserName, S);
    // Only the Script scheme takes a password and a script name, so choosing SCP shows the user
    // name alone.
    setupWalkGroup(w, isNet && cs == 3);
    // The masked flag is added to the string mode so that the password isn't displayed; keep it if
    // this row is changed.
    setupWalkString(w, "Password", net.sPassword, sizeof net.sPassword, S | SETUP_STR_MASKED);
    setupWalkString(w, "Copy script name", net.sScriptName, sizeof net.sScriptName, S);
    // The port applies to the TCPIP (4) and UNIX (6) notification schemes.
    setupWalkGroup(w, isNet && (net.inotify_scheme == 4 || net.inotify_scheme == 6));
    hinted(w, "Notification port number", "tavo.device.def[dev].dsi.network.itcpip_port", SETUP_U32, &net.itcpip_port,
           "%.0f", "30725");
    setupWalkGroup(w, isNet);
    setupWalkString(w, "Recipient host name", net.snode_name, sizeof net.snode_name, S);
    const uint8_t ff = net.ifile_format;
    // Image size is asked for BMP, GIF, TIFF, JPEG, Postscript, LINK and Pipe. TAVO (1), NORDRAD1
    // (2), None (5) and Header (6) leave both rows hidden.
    setupWalkGroup(w, isNet && (ff == 8 || ff == 7 || ff == 3 || ff == 10 || ff == 9 || ff == 4 || ff == 11));
    setupWalkNumber(w, "Width of image", "tavo.device.def[dev].dsi.network.iwidth", SETUP_I16, &net.iwidth, 1,
                    "%.0f pixels");
    setupWalkNumber(w, "Height of image", "tavo.device.def[dev].dsi.network.iheight", SETUP_I16, &net.iheight, 1,
                    "%.0f pixels");

    archive_device &ar = d.dsi.archive;
    const bool isArc = d.idev_type == DEV_ARCHIVE;
    setupWalkGroup(w, isArc);
    option(w, "Type of archive media", "DEFDEV.dsi.archive.isub_type", &ar.isub_type, kMedia, setupCount(kMedia));
    // Each medium has its own member of asi, even where labels repeat: the Device file rows of
    // Tape, Magneto-Optical and DVD are bound to different members. The codes tested are those of
    // kMedia.
    setupWalkGroup(w, isArc && ar.isub_type == 1);
    shint(w, "Device file", ar.asi.Tape.sdevice, sizeof ar.asi.Tape.sdevice, "/dev/nst0");
    setupWalkGroup(w, isArc && ar.isub_type == 2);
    option(w, "File system type", "DEFDEV.dsi.archive.asi.Mo.iFsType", &ar.asi.Mo.iFsType, kFsType,
           setupCount(kFsType));
    setupWalkString(w, "Device file", ar.asi.Mo.sdevice, sizeof ar.asi.Mo.sdevice, S);
    shint(w, "MO Disk mount point", ar.asi.Mo.sMountPoint, sizeof ar.asi.Mo.sMountPoint, "/modisk");
    setupWalkString(w, "Raw Device file", ar.asi.Mo.sdevice_raw, sizeof ar.asi.Mo.sdevice_raw, S);
    setupWalkGroup(w, isArc && ar.isub_type == 3);
    setupWalkString(w, "LDA directory", ar.asi.Lda.sDirectory, sizeof ar.asi.Lda.sDirectory, S);
    setupWalkGroup(w, isArc && ar.isub_type == 4);
    shint(w, "Device file", ar.asi.Dvd.sdevice, sizeof ar.asi.Dvd.sdevice, "/dev/scd0");
    shint(w, "DVD Disk mount point", ar.asi.Dvd.sMountPoint, sizeof ar.asi.Dvd.sMountPoint, "/mnt/dvd");
    // The scale is 1, so iBufSize is itself in megabytes: 200 is stored for 200 MB.
    hinted(w, "Buffer Size", "tavo.device.def[dev].dsi.archive.asi.Dvd.iBufSize", SETUP_U32, &ar.asi.Dvd.iBufSize,
           "%.0f MB", "200 MB");

    printer_device &pr = d.dsi.printer;
    setupWalkGroup(w, d.idev_type == DEV_PRINTER);
    option(w, "Paper Size", "DEFDEV.dsi.printer.iPaperSize", &pr.iPaperSize, kPaper, setupCount(kPaper));
    setupWalkString(w, "Queue name", pr.squeue, sizeof pr.squeue, S);
    hinted(w, "Width of image", "tavo.device.def[dev].dsi.printer.iwidth", SETUP_I16, &pr.iwidth, "%.0f pixels",
           "880 pixels");
    hinted(w, "Height of image", "tavo.device.def[dev].dsi.printer.iheight", SETUP_I16, &pr.iheight, "%.0f pixels",
           "720 pixels");

    // Must follow the rows of this device, because they may have stored a new type, medium or
    // network scheme that the limits depend on.
    refreshLimits(dev);
  }
  // The flag is global, so it is cleared before the LINK section, which is not one of the repeated
  // device blocks.
  lSetupRepeatBlock = 0;

  // The LINK section belongs to the shown link devices.
  int links = 0;
  // Both bounds matter: DEVICE_COUNT keeps the index inside def if the count is too large, and
  // idevcount leaves out hidden records. With a count of 2 and the only link at #5, links stays 0.
  for (int dev = 0; dev < DEVICE_COUNT && dev < ds.idevcount; ++dev)
    if (ds.def[dev].idev_type == DEV_LINK) ++links;
  setupWalkSection(w, "LINK Device Parameters", links >= 1);
  setupWalkGroup(w, true);
  // Labels and hints count from 1 but the array from 0: level #5 is ilink_map[4] and its hint is
  // 5, so the hints describe a map that leaves each level unchanged.
  for (int ii = 0; ii < 16; ++ii) {
    char label[40], hint[8];
    snprintf(label, sizeof label, "Convert level #%d to", ii + 1);
    snprintf(hint, sizeof hint, "%d", ii + 1);
    hinted(w, label, "tavo.link.ilink_map[ii]", SETUP_U8, &ls.ilink_map[ii], "%.0f", hint);
  }
  hinted(w, "Convert background to", "tavo.link.link.background", SETUP_U8, &ls.link.background, "%.0f", "14");
  hinted(w, "Convert overlays to", "tavo.link.link.overlay1", SETUP_U8, &ls.link.overlay1, "%.0f", "14");
  hinted(w, "Convert underlay #1 to", "tavo.link.link.underlay1", SETUP_U8, &ls.link.underlay1, "%.0f", "15");
  hinted(w, "Convert underlay #2+3 to", "tavo.link.link.underlay2", SETUP_U8, &ls.link.underlay2, "%.0f", "16");
  hinted(w, "Convert legend to", "tavo.link.link.legend", SETUP_U8, &ls.link.legend, "%.0f", "1");
  hinted(w, "Convert centroid to", "tavo.link.link.centroid", SETUP_U8, &ls.link.centroid, "%.0f", "1");
  // The site number lives in tavo.Site, not in link_setup, yet it sits in this section and so is
  // shown only while a link device is shown.
  setupWalkNumber(w, "AWS Site number", "tavo.Site.isite_number", SETUP_I32, &setupImageCur.tavo.Site.isite_number, 1,
                  "%.0f");
  setupWalkEnd(w);
  return 0;
}

void setupPageOutputField(Widget w, XtPointer client, XtPointer) { setupFldReadBack(w, client, setupPageOutput); }
