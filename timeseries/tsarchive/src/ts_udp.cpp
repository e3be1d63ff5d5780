// Building the datagrams of the live (I,Q) stream.
#include "ts_udp.h"

#include <cstdio>
#include <cstring>

// Lays out pulse information, pulse headers and sample data as datagrams that each begin with a
// text label. Callers supply the output buffers and do the sending; nothing is kept between calls.
// For samples, iTsUdpFragmentCount comes first, since its result is the n that iTsUdpFragment
// prints into each prefix.
static_assert(TS_UDP_INF1_BYTES == TS_UDP_LABEL_BYTES + TS_UDP_INF1_DATA);
static_assert(TS_UDP_INF2_BYTES - TS_UDP_LABEL_BYTES == 2389 - TS_UDP_INF1_DATA);
static_assert(TS_UDP_HEAD_BYTES == TS_UDP_LABEL_BYTES + sizeof(zel8PulseHdr) + 1);
static_assert(TS_UDP_DATA_PREFIX + TS_UDP_FRAGMENT_DATA == TS_UDP_MAX_BYTES);

namespace {
void label(uint8_t *out, const char *text) {
  memset(out, 0, TS_UDP_LABEL_BYTES);
  memcpy(out, text, strlen(text));
}
} // namespace

void tsUdpPulseInfoPackets(const zel8PulseInfo *info, uint8_t inf1[TS_UDP_INF1_BYTES],
                           uint8_t inf2[TS_UDP_INF2_BYTES]) {
  const uint8_t *rec = reinterpret_cast<const uint8_t *>(info);
  label(inf1, "PULSE INF1");
  memcpy(inf1 + TS_UDP_LABEL_BYTES, rec, TS_UDP_INF1_DATA);
  label(inf2, "PULSE INF2");
  memcpy(inf2 + TS_UDP_LABEL_BYTES, rec + TS_UDP_INF1_DATA, TS_UDP_INF2_BYTES - TS_UDP_LABEL_BYTES);
}

void tsUdpPulseHdrPacket(const zel8PulseHdr *hdr, uint8_t out[TS_UDP_HEAD_BYTES]) {
  label(out, "PULSE HEAD");
  memcpy(out + TS_UDP_LABEL_BYTES, hdr, sizeof *hdr);
  out[TS_UDP_HEAD_BYTES - 1] = 0;
}

// Rounds up, so one byte past a full fragment adds another; 0 bytes give 0 fragments.
int iTsUdpFragmentCount(size_t bytes) {
  return static_cast<int>((bytes + TS_UDP_FRAGMENT_DATA - 1) / TS_UDP_FRAGMENT_DATA);
}

size_t iTsUdpFragment(uint8_t out[TS_UDP_MAX_BYTES], const uint8_t *data, size_t bytes, int k, int n) {
  char prefix[16];
  // Two digits each keep the prefix length fixed: k = 7 of n = 12 gives DATA07/12.
  snprintf(prefix, sizeof prefix, "DATA%02d/%02d", k % 100, n % 100);
  memcpy(out, prefix, TS_UDP_DATA_PREFIX);
  size_t from = static_cast<size_t>(k - 1) * TS_UDP_FRAGMENT_DATA;
  // Testing first keeps the unsigned subtraction from wrapping.
  size_t len = from < bytes ? bytes - from : 0;
  if (len > TS_UDP_FRAGMENT_DATA) len = TS_UDP_FRAGMENT_DATA;
  memcpy(out + TS_UDP_DATA_PREFIX, data + from, len);
  return TS_UDP_DATA_PREFIX + len;
}
