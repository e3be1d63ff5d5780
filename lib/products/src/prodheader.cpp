// Product header records: initialisation, filling from the ingested
// volume's header, colour scale, data-type sets, levels and time zones.
#include <cmath>
#include <cstring>

#include "datatypes.h"
#include "tal/colour_setup.h"
#include "tal/prodheader.h"
#include "tal/prodtype.h"
#include "tal/str.h"

namespace {

// Fills product header records, either with starting values or from the raw bytes of an ingest
// volume header, and answers questions about the levels and times they hold. ProdHeaderInit clears
// the record and sets up its configuration block; ProdHeaderFromIngest then overwrites many of
// those fields but relies on the product type, task name and flags already in the block. The level
// functions read that block without changing it. Both time conversions go through one shift
// routine, which takes its state from flag bits inside the time itself.
constexpr uint16_t kRaw = 15, kRhi = 2, kCappi = 3, kNdop = 26, kSri = 32;

// Little-endian reads of the ingest header.
uint16_t in16(const ingest_volume_header *h, size_t at) {
  // Joining single bytes makes the result independent of the host's byte order and of alignment:
  // the bytes 34 12 (hex) give 0x1234.
  return static_cast<uint16_t>(h->bytes[at] | h->bytes[at + 1] << 8);
}
uint32_t in32(const ingest_volume_header *h, size_t at) {
  return static_cast<uint32_t>(in16(h, at)) | static_cast<uint32_t>(in16(h, at + 2)) << 16;
}
// Copies bytes as they stand, without the byte ordering of in16 and in32, so a structure read this
// way must match the layout in the record.
void inBytes(void *dst, const ingest_volume_header *h, size_t at, size_t n) { memcpy(dst, h->bytes + at, n); }

// A fixed text field of n bytes from a caller's text (at most n bytes, zero filled).
void copyField(char *dst, const char *src, size_t n) {
  memset(dst, 0, n);
  if (src) memcpy(dst, src, strnlen(src, n));
}

void stampVersion(char *field) {
  memset(field, 0, 8);
  memcpy(field, "8.09", 4);   // copied with a limit of 7 bytes
}

// The shift rules of both conversions; local: the minutes west of the local
// zone, record: of the zone the time is recorded in.
int16_t convert(ymds_time *t, int32_t flags, int16_t record, int16_t local) {
  if (!(flags & PROD_TZ_CONVERT)) return 0;
  int shift = 0;
  if (flags & PROD_TZ_TO_UTC) {
    // The flag in the time tells whether it is already UTC, so a repeated conversion leaves the
    // time alone and reports a shift of 0.
    if (t->imills & YMDS_FLG_UTC) return 0;
    // Minutes west are added to reach UTC: 300 west turns 12:00 into 17:00, or into 16:00 when the
    // time is marked as daylight time, since the shift is then 240.
    shift = record;
    if (t->imills & YMDS_FLG_LOCAL_DST) {
      shift -= 60;
      t->imills = static_cast<uint16_t>(t->imills & ~YMDS_FLG_LOCAL_DST);
    }
    YmdsAddSeconds(shift * 60, t);
    t->imills = static_cast<uint16_t>(t->imills | YMDS_FLG_UTC);
    return static_cast<int16_t>(shift);
  }
  if (!(t->imills & YMDS_FLG_UTC)) return 0;
  // The way back subtracts: 300 west gives -300, or -240 when the zone flag asks for daylight
  // time, and the result is then marked as such.
  shift = -local;
  if (t->imills & YMDS_FLG_ZONE_DST) {
    shift += 60;
    t->imills = static_cast<uint16_t>(t->imills | YMDS_FLG_LOCAL_DST);
  }
  YmdsAddSeconds(shift * 60, t);
  t->imills = static_cast<uint16_t>(t->imills & ~YMDS_FLG_UTC);
  return static_cast<int16_t>(shift);
}

}  // namespace

void ProdConfigInit(prod_config_block *config, const ymds_time *time, const char *name) {
  memset(config, 0, sizeof *config);
  config->hdr = block_header{26, 6, sizeof(prod_config_block), 0, 1};
  if (time) config->tProduct = config->tProduct2 = *time;
  GetTimeYmds(&config->tInit, 1);
  config->iWord14 = 0;
  config->iWord16 = 0;
  CopyPadBlanks(config->sName, name ? name : "", 12);
  CopyPadBlanks(config->sTaskName, name ? name : "", 12);
}

void ProdHeaderInit(prod_header *header, const full_time_spec *time, const char *text1, const char *text2,
                    const char *name) {
  memset(header, 0, sizeof *header);
  header->hdr = block_header{27, 8, sizeof(prod_header), 0, 1};
  // This must follow the clearing of the whole header, because the configuration block lies inside
  // it.
  ProdConfigInit(&header->config, time ? &time->Ymds : nullptr, name);
  if (time) header->tIngest = time->Ymds;
  copyField(header->sText422, text1, 16);
  copyField(header->sText406, text1, 16);
  copyField(header->sText332, text2, 16);
  stampVersion(header->sVersion);
  stampVersion(header->sVersion2);
  if (time) {
    header->iRecordWest = time->iMinutesWest;
    header->iLocalWest = time->iLocalWest;
    memcpy(header->sLocalTZName, time->sLocalTZName, 8);
  }
  memset(header->sText466, ' ', sizeof header->sText466);
  header->iWord452 = 500;
  header->iWord462 = 0;
  header->iWord480 = 500;
  header->iWord502 = 1;
  header->iWord504 = 0;
}

void ProdHeaderFromIngest(prod_header *header, const ingest_volume_header *ingest, const char *text,
                          int16_t correction) {
  prod_config_block &c = header->config;
  // Keeps bits 1, 7, 13 and 14 of the flags and clears the rest.
  c.iFlags &= 0x6082;
  header->hdr.iId = 27;
  header->hdr.iVersion = 8;
  header->hdr.iBytes = 0;
  // The task name in the block is input as well as output: its suffix is kept, so it must be set
  // before this call.
  ProdTaskNameFromIngest(c.sTaskName, reinterpret_cast<const char *>(ingest->bytes + 2068));
  if (c.iProductType == kRaw) {
    dsp_data_mask mask;
    inBytes(&mask, ingest, 628, sizeof mask);
    // Writes beyond iRawSet0 itself, over a stretch of 40 bytes of the block with a gap in the
    // middle that stays as it was.
    DataMaskSpread(&c.iRawSet0, &mask);
    c.iFirstLevel = static_cast<int32_t>(in32(ingest, 1268));
    c.iRawWord204 = in16(ingest, 130);
  }
  copyField(header->sText332, text, 16);
  stampVersion(header->sVersion);
  inBytes(header->sVersion2, ingest, 136, 8);
  inBytes(&header->tIngest, ingest, 100, 12);
  header->iLocalWest = static_cast<int16_t>(in16(ingest, 160));
  inBytes(header->sText422, ingest, 162, 16);
  inBytes(header->sText406, ingest, 144, 16);
  header->iRecordWest = static_cast<int16_t>(in16(ingest, 178));
  header->iWord448 = in16(ingest, 188);
  header->iWord450 = in16(ingest, 190);
  header->iWord560 = in32(ingest, 228);
  header->iWord460 = in16(ingest, 626);
  header->iWord452 = in32(ingest, 760);
  header->iWord456 = in32(ingest, 764);
  header->iWord462 = in16(ingest, 768);
  header->iWord464 = in16(ingest, 774);
  inBytes(header->sText466, ingest, 778, 12);
  header->iWord478 = ingest->bytes[790];
  header->iWord568 = ingest->bytes[791];
  header->iWord570 = in16(ingest, 796);
  header->iWord480 = in32(ingest, 1744);
  header->iWord504 = in16(ingest, 1770);
  header->iWord484 = in32(ingest, 1772);
  header->iWord488 = in32(ingest, 1264);
  header->iWord492 = in32(ingest, 1268);
  header->iWord496 = static_cast<int16_t>(in16(ingest, 1274));
  header->iWord502 = 1;
  header->iWord580 = 0;
  header->iWord614 = in16(ingest, 232);
  // Uses the two words read above, so it must come after them: 300 + 20 with a correction of 5
  // gives 315. The sum is cut to 16 bits.
  header->iWord616 = static_cast<int16_t>(header->iWord450 + header->iWord448 - static_cast<uint16_t>(correction));
  inBytes(header->sLocalTZName, ingest, 236, 8);
  // Worked in floating point because the product can exceed 32 bits: 30000 * 100000 is
  // 3,000,000,000. With 250 and a divisor of 1000 the value is 25000.
  if (c.iProductType == kRhi) {
    // A divisor of 0 gives 0; a quotient beyond 32 bits is limited to them.
    double v = c.iRhiDivisor != 0 ? std::trunc(header->iWord616 * 100000.0 / c.iRhiDivisor) : 0.0;
    v = std::fmin(std::fmax(v, -2147483648.0), 2147483647.0);
    c.iRhiValue = static_cast<int32_t>(v);
  }
}

int ProdColorScaleFromSetup(prod_header *header, const color_setup *colors) {
  prod_config_block &c = header->config;
  const int g = iDtScaleGroup(c.iDataType);
  // sizeof does not evaluate its operand, so colors may still be null here; the test follows on
  // the next line.
  constexpr int kGroups = sizeof colors->dtype / sizeof colors->dtype[0];
  if (!colors || g < 0 || g >= kGroups) return 0;
  const setup_scale_def &s = colors->dtype[g].scales[0];
  // Bits 0 and 1 of the setup flags move to 0x400 and 0x800, and 0x100 is set in any case: 3 gives
  // 0xD00.
  c.iScaleFlags = 0x100 | ((s.iflags & 1) ? 0x400 : 0) | ((s.iflags & 2) ? 0x800 : 0);
  c.iScaleWord276 = 0;
  c.iScaleWord280 = 50;
  c.iScaleLevels = s.inum_levels;
  c.iScaleSet = s.iset_number;
  for (int i = 0; i < 16; i++) c.iScaleSeams[i] = static_cast<int16_t>(s.ilevel_seams[i]);
  return 1;
}

void DataMaskSpread(void *destination, const dsp_data_mask *mask) {
  auto *d = static_cast<uint8_t *>(destination);
  memcpy(d, &mask->iWords[0], 4);
  // Bytes 4 to 19 of the destination are skipped and keep their contents; DataMaskCompact skips
  // the same gap when it reads.
  memcpy(d + 20, &mask->iWords[1], 20);
}

void DataMaskCompact(dsp_data_mask *destination, const void *source) {
  const auto *s = static_cast<const uint8_t *>(source);
  memcpy(&destination->iWords[0], s, 4);
  memcpy(&destination->iWords[1], s + 20, 20);
}

int iProdLevelCount(const prod_config_block *config) {
  // Other product types count as one level whatever iLevelCount holds. For these two the count is
  // held to 1..50, so 0 gives 1 and 60 gives 50.
  if (config->iProductType != kCappi && config->iProductType != kNdop) return 1;
  const int32_t n = config->iLevelCount;
  return n < 1 ? 1 : n > 50 ? 50 : n;
}

int32_t iProdLevelSelect(const prod_config_block *config, const prod_level_request *request, int32_t *offset) {
  const int64_t w = request->iWanted;
  int32_t answer = 0;
  int64_t at = 0;
  const uint16_t type = config->iProductType;
  if (type == kCappi || type == kNdop) {
    const int64_t first = type == kCappi ? config->iFirstLevel : config->iNdopFirstLevel;
    const int64_t step = config->iLevelStep, n = config->iLevelCount;
    answer = static_cast<int32_t>(first);
    // With a single level or no positive step the first level is answered at offset 0; the test
    // also keeps the division from meeting a zero step.
    if (n >= 2 && step > 0) {
      // Adding half a step rounds to the nearest level: with first 1000 and step 500, a wanted
      // 1700 gives index 1 (1500) and 1750 gives index 2 (2000). Requests outside the range are
      // then held to the end levels.
      int64_t i = (w + step / 2 - first) / step;
      if (i < 0) i = 0;
      if (i >= n) i = n - 1;
      answer = static_cast<int32_t>(first + step * i);
      const int64_t bytes = type == kCappi ? lDtIs16Bit(config->iDataType) / 8 : 12;
      // The offset counts the bytes of the whole levels before the chosen one: index 1 with 240 by
      // 240 bins of one byte gives 57600.
      at = i * config->iLevelBins2 * config->iLevelBins1 * bytes;
    }
  } else if (type == kSri) {
    answer = config->iSriLevel * 100;
  }
  if (offset) *offset = static_cast<int32_t>(at);
  return answer;
}

void ProdTimeZoneConvert(ymds_time *time, char *zoneName, int16_t *shift, int32_t flags, const prod_header *header) {
  ymds_time t = header->config.tProduct;
  char zone[8] = {};
  int16_t s = 0;
  if ((flags & PROD_TZ_CONVERT) && (flags & PROD_TZ_TO_UTC)) {
    memcpy(zone, "UTC", 4);
    s = convert(&t, flags, header->iRecordWest, header->iLocalWest);
  } else if (flags & PROD_TZ_CONVERT) {
    // The name must be chosen before convert runs, because convert clears the UTC flag tested
    // here. A time that is not UTC is not shifted and keeps the name of its recording zone.
    if (t.imills & YMDS_FLG_UTC) FormatTzName(zone, header->sLocalTZName, header->iLocalWest, 0);
    else FormatTzName(zone, header->sLocalTZName, header->iRecordWest, 0);
    s = convert(&t, flags, header->iRecordWest, header->iLocalWest);
  } else {
    FormatTzName(zone, header->sLocalTZName, header->iRecordWest, t.imills);
  }
  if (time) *time = t;
  if (zoneName) memcpy(zoneName, zone, sizeof zone);
  if (shift) *shift = s;
}

void YmdsTimeZoneConvert(ymds_time *time, int16_t *shift, int32_t flags, const ymds_time *source, int16_t minutesWest) {
  // Working on a copy lets time and source be the same object.
  ymds_time t = *source;
  const int16_t s = convert(&t, flags, minutesWest, minutesWest);
  *time = t;
  if (shift) *shift = s;
}
