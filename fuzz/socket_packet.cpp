// Fuzz entry point: the length-prefixed packets of a stream socket.  The
// input is what a peer sends before it closes the connection; every packet
// is read (and judged as an acknowledgement) until the reader gives up.
// Byte 0 sets the reader's size cap and the trace switch.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "fuzz_common.h"
#include "tal/sockpkt.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The whole input must fit in the socket's buffer before anyone reads.
  if (size < 1 || size > 64 * 1024) return 0;
  const bool trace = data[0] & 0x80;
  const int caps[4] = {16, 4096, 65536, TAL_SOCKET_PACKET_CAP};
  const int cap = caps[data[0] & 3];
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  int buf = 256 * 1024;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  size_t done = 1;
  while (done < size) {
    ssize_t n = write(sv[0], data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(sv[0]);   // the peer is gone: the reader sees the end of the stream
  for (int packets = 0; packets < 10000; packets++) {
    int got = 0;
    uint32_t peer = 0;
    bool timedOut = false;
    char *payload = ReadSocketPacket(sv[1], &got, trace, &peer, 1000, &timedOut, cap);
    if (!payload) break;
    if (got <= 0 || got > cap) abort();   // the reader promised a size within its cap
    ParseSocketAck(payload, got);
    free(payload);
  }
  close(sv[1]);
  return 0;
}
