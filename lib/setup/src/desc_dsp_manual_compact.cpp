// Conversions between dsp_manual_setup and its 400-byte compact record,
// field by field at the record's little-endian offsets.
#include <cstddef>
#include <cstring>

#include "tal/dsp_compact.h"

namespace {

// Carries a dsp_manual_setup to and from its compact record. One table, copied, drives both
// directions for the fields that pass through unchanged; each function then handles by hand the
// few that are merged, capped or fanned out. Both functions clear their target first, so a setup
// member with no place in the record does not survive a round trip.
enum Width : uint8_t { U8, I16, U16, I32, U32, TEXT };

// A field copied unchanged: record offset, width, elements (text: bytes),
// offset in the setup.
struct Copied {
  uint16_t at;
  Width width;
  uint8_t n;
  uint32_t field;
};

// The width and count given here must match the member's real type and length, because the loops
// step through the setup by them as well as through the record.
#define F(at, w, n, m) Copied{at, w, n, static_cast<uint32_t>(offsetof(dsp_manual_setup, m))}

constexpr Copied copied[] = {
    F(DSPC_LDSP_AVAILABLE, U8, 1, ldsp_available),
    F(DSPC_ITYPE, U8, 1, itype),
    F(DSPC_IWIDCNT, I16, 1, iwidcnt),
    F(DSPC_IPWIDTHS, I16, 4, ipwidths),
    F(DSPC_IPWBITS, U16, 4, ipwbits),
    F(DSPC_IWAVELENGTH, I32, 1, iwavelength),
    F(DSPC_ISYNC_FUZZ, I16, 1, isync_fuzz),
    F(DSPC_INTERFACE, U8, 1, interface),
    F(DSPC_LCHECKBYTEORDER, U8, 1, lCheckByteOrder),
    F(DSPC_IDSPPRF, I32, 1, idspprf),
    F(DSPC_IMINPRF, I32, 4, iminprf),
    F(DSPC_IMAXPRF, I32, 4, imaxprf),
    F(DSPC_INOISEPRF, I32, 1, inoiseprf),
    F(DSPC_IPW_WAIT, I32, 1, ipw_wait),
    F(DSPC_IHORIZWIDTH, I16, 1, ihorizwidth),
    F(DSPC_IVERTWIDTH, I16, 1, ivertwidth),
    F(DSPC_IRCVLOSS, I16, 1, Horiz.iRcvLoss),
    F(DSPC_ITESTLOSS, I16, 1, Horiz.iTestLoss),
    F(DSPC_IDSPAGCODE, I16, 1, idspagcode),
    F(DSPC_IDSPDUALDELAY, I16, 1, idspdualdelay),
    F(DSPC_LPOLARAVAILABLE, U8, 1, lPolarAvailable),
    F(DSPC_STRID, TEXT, 40, strid),
    F(DSPC_IZDR_BIAS, I16, 1, izdr_bias),
    F(DSPC_ITPOWER, I32, 4, itpower),
    F(DSPC_IWINDOW, U8, 1, iwindow),
    F(DSPC_LINVERT_VELOCITIES, U8, 1, linvert_velocities),
    F(DSPC_LDIGITAL_GAIN, U8, 1, ldigital_gain),
    F(DSPC_IAQCLOCK, I32, 1, iaqclock),
    F(DSPC_SDEVICE, TEXT, 40, sdevice),
    F(DSPC_LPHIDPAVAILABLE, U8, 1, lPhidpAvailable),
    F(DSPC_LRHOHVAVAILABLE, U8, 1, lRhohvAvailable),
    F(DSPC_LSQIAVAILABLE, U8, 1, lSqiAvailable),
    F(DSPC_SVERSION, TEXT, 8, sVersion),
    F(DSPC_IGASATTEN, U32, 1, iGasAtten),
};

#undef F

// Signedness makes no difference, since numbers travel as raw bits. TEXT never gets here from the
// two loops, which branch off before the call.
int bytes_of(Width w) {
  switch (w) {
  case U8: case TEXT: return 1;
  case I16: case U16: return 2;
  case I32: case U32: return 4;
  }
  return 1;
}

// Little-endian words of the record.
uint32_t get_le(const uint8_t *p, int n) {
  uint32_t v = 0;
  // Starts at the highest byte: the bytes 34 12 give 0x12, then 0x1234, whatever the host's byte
  // order.
  for (int k = n - 1; k >= 0; k--) v = v << 8 | p[k];
  return v;
}
void put_le(uint8_t *p, uint32_t v, int n) {
  for (int k = 0; k < n; k++) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// Host-order fields of the setup.
uint32_t get_host(const uint8_t *p, int n) {
  // Each width is read into a variable of that same width, so the value is also right on a
  // big-endian host, and memcpy needs no alignment.
  uint8_t a = 0; uint16_t b = 0; uint32_t c = 0;
  if (n == 1) { memcpy(&a, p, 1); return a; }
  if (n == 2) { memcpy(&b, p, 2); return b; }
  memcpy(&c, p, 4);
  return c;
}
void put_host(uint8_t *p, uint32_t v, int n) {
  // Narrowing keeps the low bits: -5 in an I16 field arrives as 0x0000FFFB and is stored as FFFB,
  // so no sign extension is needed.
  auto a = static_cast<uint8_t>(v);
  auto b = static_cast<uint16_t>(v);
  if (n == 1) memcpy(p, &a, 1);
  else if (n == 2) memcpy(p, &b, 2);
  else memcpy(p, &v, 4);
}

// Texts: at most n characters, NUL-padded, no terminator of their own.
void copy_text(char *to, const char *from, int n) {
  int k = 0;
  for (; k < n && from[k]; k++) to[k] = from[k];
  for (; k < n; k++) to[k] = 0;
}

} // namespace

void lim_dspSetupFromCompact(dsp_manual_setup *setup, const dsp_manual_compact *record) {
  // Members the record does not carry stay 0 instead of taking their table defaults: iPortNumber
  // becomes 0, not 30740.
  memset(setup, 0, sizeof *setup);
  auto *s = reinterpret_cast<uint8_t *>(setup);
  const uint8_t *r = record->bytes;
  for (const Copied &c : copied) {
    if (c.width == TEXT) {
      copy_text(reinterpret_cast<char *>(s + c.field), reinterpret_cast<const char *>(r + c.at), c.n);
      continue;
    }
    int w = bytes_of(c.width);
    for (int i = 0; i < c.n; i++) put_host(s + c.field + i * w, get_le(r + c.at + i * w, w), w);
  }
  setup->iantgain = static_cast<int16_t>(get_le(r + DSPC_IANTGAIN, 2));
  setup->Horiz.iXmtLossSingle = static_cast<int16_t>(get_le(r + DSPC_IXMTLOSS, 2));
  // The record has one transmit loss, which feeds both members; on the way back only
  // iXmtLossSingle is kept.
  setup->Horiz.iXmtLossHAndV = setup->Horiz.iXmtLossSingle;
  setup->lDualReceiver = r[DSPC_LDUALRECEIVER];
  setup->lXmtSimultaneous = r[DSPC_LDUALRECEIVER];
  auto spacing = static_cast<int32_t>(get_le(r + DSPC_IRANGEMASKSPACING, 4));
  for (int32_t &e : setup->iRangeMaskSpacing) e = spacing;
  // Only the upper end is capped: 7 becomes 2, while 0 and 1 pass unchanged.
  setup->iDataWidths = r[DSPC_IDATAWIDTHS] > 2 ? 2 : r[DSPC_IDATAWIDTHS];
}

void lim_dspSetupToCompact(dsp_manual_compact *record, const dsp_manual_setup *setup) {
  memset(record, 0, sizeof *record);
  const auto *s = reinterpret_cast<const uint8_t *>(setup);
  uint8_t *r = record->bytes;
  for (const Copied &c : copied) {
    if (c.width == TEXT) {
      copy_text(reinterpret_cast<char *>(r + c.at), reinterpret_cast<const char *>(s + c.field), c.n);
      continue;
    }
    int w = bytes_of(c.width);
    for (int i = 0; i < c.n; i++) put_le(r + c.at + i * w, get_host(s + c.field + i * w, w), w);
  }
  // Only the low 16 bits are stored: 400 becomes the bytes 90 01.
  put_le(r + DSPC_IANTGAIN, static_cast<uint32_t>(setup->iantgain) & 0xFFFF, 2);
  put_le(r + DSPC_IXMTLOSS, static_cast<uint16_t>(setup->Horiz.iXmtLossSingle), 2);
  r[DSPC_LDUALRECEIVER] = setup->lDualReceiver;
  // Element 0 stands for the whole array, so differing spacings in the other elements are not
  // kept.
  put_le(r + DSPC_IRANGEMASKSPACING, static_cast<uint32_t>(setup->iRangeMaskSpacing[0]), 4);
  r[DSPC_IDATAWIDTHS] = setup->iDataWidths;
}
