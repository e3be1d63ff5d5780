// The serial I/O monitor: the host link's traffic counters and the last
// antenna commands from the host, and a raw view of the bytes of up to
// four serial channels.
#include <cctype>
#include <cstring>

#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"
#include "kor8main/menus.h"
#include "kor8main/servo.h"
#include "tal/bytefifo.h"

namespace {

// Shows the traffic counters of the host link with the host's last command for each axis, and on
// request the raw bytes of chosen serial channels. The status line is driven by the shared screen
// loop. The "raw" command instead parses channel words into a bit mask, publishes the mask, and
// stays in rawView, which drains the monitor FIFO until a key or the stop flag ends it. Channel
// numbers are positions in kRawWords throughout: in the mask, in the FIFO entries and in the
// legends.
const char *const kSioWords[] = {"help", "?", "quit", ".", "alt", "main", "zero", "raw", nullptr};
// Must keep the order of kSioWords, since the looked-up position is compared with these names.
enum { SW_HELP, SW_QUESTION, SW_QUIT, SW_DOT, SW_ALT, SW_MAIN, SW_ZERO, SW_RAW };

// Held in sioPresentation only while the raw view runs; sioCommand sets it back to 0 afterwards.
constexpr int SIO_RAW_PRESENTATION = 16;

const char kSioHeader[] =
    "Host Computer Serial I/O\r\n"
    "  Ch/Rec In  Time Err  Ch/Rec Out   AZ-Pos  AZ-Vel  EL-Pos  EL-Vel\r\n"
    "------------ ---- --- ------------  --------------  --------------\r\n";

// Raw channels in bit order: the word that names each and its legend.
const char *const kRawWords[] = {"rhost",   "xhost",   "rdcu",    "xdcu",    "rdcusim", "xdcusim", "rdau",
                                 "xdau",    "rdausim", "xdausim", "rtcu",    "xtcu",    "rtcusim", "xtcusim",
                                 "racu",    "xacu",    "racusim", "xacusim", "rapp",    "xapp",    "rorb",
                                 "xorb",    "rinu",    "xinusim", nullptr};
// Same order as kRawWords, one legend for each word, because both are indexed by channel number.
const char *const kRawLegends[] = {
    "Serial data received from host computer",  "Serial data sent to host computer",
    "Bytes received from DCU",                  "Bytes sent to DCU",
    "Bytes received by DCU Simulator",          "Bytes sent from DCU Simulator",
    "Bytes received from DAU",                  "Bytes sent to DAU",
    "Bytes received by DAU Simulator",          "Bytes sent from DAU Simulator",
    "Bytes received from Kavouras TCU",         "Bytes sent to Kavouras TCU",
    "Bytes received by Kavouras TCU Simulator", "Bytes sent from Kavouras TCU Simulator",
    "Bytes received from Andrew ACU",           "Bytes sent to Andrew ACU",
    "Bytes received by Andrew ACU Simulator",   "Bytes sent from Andrew ACU Simulator",
    "Bytes received from Applied Systems Tx",   "Bytes sent to Applied Systems Tx",
    "Bytes received from Orbit ACU",            "Bytes sent to Orbit ACU",
    "Bytes received from the INU",              "Bytes sent from INU Simulator",
};
// Has to equal the number of channel words and legends, and bounds the channel numbers accepted
// from the FIFO.
constexpr int kRawChannels = 24;
// Bracket pairs, handed out to the watched channels in bit order.
const char kBrackets[4][3] = {"  ", "--", "()", "<>"};

double azDegrees(uint16_t a) { return a * 360.0 / 65536.0; }
double elDegrees(uint16_t a) { return ((a + 16384) % 65536 - 16384) * 360.0 / 65536.0; }

// Modes 1 to 4 give T, V, P and D. Zero and values beyond the table show as x.
char kindLetter(uint8_t mode) {
  static const char letters[5] = {'x', 'T', 'V', 'P', 'D'};
  return mode < 5 ? letters[mode] : 'x';
}

// A blank or empty first character means no device. The cast matters because isgraph is undefined
// for negative char values.
bool named(const char *device) { return isgraph(static_cast<unsigned char>(device[0])) != 0; }

void sioHelp(FILE *out) {
  const kor8_nv &s = kor8Live;
  fputs("\r\nSIO Monitor Commands:\r\n"
        "    Alt    Switch among alternate presentations\r\n"
        "    Raw    View raw character reception/transmission\r\n"
        "             rHost/xHost: Host computer\r\n",
        out);
  struct deviceLine {
    bool shown;
    const char *text;
  };
  // Each line appears only if its device is enabled and has a name, so the help lists what this
  // site has configured.
  const deviceLine lines[] = {
      {s.ldcu_inuse && named(s.dcu_device), "             rDCU /xDCU : WSR-88D DCU (Antenna/Pedestal)\r\n"},
      {s.ldcu_inuse && named(s.dcu_deviceSim), "             rDCUs/xDCUs: WSR-88D DCU Simulator\r\n"},
      {s.ldau_inuse && named(s.dau_device), "             rDAU /xDAU : WSR-88D DAU (BITE/Status)\r\n"},
      {s.ldau_inuse && named(s.dau_deviceSim), "             vEZUs/xDAUs: WSR-88D DAU Simulator\r\n"},
      {s.lkavtcu_inuse && named(s.kavtcu_device), "             rTCU /xTCU : Kavouras TCU (Radiate/BITE)\r\n"},
      {s.lkavtcu_inuse && named(s.kavtcu_deviceSim), "             rTCUs/xTCUs: Kavouras TCU Simulator\r\n"},
      {s.landrew_inuse && named(s.andrew_device), "             rACU /xACU : Andrew ACU (Antenna/Pedestal)\r\n"},
      {s.landrew_inuse && named(s.andrew_deviceSim), "             rACUs/xACUs: Andrew ACU Simulator\r\n"},
      {s.lappsys_inuse && named(s.appsys_device), "             rApp /xApp : Applied Systems Transmitter\r\n"},
      {s.lorbit_inuse && named(s.orbit_device), "             rOrb /xOrb : Orbit ACU (Antenna/Pedestal)\r\n"},
      {s.lstabilized && named(s.inu_device), "             rINU       : Seapath INU\r\n"},
      {s.lInuSimulate && named(s.sInuSimDevice), "             xINUs      : Seapath INU Simulator\r\n"},
  };
  for (const deviceLine &l : lines)
    if (l.shown) fputs(l.text, out);
  fputs("   Main    Back to primary presentation\r\n"
        "   Zero    Clear SIO counters\r\n"
        "      .    Reprint header labels\r\n\n",
        out);
}

void sioStatusLine(FILE *out) {
  const kor8_nv &s = kor8Live;
  char timeText[16];
  // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFF00 to
  // 0x00000100 is 512.
  const uint32_t since = uMsecClock() - lastCommandMs;
  // Shows the age of the last command in seconds while it is below the dead time. After that it
  // reads "Dead" if the host is meant to be in control, and otherwise "N/A".
  if (s.isio_rcvfmt != 0 && since < s.isio_deadtime)
    snprintf(timeText, sizeof timeText, "%4.1f", since / 1000.0);
  else if (s.lsio_control_okay && s.isio_rcvfmt != 0 && hostControl)
    strcpy(timeText, "Dead");
  else
    strcpy(timeText, " N/A");
  // The counters are 16-bit counts on the screen.
  const hostLinkCounters c = hostCounters;
  const hostAxisCommand az = hostAxisCommands[0];
  const hostAxisCommand el = hostAxisCommands[1];
  // The casts make the counters wrap at 65536 and so keep the columns narrow: 65537 prints as 1.
  fprintf(out, "%6d%6d %s%4d %6d%6d  %6.2f %c%6.2f  %6.2f %c%6.2f ", static_cast<uint16_t>(c.bytesIn),
          static_cast<uint16_t>(c.goodIn), timeText, static_cast<uint16_t>(c.badIn),
          static_cast<uint16_t>(c.bytesOut), static_cast<uint16_t>(c.recordsOut), azDegrees(az.target),
          kindLetter(az.mode), az.velocity * 360.0 / 65536.0, elDegrees(el.target), kindLetter(el.mode),
          el.velocity * 360.0 / 65536.0);
}

// The channels named by the rest of the line (at most four words).
uint32_t rawChannels() {
  uint32_t mask = 0;
  for (int k = 0; k < 4; k++) {
    char word[40];
    // Ends at the first missing word, so naming no channel leaves the mask at zero.
    if (iNextWord(word, sizeof word) == 0) break;
    const int ch = iKeywordLookup(kRawWords, word);
    // Unknown words are skipped but still use up one of the four places. Naming a channel twice
    // sets the same bit again.
    if (ch >= 0) mask |= 1u << ch;
  }
  return mask;
}

// The raw view: runs until a key is pressed or the stop flag is set.
void rawView(FILE *out, uint32_t mask) {
  char open[kRawChannels], close[kRawChannels];
  int next = 0;
  for (int ch = 0; ch < kRawChannels; ch++) {
    if (!(mask >> ch & 1)) continue;
    open[ch] = kBrackets[next][0];
    close[ch] = kBrackets[next][1];
    fprintf(out, "(Fmt: '%cXX%c') %s \r\n", open[ch], close[ch], kRawLegends[ch]);
    // Stops at the last pair so that the index stays within kBrackets. With at most four channels
    // each still gets a pair of its own.
    if (next < 3) next++;
  }
  uint16_t *fifo = sioMonitorFifo();
  // The same lock guards the reads below, so the indexes are not moved while another holder is
  // using the FIFO.
  pthread_mutex_lock(&sioMonitorLock);
  fifo[2] = fifo[1];   // read index = write index: only new traffic is shown
  pthread_mutex_unlock(&sioMonitorLock);
  int column = 0;
  int previous = -1;
  while (!kor8StopFlag) {
    for (;;) {
      // Taken for one entry at a time, so the lock is free while the byte is being printed.
      pthread_mutex_lock(&sioMonitorLock);
      const int entry = bfifo_read(fifo);
      pthread_mutex_unlock(&sioMonitorLock);
      // A negative result means the FIFO is empty; only then is the keyboard looked at.
      if (entry < 0) break;
      // The low byte is the data and the five bits above it the channel: 0x0341 is byte 41 on
      // channel 3.
      const int ch = entry >> 8 & 0x1F;
      const int byte = entry & 0xFF;
      // Five bits can name channels 24 to 31, which have no entry in the tables.
      if (ch >= kRawChannels) continue;
      // Starts a new line when the channel changes, unless the cursor is already at the start of
      // one.
      if (column > 0 && ch != previous) {
        fputs("\r\n", out);
        column = 0;
      }
      fprintf(out, "%c%2.2X%c", open[ch], byte, close[ch]);
      column += 4;
      previous = ch;
      // A byte of FF on either host channel ends the line. Otherwise it breaks after 24 bytes of
      // four columns each.
      if ((byte == 0xFF && ch <= 1) || column >= 96) {
        fputs("\r\n", out);
        column = 0;
      }
    }
    if (ttyKeyWaiting()) {
      // Takes the key out of the input so that it does not become part of the next command.
      ttyGetChar();
      break;
    }
  }
  // Clears both masks whichever way the loop ended, key or stop flag.
  sioWatchMask = 0;
  rawWatchMask = 0;
}

} // namespace

static void sioHeader(FILE *out) { fputs(kSioHeader, out); }

static bool sioCommand(FILE *out, int w) {
  // Outside the raw view there is a single presentation, so both words just reprint the header.
  if (w == SW_ALT || w == SW_MAIN) {
    sioPresentation = 0;
    fputs("\r\n\n", out);
    return true;
  }
  if (w == SW_ZERO) {
    hostCounters.goodIn = 0;
    hostCounters.badIn = 0;
    hostCounters.bytesIn = 0;
    hostCounters.recordsOut = 0;
    hostCounters.bytesOut = 0;
    return false;
  }
  if (w == SW_RAW) {
    const uint32_t mask = rawChannels();
    // With no valid channel it sounds the bell and leaves the masks as they are.
    if (mask == 0) {
      fputc('\a', out);
      return false;
    }
    // The masks are set before rawView starts, because that function only reads the FIFO and
    // clears them at its end.
    rawWatchMask = mask;
    sioWatchMask = mask;
    sioPresentation = SIO_RAW_PRESENTATION;
    fputs("\r\n\n", out);
    rawView(out, mask);
    sioPresentation = 0;
    fputs("\r\n", out);
    return true;
  }
  fputc('\a', out);
  return false;
}

void monitorSerialIO() {
  // The final true makes the loop pause between lines. The raw view runs inside the command hook,
  // so the status line stands still until it returns.
  const monitorScreen m = {kSioWords, sioHeader, sioStatusLine, nullptr, sioHelp, sioCommand, nullptr, true};
  runMonitorScreen(m);
}
