// Test support of the stream tools: trees with the stream's key names and
// zel8ts.conf, a second tree for the receiving side, a writer of known
// pulses, UDP sockets on loopback with ports chosen at run time.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes.h"
#include "tal/timerec.h"
#include "tal/zel8_setup.h"
#include "tal/zel8ts_conf.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace casttest {

inline std::vector<std::string> stream_keys() {
  std::vector<std::string> k = {"zel8ts_mutex"};
  for (int u = 0; u < ZEL8TS_UNITS; ++u) {
    k.push_back("zel8ts_ctrl-" + std::to_string(u));
    k.push_back("zel8ts_data-" + std::to_string(u));
  }
  return k;
}

// Points this process's environment at a tree (the programs started next inherit it).
inline void use_env(const taltest::Tree &t) {
  setenv("TAVO_KEYS", t.keys.c_str(), 1);
  setenv("TAVO_CONFIG", t.config.c_str(), 1);
  setenv("TAVO_LOG", t.log.c_str(), 1);
  setenv("VEZSIM_DIR", t.sim.c_str(), 1);
}

// zel8ts.conf of the tree in the environment: unit 0's selected writer and a small ring.
inline void write_config(int selectedWriter) {
  zel8tsConfig cfg{};
  ASSERT_EQ(lim_bind_zel8("zel8tsConfig", &cfg, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  cfg.iDesWrMainUnit = selectedWriter;
  cfg.nIQDVecs = ZEL8TS_MIN_VECS;
  ASSERT_EQ(lim_write_zel8tsConfig(nullptr, &cfg), TAL_SUCCESS);
}

// A UDP socket bound to 127.0.0.1 on a port the system chose.
inline int bound_udp(int *port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

// A port free at this moment (bound and released).
inline int free_port() {
  int port = 0;
  int s = bound_udp(&port);
  close(s);
  return port;
}

// One datagram within ms, or an empty vector.
inline std::vector<uint8_t> recv_packet(int s, int ms) {
  pollfd p = {s, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return {};
  std::vector<uint8_t> b(2000);
  ssize_t n = recv(s, b.data(), b.size(), 0);
  b.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return b;
}

inline zel8PulseInfo known_info(uint8_t tag) {
  zel8PulseInfo p{};
  p.iMajorMode = tag;
  p.iPolarization = 3;
  p.taskID.iSweep = 5;
  strcpy(p.taskID.sTaskName, "PPI_TEST");
  strcpy(p.sSiteName, "Loopback");
  p.fSyClkMHz = 36.f;
  p.fSaturationDBM = 4.f;
  p.fRangeMaskRes = 125.f;
  p.iRangeMask[0] = 0xFFFF;
  p.iRangeMask[6] = 0x00FF;
  p.fNoiseDBm[1] = -109.f;
  strcpy(p.sVersionString, "8.09.3");
  return p;
}

// Sample j of channel ch of the pulse tagged tag: values within the range of the 16-bit packing.
inline zel8tsIQ known_sample(uint32_t tag, int ch, int j) {
  return {static_cast<float>(static_cast<int>(tag % 16) + ch * 16 + j % 7) / 64.f,
          static_cast<float>(-(j % 300)) / 512.f};
}

// The sample as it comes out of the 16-bit codes.
inline zel8tsIQ packed_sample(uint32_t tag, int ch, int j) {
  zel8tsIQ v = known_sample(tag, ch, j), out{};
  uint16_t codes[2];
  packFloat16(codes, &v.fI, 2, 1);
  unpackFloat16Table(&out.fI, codes, 2, 1);
  return out;
}

// Header of the pulse tagged tag (fields the receiver must reproduce).
inline zel8PulseHdr known_hdr(uint32_t tag) {
  zel8PulseHdr h{};
  h.iSysTime = tag;
  h.iTimeUTC = 1700000000u + tag;
  h.iMSecUTC = static_cast<uint16_t>(tag % 1000);
  h.iNextPRT = 36000 + tag;
  h.iAz = static_cast<uint16_t>(tag * 91);
  h.iEl = static_cast<uint16_t>(tag * 3);
  h.iTxPhase = static_cast<uint16_t>(tag * 11);
  h.iTgWave = static_cast<uint16_t>(tag);
  h.uiqOnce[1] = tag ^ 0xA5A5A5A5u;
  h.RX[1].fBurstMag = 0.5f;
  return h;
}

// Stores the pulse tagged tag with channels and bins; true when stored.
inline bool put_known(zel8tsStream *s, uint32_t tag, int channels, int bins) {
  zel8PulseHdr h = known_hdr(tag);
  if (!tal_ok(iTsAllocPulseIQ(s, &h, channels, bins))) return false;
  h.iNumVecs = static_cast<int16_t>(bins);
  std::vector<zel8tsIQ> x(static_cast<size_t>(bins));
  for (int ch = 0; ch < channels; ++ch) {
    for (int j = 0; j < bins; ++j) x[static_cast<size_t>(j)] = known_sample(tag, ch, j);
    if (!tal_ok(iTsPutPulseIQ(s, &h, ch, x.data(), bins))) return false;
  }
  return iTsPutPulseHdr(s, &h) != nullptr;
}

} // namespace casttest
