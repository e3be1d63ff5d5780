// The client side of the export protocol: connecting to the export server,
// the greeting and INFO exchange, requests with their replies, and the setup
// texts that travel in them.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp_private.h"
#include "tal/env.h"
#include "tal/setup_file.h"
#include "tal/shmem.h"
#include "tal/sockpkt.h"
#include "tal/tavo_desc.h"

// Descriptor on which the signal handler answers, or -1 for none. There is one per process, so a
// later DspOpenSocket takes the heartbeat over from an earlier connection. It is volatile because
// the handler reads it between arbitrary instructions of the main program.
static volatile int g_oobSocket = -1;

// SIGURG: the server's heartbeat byte; answer it with "Y".
static void DspOobHandler(int) {
  // The handler can interrupt code that is about to test errno, and recv and send may change it,
  // so it is put back on the way out.
  int saved = errno;
  int fd = g_oobSocket;
  if (fd >= 0) {
    char c;
    if (recv(fd, &c, 1, MSG_OOB) < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      tal_report_status_short(tal_errno_status_args(errno, 1, "recv(OOB)"));
    // The answer goes out even when recv found no urgent byte waiting. MSG_NOSIGNAL keeps a peer
    // that has already closed from raising SIGPIPE here.
    send(fd, "Y", 1, MSG_OOB | MSG_NOSIGNAL);
  }
  errno = saved;
}

// Clears the descriptor only if it is the current one, so closing an older connection does not
// silence a newer one.
void DspForgetOobSocket(int fd) {
  if (g_oobSocket == fd) g_oobSocket = -1;
}

// Returns the number of payload bytes put in buf, or -1 when there was no usable reply. A failed
// decompression returns 0 with an error in status, so callers must look at both. For "Ack|abc" the
// size is 7, the bar is at offset 3 and the result is 3.
int ReadExportAck(int socket, void *buf, int capacity, tal_status *status) {
  int size = 0;
  char *p = ReadSocketPacket(socket, &size, false, nullptr, DSP_REPLY_TIMEOUT_MS, nullptr);
  // The three-letter tag is compared below, so a packet needs at least 3 bytes.
  if (!p || size <= 2) {
    free(p);
    *status = DSP_NO_REPLY;
    return -1;
  }
  // The search is bounded by the packet size, since a binary payload need not contain a
  // terminator. Only the first bar separates, and later ones belong to the payload.
  const char *bar = static_cast<const char *>(memchr(p, '|', static_cast<size_t>(size)));
  int result;
  if (memcmp(p, "Ack", 3) == 0) {
    *status = TAL_SUCCESS;
    result = 0;
    if (bar) {
      int n = static_cast<int>(p + size - (bar + 1));
      // A plain payload longer than the buffer is cut to capacity without an error.
      if (n > capacity) n = capacity;
      if (n > 0) memcpy(buf, bar + 1, static_cast<size_t>(n));
      result = n;
    }
  } else if (memcmp(p, "AkC", 3) == 0) {
    *status = TAL_SUCCESS;
    result = 0;
    if (bar) {
      // On entry room is the space in buf, on return the unpacked length. Unlike the plain form,
      // data that does not fit makes uncompress fail instead of being cut.
      uLongf room = static_cast<uLongf>(capacity);
      int z = uncompress(static_cast<Bytef *>(buf), &room, reinterpret_cast<const Bytef *>(bar + 1),
                         static_cast<uLong>(p + size - (bar + 1)));
      if (z != Z_OK) *status = tal_status_args(DSP_PEER_REFUSED, 2, "uncompress() returned %d", z);
      else result = static_cast<int>(room);
    }
  } else {
    *status = bar ? ParseSocketAck(p, size) : DSP_NO_REPLY;
    result = -1;
  }
  free(p);
  return result;
}

// One request at a time: the reply must be read before the next request goes out, or it would be
// taken for the answer to that one. After a failed write no reply is awaited.
tal_status DspRemoteAck(DspHandle *h, const void *payload, int size) {
  tal_status s = WriteSocketData1(h->iFd, payload, size, false);
  if (!tal_ok(s)) return s;
  return ReadSocketAck(h->iFd, false, DSP_REPLY_TIMEOUT_MS);
}

tal_status DspRemoteText(DspHandle *h, const char *request) {
  return DspRemoteAck(h, request, static_cast<int>(strlen(request)));
}

// When the write fails, buf is left untouched and status carries the write error.
int DspRemoteData(DspHandle *h, const char *request, void *buf, int capacity, tal_status *status) {
  tal_status s = WriteSocketData1(h->iFd, request, static_cast<int>(strlen(request)), false);
  if (!tal_ok(s)) {
    *status = s;
    return -1;
  }
  return ReadExportAck(h->iFd, buf, capacity, status);
}

// Sends a text request and takes the setup text of the reply into a structure.
static tal_status remoteSetup(int fd, const char *request, const char *structName, void *object) {
  tal_status s = WriteSocketData1(fd, request, static_cast<int>(strlen(request)), false);
  if (!tal_ok(s)) return s;
  int size = 0;
  char *p = ReadSocketPacket(fd, &size, false, nullptr, DSP_REPLY_TIMEOUT_MS, nullptr);
  s = ParseSocketAck(p, size);
  // The four bytes skipped are the tag and its bar, "Ack|". A reply of four bytes or fewer is read
  // as an empty text.
  if (tal_ok(s)) s = DspSetupFromText(size > 4 ? p + 4 : p, size > 4 ? size - 4 : 0, structName, object);
  free(p);
  return s;
}

static tal_status connectServer(const dsp_manual_setup &su, int *out) {
  // One byte longer than the field and zero-filled, so a name that fills sdevice completely is
  // still terminated.
  char host[sizeof su.sdevice + 1] = {};
  memcpy(host, su.sdevice, sizeof su.sdevice);
  addrinfo hints{}, *res = nullptr;
  // Restricted to IPv4 because the result is copied as a sockaddr_in below; only the first address
  // found is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return tal_status_args(0x6B003A, 1, host);
  sockaddr_in addr = *reinterpret_cast<sockaddr_in *>(res->ai_addr);
  freeaddrinfo(res);
  addr.sin_port = htons(static_cast<uint16_t>(su.iPortNumber ? su.iPortNumber : DSP_DEFAULT_PORT));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return tal_errno_status_args(errno, 1, "DspOpenSocket()");
  int one = 1;
  // Requests are small packets that each wait for a reply, so they must not be held back to be
  // merged. A failure costs only speed and is reported without giving up the connection.
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    tal_report_status_short(tal_errno_status_args(errno, 1, "setsockopt()"));
  int r;
  do r = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    // close may overwrite errno, which still has to select the status.
    int e = errno;
    close(fd);
    if (e == ENOENT || e == ECONNREFUSED) return tal_status_args(0x6B003C, 1, host);
    if (e == ENETDOWN || e == ENETUNREACH || e == ETIMEDOUT) return tal_status_args(0x6B003B, 1, host);
    tal_status s = tal_errno_status_args(e, 1, "DspOpenSocket()");
    tal_report_status_short(s);
    return s;
  }
  *out = fd;
  return TAL_SUCCESS;
}

// Greeting: "Ack|CanCompress=1,Model=...,Version=8.09".
static tal_status takeGreeting(int fd, bool *canCompress) {
  // One byte more than the 159 offered to ReadExportAck, leaving room for the terminator.
  char text[160];
  tal_status s = TAL_SUCCESS;
  int n = ReadExportAck(fd, text, 159, &s);
  if (n < 0 || !tal_ok(s)) return n < 0 ? s : s;
  text[n] = '\0';
  // A greeting without a Version item, or with one that does not start with a number, counts as
  // 8.05 and is accepted.
  double version = 8.05;
  char versionText[64] = "";
  *canCompress = false;
  char *save = nullptr;
  // strtok_r and the zero written over "=" cut the text in place. Items without "=" and unknown
  // names such as Model are passed over.
  for (char *item = strtok_r(text, ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
    char *eq = strchr(item, '=');
    if (!eq) continue;
    *eq = '\0';
    const char *value = eq + 1;
    if (strcmp(item, "CanCompress") == 0) *canCompress = atoi(value) != 0;
    else if (strcmp(item, "Version") == 0) {
      snprintf(versionText, sizeof versionText, "%s", value);
      char *end = nullptr;
      double v = strtod(value, &end);
      version = end == value ? 8.05 : v;
    }
  }
  // The small margin keeps rounding from rejecting 8.05 itself, while 8.04 is refused.
  if (version < 8.05 - 1e-9) {
    tal_status old = tal_status_args(DSP_SERVER_OLD, 2, "Wanted at least 8.05 Found:%s", versionText);
    tal_report_status_short(old);
    return old;
  }
  return TAL_SUCCESS;
}

// The exchange has a fixed order: greeting, INFO, SETU, RCAL. The handle gets the descriptor only
// when all four succeeded; on failure the socket is closed here and h stays unchanged.
tal_status DspOpenSocket(DspHandle *h, dsp_refl_cal *cal) {
  DspLibState &st = dspState();
  memset(cal, 0, sizeof *cal);
  int fd = -1;
  tal_status s = connectServer(st.setup, &fd);
  if (!tal_ok(s)) return s;
  bool canCompress = false;
  s = takeGreeting(fd, &canCompress);
  if (tal_ok(s)) {
    char info[128];
    // WillCompress repeats what the greeting offered, so compression is accepted whenever the
    // server can do it.
    snprintf(info, sizeof info, "INFO|ByteOrder=LittleEndian,WillCompress=%d,Version=%s", canCompress ? 1 : 0,
             DSP_PROTOCOL_VERSION);
    s = WriteSocketData1(fd, info, static_cast<int>(strlen(info)), false);
    if (tal_ok(s)) s = ReadSocketAck(fd, false, DSP_REPLY_TIMEOUT_MS);
  }
  if (tal_ok(s)) {
    // The server's setup is read into a separate zeroed block, so a failed SETU leaves the shared
    // setup as it was.
    dsp_manual_setup *remote = static_cast<dsp_manual_setup *>(calloc(1, sizeof(dsp_manual_setup)));
    if (!remote) s = tal_errno_status_args(ENOMEM, 1, "DspOpenSocket()");
    else s = remoteSetup(fd, "SETU|", "dsp_manual_setup", remote);
    if (tal_ok(s)) {
      // The local setup keeps how it reaches the server.
      remote->ldsp_available = st.setup.ldsp_available;
      remote->interface = st.setup.interface;
      memcpy(remote->sdevice, st.setup.sdevice, sizeof remote->sdevice);
      remote->iPortNumber = st.setup.iPortNumber;
      st.setup = *remote;
    }
    free(remote);
  }
  if (tal_ok(s)) s = remoteSetup(fd, "RCAL|", "dsp_refl_cal", cal);
  if (!tal_ok(s)) {
    if (close(fd) != 0) tal_report_status_short(tal_errno_status_args(errno, 1, "DspOpenSocket()"));
    return s;
  }
  st.willCompress = canCompress;
  h->iFd = fd;
  // Set before the handler is installed, so the first signal already finds the socket.
  g_oobSocket = fd;
  struct sigaction sa {};
  sa.sa_handler = DspOobHandler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGURG, &sa, nullptr);
  // SIGURG reaches only the owner of the socket, so without this call no heartbeat would be
  // answered.
  if (fcntl(fd, F_SETOWN, getpid()) != 0)
    tal_report_status_short(tal_errno_status_args(errno, 1, "fcntl(F_SETOWN)"));
  return TAL_SUCCESS;
}

// ---- setup texts built in memory ----

tal_status DspSetupText(const char *prefix, const char *structName, void *object, char **text, int *size) {
  // On success the caller owns the text and must free it; on failure text and size are not
  // written. The size does not count the terminator.
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  if (!f) return tal_errno_status_args(errno, 1, "open_memstream()");
  fputs(prefix, f);
  tal_status s = lim_bind_tavo(structName, object, LIM_MODE_WRITE, f);
  // The buffer pointer and length are final only after fclose, so neither may be used before it.
  if (fclose(f) != 0 && tal_ok(s)) s = tal_errno_status_args(errno, 1, "open_memstream()");
  if (!tal_ok(s)) {
    free(buf);
    return s;
  }
  *text = buf;
  *size = static_cast<int>(len);
  return TAL_SUCCESS;
}

tal_status DspSetupFromText(const char *text, int size, const char *structName, void *object) {
  // A negative size is treated as an empty text.
  lim_memStream m{text, size < 0 ? 0 : size};
  return lim_readStream(&m, structName, object, lim_bind_tavo);
}

// Only sends; the caller has to read the acknowledgement, as DspSetZcal does. An unset TAVO_TEMP
// fails the call although the text is built in memory.
tal_status DspSendSetupText(DspHandle *, const char *prefix, const dsp_refl_cal *cal, const char *, int socket) {
  if (!tal_env("TAVO_TEMP")) return tal_status_args(TAL_ENV_MISSING, 1, "TAVO_TEMP");
  // DspSetupText takes a non-const object, so it is given a copy.
  dsp_refl_cal copy = *cal;
  char *text = nullptr;
  int size = 0;
  tal_status s = DspSetupText(prefix, "dsp_refl_cal", &copy, &text, &size);
  if (!tal_ok(s)) return s;
  s = WriteSocketData1(socket, text, size, false);
  free(text);
  return s;
}

tal_status DspSetZcal(DspHandle *h, const dsp_refl_cal *cal) {
  if (!lDspIoClaimed(h)) return tal_status_args(DSP_NOT_CLAIMED, 1, "DspSetZcal()");
  DspLibState &st = dspState();
  // The shared copy changes before the calibration is written or sent, so it holds the new values
  // even if that step fails.
  st.cal = *cal;
  if (h->model.iInterfaceType == DSP_KIND_SCSI || h->model.iInterfaceType == DSP_KIND_FIFO)
    return dsp_write_refl_cal(&st.cal);
  if (h->model.iInterfaceType == DSP_KIND_REMOTE) {
    tal_status s = DspSendSetupText(h, "WCAL|", &st.cal, "dsp_lib", h->iFd);
    if (!tal_ok(s)) return s;
    return ReadSocketAck(h->iFd, false, DSP_REPLY_TIMEOUT_MS);
  }
  return DSP_BAD_KIND;
}

// Local kinds use this machine's clock. For the remote kind the server's clock is asked, with utc
// passed along, for example "TIME|1|".
tal_status DspGetTime(DspHandle *h, full_time_spec *out, int utc) {
  if (h->model.iInterfaceType != DSP_KIND_REMOTE) {
    GetFullTimeSpec(out, utc);
    return TAL_SUCCESS;
  }
  char req[32];
  snprintf(req, sizeof req, "TIME|%d|", utc);
  memset(out, 0, sizeof *out);
  return remoteSetup(h->iFd, req, "full_time_spec", out);
}
