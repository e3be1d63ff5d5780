// The two header records of an information-system product (the product
// header and the product configuration inside it) and the functions that
// fill and read them: initialisation, filling from the ingested volume's
// header, the colour scale of the data type, the two forms of a data-type
// set, the levels of multi-level products and the time-zone conversion.
// Records are little-endian on disk (this host's order); fields whose
// meaning the library does not give are named after their offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dtmask.h"
#include "tal/timerec.h"

struct color_setup;

struct block_header {
  uint16_t iId;
  uint16_t iVersion;
  uint32_t iBytes;
  uint16_t iReserved;
  uint16_t iFlags;
};
static_assert(sizeof(block_header) == 12);

struct prod_config_block {
  block_header hdr;              // 26, 6, 320, 0, 1
  uint16_t iProductType;         // 12
  uint16_t iWord14;              // 14
  uint32_t iWord16;              // 16
  ymds_time tInit;               // 20: when the block was initialised, UTC
  ymds_time tProduct;            // 32: the product's time (the zone conversion reads it)
  ymds_time tProduct2;           // 44: second copy
  uint8_t pad56[6];
  char sName[12];                // 62: blank-padded
  char sTaskName[12];            // 74: blank-padded
  uint16_t iFlags;               // 86
  uint8_t pad88[4];
  int32_t iRhiDivisor;           // 92: RHI, divisor of iRhiValue
  int32_t iLevelStep;            // 96: spacing of the levels
  int32_t iLevelBins1;           // 100: first dimension of one level, bins
  int32_t iLevelBins2;           // 104: second dimension
  int32_t iLevelCount;           // 108
  uint8_t pad112[4];
  int32_t iRhiValue;             // 116
  uint8_t pad120[10];
  uint16_t iDataType;            // 130
  uint8_t pad132[32];
  uint32_t iRawSet0;             // 164: RAW, data-type set word 0
  int32_t iFirstLevel;           // 168: CAPPI first level; RAW, from the ingest header
  uint8_t pad172[8];
  int16_t iSriLevel;             // 180: SRI level
  uint8_t pad182[2];
  uint32_t iRawSet1[5];          // 184: RAW, data-type set words 1..5
  int32_t iRawWord204;           // 204: RAW, from the ingest header
  uint8_t pad208[8];
  int32_t iNdopFirstLevel;       // 216
  uint8_t pad220[52];
  uint32_t iScaleFlags;          // 272: 0x100, 0x400 and 0x800 from the scale
  uint32_t iScaleWord276;        // 276
  uint32_t iScaleWord280;        // 280
  uint16_t iScaleLevels;         // 284
  uint16_t iScaleSet;            // 286
  int16_t iScaleSeams[16];       // 288
};
static_assert(sizeof(prod_config_block) == 320);
static_assert(offsetof(prod_config_block, sName) == 62 && offsetof(prod_config_block, iFlags) == 86);
static_assert(offsetof(prod_config_block, iRhiDivisor) == 92 && offsetof(prod_config_block, iRhiValue) == 116);
static_assert(offsetof(prod_config_block, iDataType) == 130 && offsetof(prod_config_block, iRawSet0) == 164);
static_assert(offsetof(prod_config_block, iSriLevel) == 180 && offsetof(prod_config_block, iRawSet1) == 184);
static_assert(offsetof(prod_config_block, iNdopFirstLevel) == 216 && offsetof(prod_config_block, iScaleFlags) == 272);
static_assert(offsetof(prod_config_block, iScaleSeams) == 288);

struct prod_header {
  block_header hdr;              // 27, 8, 640, 0, 1
  prod_config_block config;      // 12
  char sText332[16];             // 332
  char sVersion[8];              // 348: "8.09"
  char sVersion2[8];             // 356
  ymds_time tIngest;             // 364
  uint8_t pad376[28];
  int16_t iLocalWest;            // 404: minutes west of UTC of the local zone
  char sText406[16];             // 406
  char sText422[16];             // 422
  int16_t iRecordWest;           // 438: minutes west of the zone the times are recorded in
  uint8_t pad440[8];
  uint16_t iWord448;
  uint16_t iWord450;
  uint32_t iWord452;
  uint32_t iWord456;
  uint16_t iWord460;
  uint16_t iWord462;
  uint16_t iWord464;
  char sText466[12];             // 466
  uint16_t iWord478;
  uint32_t iWord480;
  uint32_t iWord484;
  uint32_t iWord488;
  uint32_t iWord492;
  int32_t iWord496;
  uint8_t pad500[2];
  uint16_t iWord502;
  uint16_t iWord504;
  uint8_t pad506[54];
  uint32_t iWord560;
  uint8_t pad564[4];
  uint16_t iWord568;
  uint16_t iWord570;
  uint8_t pad572[8];
  uint16_t iWord580;
  uint8_t pad582[32];
  uint16_t iWord614;
  int16_t iWord616;              // 616: 450 + 448 - the caller's correction
  uint8_t pad618[6];
  char sLocalTZName[8];          // 624
  uint8_t pad632[8];
};
static_assert(sizeof(prod_header) == 640);
static_assert(offsetof(prod_header, sText332) == 332 && offsetof(prod_header, tIngest) == 364);
static_assert(offsetof(prod_header, iLocalWest) == 404 && offsetof(prod_header, iRecordWest) == 438);
static_assert(offsetof(prod_header, iWord448) == 448 && offsetof(prod_header, sText466) == 466);
static_assert(offsetof(prod_header, iWord478) == 478 && offsetof(prod_header, iWord496) == 496);
static_assert(offsetof(prod_header, iWord502) == 502 && offsetof(prod_header, iWord560) == 560);
static_assert(offsetof(prod_header, iWord568) == 568 && offsetof(prod_header, iWord580) == 580);
static_assert(offsetof(prod_header, iWord614) == 614 && offsetof(prod_header, sLocalTZName) == 624);

// The ingested volume's header as far as the library reads it (by offset).
constexpr size_t INGEST_HEADER_BYTES = 2080;
struct ingest_volume_header {
  uint8_t bytes[INGEST_HEADER_BYTES];
};

// The request of a level selection: the wanted value at offset 12.
struct prod_level_request {
  uint8_t pad0[12];
  int32_t iWanted;
};
static_assert(offsetof(prod_level_request, iWanted) == 12);

// Time-zone conversion flags.
constexpr int32_t PROD_TZ_CONVERT = 0x100;
constexpr int32_t PROD_TZ_TO_UTC = 0x80;

void ProdConfigInit(prod_config_block *config, const ymds_time *time, const char *name);
void ProdHeaderInit(prod_header *header, const full_time_spec *time, const char *text1, const char *text2,
                    const char *name);
void ProdHeaderFromIngest(prod_header *header, const ingest_volume_header *ingest, const char *text,
                          int16_t correction);
// The first scale of the data type's group; a group beyond the colour
// setup's 15 leaves the colour scale fields as they are and answers 0, else 1.
int ProdColorScaleFromSetup(prod_header *header, const color_setup *colors);
// dsp_data_mask <-> the split form of a RAW configuration (words 0 and 5..9
// of destination/source; 40 bytes from configuration offset 164).
void DataMaskSpread(void *destination, const dsp_data_mask *mask);
void DataMaskCompact(dsp_data_mask *destination, const void *source);
int iProdLevelCount(const prod_config_block *config);
int32_t iProdLevelSelect(const prod_config_block *config, const prod_level_request *request, int32_t *offset);
// zoneName: 8 bytes; shift: minutes applied (may be null).
void ProdTimeZoneConvert(ymds_time *time, char *zoneName, int16_t *shift, int32_t flags, const prod_header *header);
void YmdsTimeZoneConvert(ymds_time *time, int16_t *shift, int32_t flags, const ymds_time *source, int16_t minutesWest);
