// The site descriptor family lim_desc_tavo: the structures that it answers,
// in the order in which it compares their names, and its binder.
#include <cstring>

#include "desc_tavo.h"
#include "tal/tavo_desc.h"

namespace {

constexpr const lim_struct *tavo_s[] = {
    &lim_tbl_ant_manual_setup,
    &lim_tbl_kor_bit_def,
    &lim_tbl_kor_status_def,
    &lim_tbl_dsp_manual_setup,
    &lim_tbl_dsp_losses_setup,
    &lim_tbl_customTrig,
    &lim_tbl_dsp_agc_cal,
    &lim_tbl_dsp_gain_cal,
    &lim_tbl_dsp_refl_cal,
    &lim_tbl_dsp_cal,
    &lim_tbl_dsp_cal_polar,
    &lim_tbl_dsp_cal_pw,
    &lim_tbl_full_time_spec,
    &lim_tbl_ymds_time,
    &lim_tbl_rtdisp_setup,
};
constexpr lim_family tavo_family{tavo_s, sizeof tavo_s / sizeof tavo_s[0]};

} // namespace

tal_status lim_desc_tavo(const char *structName, void *object, int mode, const char *prefix, void *io) {
  tal_status st = lim_desc_table(&tavo_family, structName, object, mode, prefix, io);
  if (mode == LIM_MODE_MAX && strcmp(structName, "full_time_spec") == 0) lim_full_time_spec_max_image(object);
  return st;
}

tal_status lim_bind_tavo(const char *structName, void *object, int mode, void *io) {
  return lim_runDescriptor(structName, object, mode, io, lim_desc_tavo);
}
