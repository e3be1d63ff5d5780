// BITE setup: the units and fields of bitemon.conf and the panel placement of
// bitemon_wgt.conf, with their descriptor family (lim_desc_bitemon).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/setup.h"

// One BITE unit (member units of bitemon_setup).
struct bitemon_unit_info {
  uint8_t lcontrol_unit;  // 1: the unit takes control bits
  uint8_t iunit_length;   // packet byte count, 3..128
  uint8_t iunit_id;       // hexadecimal identifier
  uint8_t lQBite;         // 1: the unit reports quantities
  char sName[20];
};

// A status bit (cs.sts).
struct bitemon_status_info {
  char low_text[10];
  char high_text[10];
  uint8_t flag_state;     // warning: 1 while 0, 2 while 1, 3 never
  uint8_t iFlags;         // bit 0: the warning is critical
  uint16_t disable_field; // field whose bit can suppress the warning
  uint8_t disable_state;  // suppressed while that bit is 0 (1) or 1 (2); 3 never
  uint8_t pad_;
};

// A control bit with its button (cs.cnt).
struct bitemon_control_info {
  char out_text[10];
  char in_text[10];
  uint8_t lbutton_in_high;
  uint8_t button_flags;
  uint16_t fcolor_fieldnum;
  uint8_t fcolor_state;
  uint8_t fcolor_color;
  uint8_t button_in_color;
  uint8_t button_out_color;
  uint8_t ltavo_flag;
  uint8_t pad_;
};

// A quantity (cs.Q_Sts): raw x fCalSlope + fCalOffset.
struct qbite_status_info {
  char sUnitsText[8];
  float fCalSlope;
  float fCalOffset;
  float fFaultThreshold;
  float fCriticalThreshold;
  uint8_t iFormatLeft;
  uint8_t iFormatRight;
  uint8_t lSigned;
  uint8_t iFaultMask;     // 1: fault threshold, 2: critical threshold, 4: alarm below
  uint16_t disable_field;
  uint8_t disable_state;
  uint8_t pad_;
};

// One BITE field (member fields of bitemon_setup).  cs is chosen by the two
// selector bytes, copies of the flags of the field's unit: __lQBite first.
struct bitemon_field_def {
  uint8_t __lcontrol_unit;
  uint8_t __lQBite;
  uint8_t ldisabled;      // 1: not evaluated
  uint8_t iunit;          // index into units
  uint8_t ibyte;          // first byte in the unit's packet
  uint8_t ibit;           // bit in that byte; for a QBITE unit, the number of 7-bit bytes
  char name_text[20];
  uint8_t pad_[2];
  union {
    bitemon_status_info sts;
    bitemon_control_info cnt;
    qbite_status_info Q_Sts;
  } cs;
};

constexpr int BITEMON_UNITS = 8;
constexpr int BITEMON_FIELDS = 256;

// Top level of bitemon.conf (key prefix "bitemon_setup"); the antenna
// segment holds a copy, so the layout is shared.  sVersion is no key.
struct bitemon_setup {
  char sVersion[8];
  uint16_t ifield_cnt;    // fields in use, 0..256
  uint8_t iunit_cnt;      // units in use, 1..8
  uint8_t lDisplayIO;
  bitemon_unit_info units[BITEMON_UNITS];
  bitemon_field_def fields[BITEMON_FIELDS];
};

// Place of one field's display element (statCont[i] belongs to fields[i]).
struct bitemonWgt_StatContDef {
  uint32_t iPanelNum;
  uint32_t iX;
  uint32_t iY;
};

// A panel link.
struct bitemonWgt_Panel {
  uint16_t lAlloced;
  uint16_t iPanelNum;
  uint32_t iX;
  uint32_t iY;
  uint32_t iNewPanelNum;
  uint32_t iNewPanelX;
  uint32_t iNewPanelY;
  uint32_t iNewPanelWidth;
  uint32_t iNewPanelHeight;
  char sNewPanelTitle[32];
  char sNewPanelGIFFile[20];
};

constexpr int BITEMON_PANELS = 50;

// Top level of bitemon_wgt.conf (key prefix "bitemonWgt_setup").
struct bitemonWgt_setup {
  char sVersion[8];
  bitemonWgt_StatContDef statCont[BITEMON_FIELDS];
  bitemonWgt_Panel panels[BITEMON_PANELS];
};

static_assert(sizeof(bitemon_unit_info) == 24);
static_assert(sizeof(bitemon_status_info) == 26);
static_assert(sizeof(bitemon_control_info) == 30);
static_assert(sizeof(qbite_status_info) == 32);
static_assert(sizeof(bitemon_field_def) == 60);
static_assert(offsetof(bitemon_field_def, cs) == 28 && sizeof(bitemon_field_def::cs) == 32);
static_assert(offsetof(bitemon_setup, units) == 12 && offsetof(bitemon_setup, fields) == 204);
static_assert(sizeof(bitemon_setup) == 15564);
static_assert(sizeof(bitemonWgt_StatContDef) == 12);
static_assert(sizeof(bitemonWgt_Panel) == 84);
static_assert(sizeof(bitemonWgt_setup) == 7280);
// Table order with natural alignment: the antenna segment's readers rely on it.
static_assert(offsetof(bitemon_setup, ifield_cnt) == 8 && offsetof(bitemon_setup, iunit_cnt) == 10 &&
              offsetof(bitemon_setup, lDisplayIO) == 11);
static_assert(offsetof(bitemon_unit_info, lQBite) == 3 && offsetof(bitemon_unit_info, sName) == 4);
static_assert(offsetof(bitemon_field_def, ibit) == 5 && offsetof(bitemon_field_def, name_text) == 6);
static_assert(offsetof(bitemon_status_info, flag_state) == 20 && offsetof(bitemon_status_info, disable_field) == 22 &&
              offsetof(bitemon_status_info, disable_state) == 24);
static_assert(offsetof(bitemon_control_info, fcolor_fieldnum) == 22 &&
              offsetof(bitemon_control_info, fcolor_state) == 24 && offsetof(bitemon_control_info, ltavo_flag) == 28);
static_assert(offsetof(qbite_status_info, fCalSlope) == 8 && offsetof(qbite_status_info, iFormatLeft) == 24 &&
              offsetof(qbite_status_info, disable_field) == 28 && offsetof(qbite_status_info, disable_state) == 30);
static_assert(offsetof(bitemonWgt_setup, statCont) == 8 && offsetof(bitemonWgt_setup, panels) == 3080);
static_assert(offsetof(bitemonWgt_Panel, iX) == 4 && offsetof(bitemonWgt_Panel, iNewPanelHeight) == 28 &&
              offsetof(bitemonWgt_Panel, sNewPanelTitle) == 32 && offsetof(bitemonWgt_Panel, sNewPanelGIFFile) == 64);

// The family descriptor and its binder (the nine structures above).
tal_status lim_desc_bitemon(const char *structName, void *object, int mode, const char *prefix, void *io);
tal_status lim_bind_bitemon(const char *structName, void *object, int mode, void *io);

// bitemon.conf and bitemon_wgt.conf below TAVO_CONFIG (host null or empty:
// the local file).  The writer refreshes the selector bytes of the first
// ifield_cnt fields from their units in the copy that it writes.
tal_status lim_read_bitemon_setup(const char *host, bitemon_setup *setup);
tal_status lim_write_bitemon_setup(const char *host, const bitemon_setup *setup);
tal_status lim_read_bitemonWgt_setup(const char *host, bitemonWgt_setup *setup);
tal_status lim_write_bitemonWgt_setup(const char *host, const bitemonWgt_setup *setup);
