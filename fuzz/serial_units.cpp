// Fuzz entry point: the replies and records that kor8main's serial unit
// drivers and simulators take from their lines.  The first byte chooses the
// reader: 0 the Orbit ACU's reply parser (the second byte the kind of the
// command it answers), 1 the Seapath INU record decoder (whole 42-byte
// records), 2 the Andrew ACU simulator's command handler (18-byte records).
#include <cstring>

#include "fuzz_common.h"
#include "kor8main/dev_andrew.h"
#include "kor8main/dev_inu.h"
#include "kor8main/dev_orbit.h"
#include "kor8main/kor8main.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  kor8NvDefaults(&kor8Live);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t unit = data[0] % 3;
  data++;
  size--;
  if (unit == 0) {
    orbit.lastKind = static_cast<uint8_t>(data[0] % 3);
    data++;
    size--;
    // As the driver reads: at most 30 bytes, STX first and ETX last.
    if (size >= 1 && size <= 30 && data[0] == ORBIT_STX && data[size - 1] == ORBIT_ETX)
      orbitReplyParse(static_cast<int>(size) - 1, data);
  } else if (unit == 1) {
    full_time_spec t{};
    GetFullTimeSpec(&t, 1);
    for (size_t at = 0; at + INU_RECORD_BYTES <= size; at += INU_RECORD_BYTES) {
      uint8_t r[INU_RECORD_BYTES];
      memcpy(r, data + at, sizeof r);
      (void)inuCrc16(r + 1, INU_CRC - 1);
      inuSwapWords(r);
      inuRecordDecode(r, &t);
    }
  } else {
    for (size_t at = 0; at + ANDREW_RECORD_BYTES <= size; at += ANDREW_RECORD_BYTES) {
      uint8_t reply[ANDREW_RECORD_BYTES];
      andrewSimCommand(data + at, reply);
    }
  }
  return 0;
}
