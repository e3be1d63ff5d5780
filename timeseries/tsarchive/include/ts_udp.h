// Datagrams of the live (I,Q) stream between the sender and the receiver:
// the pulse information in two halves, the pulse header, and the packed
// samples in numbered fragments.  Byte images of the stream's records.
#pragma once
#include <cstddef>
#include <cstdint>
#include "zel8_pulse.h"

constexpr int TS_UDP_DEFAULT_PORT = 30780;
constexpr int TS_UDP_MIN_PORT = 5001;
constexpr int TS_UDP_MAX_PORT = 65535;
constexpr size_t TS_UDP_MAX_BYTES = 1472;
constexpr size_t TS_UDP_LABEL_BYTES = 11;             // label text and its NUL
constexpr size_t TS_UDP_INF1_BYTES = 1472;            // record bytes 0..1460
constexpr size_t TS_UDP_INF1_DATA = 1461;
constexpr size_t TS_UDP_INF2_BYTES = 939;             // record bytes 1461..2388 (928 bytes)
constexpr size_t TS_UDP_INF2_TAKEN = 917;             // of which the receiver keeps 1461..2377
constexpr size_t TS_UDP_HEAD_BYTES = 184;             // label, 172-byte header, one spare byte
constexpr size_t TS_UDP_DATA_PREFIX = 9;              // "DATAkk/nn"
constexpr size_t TS_UDP_FRAGMENT_DATA = 1463;
constexpr int TS_UDP_MAX_FRAGMENTS = 99;
// The packing buffer holds the largest pulse: 3,073 bins of two channels.
constexpr size_t TS_UDP_PACK_BYTES = 8 * static_cast<size_t>(ZEL8_MAX_PULSE_VECS);

// Fills the two pulse-information packets; lengths are fixed (above).
void tsUdpPulseInfoPackets(const zel8PulseInfo *info, uint8_t inf1[TS_UDP_INF1_BYTES],
                           uint8_t inf2[TS_UDP_INF2_BYTES]);
// Fills the header packet.
void tsUdpPulseHdrPacket(const zel8PulseHdr *hdr, uint8_t out[TS_UDP_HEAD_BYTES]);
// Fragments needed for bytes of data (1,463 each, the last the rest); 0 for no data.
int iTsUdpFragmentCount(size_t bytes);
// Builds fragment k (1-based) of n of the data; returns the packet length.
size_t iTsUdpFragment(uint8_t out[TS_UDP_MAX_BYTES], const uint8_t *data, size_t bytes, int k, int n);
