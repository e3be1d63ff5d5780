// Tables of the ZEL8 descriptor family, shared between its source files.
#pragma once

#include "tal/setup_table.h"

extern const lim_struct lim_tbl_dspPhysTargSim;
extern const lim_struct lim_tbl_opprm;
extern const lim_struct lim_tbl_zel8BatchSetup;
extern const lim_struct lim_tbl_zel8Tgline;
extern const lim_struct lim_tbl_zel8Pwdef;
extern const lim_struct lim_tbl_zel8SpecFilt;
extern const lim_struct lim_tbl_zel8SectorBlank;
extern const lim_struct lim_tbl_zel8tsConfig;
extern const lim_struct lim_tbl_zel8TxChanSetup;
extern const lim_struct lim_tbl_zel8TxWaveSpecs;
extern const lim_struct lim_tbl_zel8NV;
