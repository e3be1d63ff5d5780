// zel8ts.conf (the stream's ring size and desired writers) and the receiver
// mode of zel8.conf, both read through the setup-file engine.
#include <cstdlib>
#include <memory>
#include <new>

#include "tal/zel8_setup.h"
#include "zel8ts_private.h"

namespace {

constexpr tal_status FILE_MISSING = 0x6B0065;   // errno 2 as a status

// Defaults, written to zel8ts.conf and read back.
tal_status write_defaults(zel8tsConfig *cfg) {
  tal_status st = lim_bind_zel8("zel8tsConfig", cfg, LIM_MODE_DEFAULT, nullptr);
  if (tal_ok(st)) st = lim_write_zel8tsConfig(nullptr, cfg);
  if (tal_ok(st)) st = lim_read_zel8tsConfig(nullptr, cfg);
  return st;
}

} // namespace

tal_status zel8tsReadConfig(zel8tsConfig *cfg) {
  tal_status st = lim_read_zel8tsConfig(nullptr, cfg);
  if (tal_is(st, FILE_MISSING) || (tal_ok(st) && strtod(cfg->sVersion, nullptr) < 8.035)) st = write_defaults(cfg);
  if (!tal_ok(st)) return st;
  // A ring size outside its limits would break the ring arithmetic of every
  // attached process: keep it inside them.
  if (cfg->nIQDVecs < ZEL8TS_MIN_VECS) cfg->nIQDVecs = ZEL8TS_MIN_VECS;
  if (cfg->nIQDVecs > ZEL8TS_MAX_VECS) cfg->nIQDVecs = ZEL8TS_MAX_VECS;
  return TAL_SUCCESS;
}

int zel8tsRxModeSetting() {
  // Read afresh: the file, not the copy a running processor holds.  Without
  // the file the default (0) stays; a line that does not read keeps the rest.
  std::unique_ptr<zel8NV> nv(new (std::nothrow) zel8NV);
  if (!nv) return 0;
  lim_read_zel8NV(nullptr, nv.get());
  return nv->__iRxMode;
}
