// BITE block of tavo_antenna: the setup in force with its repair, item
// evaluation from unit packets, summary bit sets, item views and the effects
// of the BITE commands.
#include <cstring>
#include <memory>
#include <new>

#include "ant_process.h"
#include "tal/timerec.h"

namespace {

// Turns the unit packet bytes held in the shared segment into item values, and those values into
// state, fault and critical bits plus one overall level. A new setup or a single changed item is
// repaired, stored in the segment, evaluated by biteEvalUnit and then rolled up by biteSummarize,
// which must come last because it reads the values the evaluation leaves. Commands take effect
// here by setting request flags or value bits in the same segment. The setup count below is the
// one thing kept per process; it starts at -1 so that a first lGetBiteSetup does not match a count
// of 0.
int g_takenSetupCount = -1;   // iBiteSetupCount when this process last took the setup

// Item 37 is bit 5 of word 1. The index is not checked here, so callers must bring it into range
// first.
bool testBit(const uint32_t *set, int i) { return (set[i / 32] >> (i % 32)) & 1u; }
void putBit(uint32_t *set, int i, bool on) {
  if (on)
    set[i / 32] |= 1u << (i % 32);
  else
    set[i / 32] &= ~(1u << (i % 32));
}

// Ends a text field within n characters (NUL at n - 1 when it has none).
void endText(char *text, int n) {
  if (!memchr(text, 0, n)) text[n - 1] = 0;
}

template <typename T> void limitMax(T &v, int max) {
  if (v > max) v = static_cast<T>(max);
}

// Relies on the unit table being repaired already, because the unit's length and kind decide what
// is done to the item. The unit index is limited first since it is then used to index that table.
void repairItem(bitemon_field_def &f, const bitemon_setup &s) {
  limitMax(f.iunit, BITEMON_UNITS - 1);
  if (f.ibyte < 2) f.ibyte = 2;
  limitMax(f.ibyte, 126);
  if (f.ldisabled) return;
  const bitemon_unit_info &u = s.units[f.iunit];
  // An item outside its unit's data is disabled, not removed, so the other items keep their
  // indexes. With iunit_length 10, bytes 2 to 8 stay usable and byte 9 disables the item.
  if (f.iunit >= s.iunit_cnt || f.ibyte >= u.iunit_length - 1) {
    f.ldisabled = 1;
    return;
  }
  if (u.lQBite) {
    qbite_status_info &q = f.cs.Q_Sts;
    // For an analog item ibit is the number of 7-bit digits, 1 to 5; for the others it is a bit
    // number up to 6.
    if (f.ibit < 1) f.ibit = 1;
    limitMax(f.ibit, 5);
    endText(q.sUnitsText, 8);
    limitMax(q.iFormatLeft, 9);
    limitMax(q.iFormatRight, 9);
  } else {
    limitMax(f.ibit, 6);
    limitMax(f.cs.sts.disable_field, 255);   // fcolor_fieldnum of a button: the same bytes
    endText(f.cs.sts.low_text, 10);
    endText(f.cs.sts.high_text, 10);
  }
}

bool isControlItem(const bitemon_setup &s, const bitemon_field_def &f) { return s.units[f.iunit & 7].lcontrol_unit != 0; }
bool isAnalogItem(const bitemon_setup &s, const bitemon_field_def &f) { return s.units[f.iunit & 7].lQBite != 0; }

// Analog value: 7-bit digits from byte ibyte + ibit - 1 (most significant)
// down to ibyte.  Bytes past the 128-byte packet read as 0.
float analogValue(const bite_unit_state &u, const bitemon_field_def &f) {
  auto digit = [&](int k) -> int64_t { return k < ANT_BITE_PACKET ? (u.sPacket[k] & 0x7F) : 0; };
  int top = f.ibyte + f.ibit - 1;
  int64_t v = digit(top);
  // Bit 6 of the top digit is the sign. With two digits, 0x7F above 0x7E, a signed item starts at
  // -1 and gives -1 * 128 + 126 = -2; an unsigned one gives 16382.
  if (f.cs.Q_Sts.lSigned && (v & 0x40)) v |= ~int64_t{0x7F};
  for (int k = top - 1; k >= f.ibyte; k--) v = v * 128 + digit(k);
  const qbite_status_info &q = f.cs.Q_Sts;
  return static_cast<float>(v) * q.fCalSlope + q.fCalOffset;
}

} // namespace

void loadBiteSetup(const bitemon_setup *setup) {
  ant_status_shm *seg = antSeg();
  if (!seg || !setup) return;
  // The repair works on a private copy, so the segment never receives unrepaired values from here.
  // When the allocation fails, the setup in force stays as it was.
  std::unique_ptr<bitemon_setup> copy(new (std::nothrow) bitemon_setup);
  if (!copy) return;
  *copy = *setup;
  limitMax(copy->ifield_cnt, BITEMON_FIELDS);
  limitMax(copy->iunit_cnt, BITEMON_UNITS);
  // Units come before items because repairItem reads their lengths and flags. A unit marked both
  // analog and control becomes analog only, so the later tests cannot disagree.
  for (bitemon_unit_info &u : copy->units) {
    limitMax(u.iunit_length, ANT_BITE_PACKET);
    if (u.lQBite) u.lcontrol_unit = 0;
  }
  for (bitemon_field_def &f : copy->fields) repairItem(f, *copy);
  seg->BiteSetup = *copy;
  seg->iBiteSetupCount++;
  seg->lBiteChanged = 1;
  biteEvalUnit(-1);
  biteSummarize();
}

tal_status iLoadBiteSetupFile() {
  if (!antSeg()) return ANT_NO_SEGMENT;
  std::unique_ptr<bitemon_setup> s(new (std::nothrow) bitemon_setup);
  if (!s) return tal_errno_status_args(ENOMEM, 1, "bitemon.conf");
  // Read into a separate structure, so a failed read leaves the setup in force untouched.
  tal_status st = lim_read_bitemon_setup(nullptr, s.get());
  if (!tal_ok(st)) return st;
  loadBiteSetup(s.get());
  return TAL_SUCCESS;
}

tal_status iWriteBiteSetupFile() {
  ant_status_shm *seg = antSeg();
  if (!seg) return ANT_NO_SEGMENT;
  return lim_write_bitemon_setup(nullptr, &seg->BiteSetup);
}

int lGetBiteSetup(bitemon_setup *copy, int force) {
  ant_status_shm *seg = antSeg();
  if (!seg) return 0;
  // The count is read before the copy: a setup stored in between is remembered under the older
  // count, and the next call copies again.
  int count = seg->iBiteSetupCount;
  if (!force && count == g_takenSetupCount) return 0;
  if (copy) *copy = seg->BiteSetup;
  // Noted even when copy is null, so such a call marks the setup as taken for the whole process.
  g_takenSetupCount = count;
  return 1;
}

void getBiteItem(bitemon_field_def *item, int index) {
  ant_status_shm *seg = antSeg();
  if (!item) return;
  if (!seg || index < 0 || index >= BITEMON_FIELDS)
    memset(item, 0, sizeof *item);
  else
    *item = seg->BiteSetup.fields[index];
}

// Replaces one item, repaired against the units in force. The count goes up as for a full load, so
// each process's next lGetBiteSetup copies the setup again. Only the item's own unit is evaluated,
// but the summary is redone for all items, since others may name this one as their disable_field.
void putBiteItem(const bitemon_field_def *item, int index) {
  ant_status_shm *seg = antSeg();
  if (!seg || !item || index < 0 || index >= BITEMON_FIELDS) return;
  bitemon_field_def f = *item;
  repairItem(f, seg->BiteSetup);
  seg->BiteSetup.fields[index] = f;
  seg->iBiteSetupCount = seg->iBiteSetupCount + 1;
  seg->lBiteChanged = 1;
  biteEvalUnit(f.iunit);
  biteSummarize();
}

// A unit of -1 means all units. Disabled items are skipped and keep their last value; control
// items are skipped because their bits come from antBiteButtonPress, not from a packet.
void biteEvalUnit(int unit) {
  ant_status_shm *seg = antSeg();
  if (!seg) return;
  const bitemon_setup &s = seg->BiteSetup;
  int n = s.ifield_cnt < BITEMON_FIELDS ? s.ifield_cnt : BITEMON_FIELDS;
  for (int i = 0; i < n; i++) {
    const bitemon_field_def &f = s.fields[i];
    if (unit != -1 && f.iunit != unit) continue;
    if (f.ldisabled || f.iunit >= BITEMON_UNITS || isControlItem(s, f)) continue;
    const bite_unit_state &u = seg->BiteUnit[f.iunit];
    if (isAnalogItem(s, f))
      seg->fBiteValue[i] = analogValue(u, f);
    else if (f.ibyte < ANT_BITE_PACKET)
      putBit(seg->BiteValueBits, i, (u.sPacket[f.ibyte] >> (f.ibit & 7)) & 1);
  }
}

void biteSummarize() {
  ant_status_shm *seg = antSeg();
  if (!seg) return;
  const bitemon_setup &s = seg->BiteSetup;
  int level = 0, first = 0;
  // Runs past ifield_cnt to the end of the table, so that bits left by items since removed or
  // disabled are cleared.
  for (int i = 0; i < BITEMON_FIELDS; i++) {
    const bitemon_field_def &f = s.fields[i];
    bool state = false, fault = false, critical = false;
    if (i < s.ifield_cnt && !f.ldisabled && !isControlItem(s, f)) {
      if (isAnalogItem(s, f)) {
        const qbite_status_info &q = f.cs.Q_Sts;
        float x = seg->fBiteValue[i];
        // In iFaultMask, 1 enables the fault threshold, 2 the critical one, and 4 makes both lower
        // limits. With mask 5 and a fault threshold of 10, 9.5 is a fault and 10 is not. The two
        // tests are independent, so an analog item can be critical without being a fault.
        bool below = (q.iFaultMask & 4) != 0;
        auto beyond = [&](float t) { return below ? x < t : x > t; };
        if (q.iFaultMask & 2) {
          state = true;
          critical = beyond(q.fCriticalThreshold);
        }
        if (q.iFaultMask & 1) {
          state = true;
          fault = beyond(q.fFaultThreshold);
        }
      } else {
        const bitemon_status_info &st = f.cs.sts;
        bool v = testBit(seg->BiteValueBits, i);
        // A flag_state of 1 faults on a low bit and 2 on a high bit; other values give the item no
        // state at all.
        state = st.flag_state == 1 || st.flag_state == 2;
        fault = (st.flag_state == 1 && !v) || (st.flag_state == 2 && v);
        int other = st.disable_field < BITEMON_FIELDS ? st.disable_field : BITEMON_FIELDS - 1;
        // Another item's value can silence this one: with disable_state 1, a low bit there removes
        // both state and fault. A disabled other item is disregarded, because its bit is no longer
        // evaluated.
        if (state && !s.fields[other].ldisabled) {
          bool ov = testBit(seg->BiteValueBits, other);
          if ((!ov && st.disable_state == 1) || (ov && st.disable_state == 2)) state = fault = false;
        }
        critical = fault && (st.iFlags & 1);
      }
    }
    putBit(seg->BiteCriticalBits, i, critical);
    putBit(seg->BiteFaultBits, i, fault);
    putBit(seg->BiteStateBits, i, state);
    // The first critical item displaces an earlier fault, but later ones do not displace it. A
    // fault at item 3 with criticals at 10 and 20 gives level 2 and first item 10.
    if (critical && level < 2) {
      level = 2;
      first = i;
    } else if (fault && level == 0) {
      level = 1;
      first = i;
    }
  }
  seg->iBiteSummary = level;
  // Index 0 is also a real item, so readers must look at the level before using it.
  seg->iBiteFirstItem = level == 0 ? 0 : first;
}

void antGetBiteBits(uint32_t values[8], uint32_t faults[8], uint32_t criticals[8]) {
  ant_status_shm *seg = antSeg();
  for (int w = 0; w < 8; w++) {
    if (values) values[w] = seg ? seg->BiteValueBits[w] : 0;
    if (faults) faults[w] = seg ? seg->BiteFaultBits[w] : 0;
    if (criticals) criticals[w] = seg ? seg->BiteCriticalBits[w] : 0;
  }
}

void antTakeBiteEvents(uint32_t events[8]) {
  ant_status_shm *seg = antSeg();
  for (int w = 0; w < 8; w++) {
    uint32_t e = seg ? seg->BiteEventBits[w] : 0;
    // Taking clears the events, even when the caller passes null, so an event is not handed out
    // again to a later caller.
    if (seg) seg->BiteEventBits[w] = 0;
    if (events) events[w] = e;
  }
}

void antGetBiteSummary(int32_t *summary, int32_t *firstItem) {
  ant_status_shm *seg = antSeg();
  if (summary) *summary = seg ? seg->iBiteSummary : 0;
  if (firstItem) *firstItem = seg ? seg->iBiteFirstItem : 0;
}

int iGetBiteUnitCounts(int32_t *bytesIn, int32_t *bytesOut, int n) {
  ant_status_shm *seg = antSeg();
  if (!seg || n <= 0) return 0;
  int m = n < ANT_BITE_UNITS ? n : ANT_BITE_UNITS;
  for (int u = 0; u < m; u++) {
    if (bytesIn) bytesIn[u] = seg->BiteUnit[u].iUnitBytesIn;
    if (bytesOut) bytesOut[u] = seg->BiteUnit[u].iUnitBytesOut;
  }
  // The arrays are filled for m units, but the result counts only those that the setup defines.
  return m < seg->BiteSetup.iunit_cnt ? m : seg->BiteSetup.iunit_cnt;
}

int iGetBiteUnitAges(uint32_t *ages, int n) {
  ant_status_shm *seg = antSeg();
  if (!seg || !ages || n <= 0) return 0;
  int m = n < ANT_BITE_UNITS ? n : ANT_BITE_UNITS;
  uint32_t now = GetTimeMs();
  // Unsigned subtraction survives the wrap of the clock: a report at 0xFFFFFF00 seen at 0x100 is
  // 512 ms old.
  for (int u = 0; u < m; u++) ages[u] = ElapsedMsClamp(now - seg->BiteUnit[u].iUnitReportMs);
  return m;
}

// Gives 0 for no enabled item of that name, 1 for a low bit and 2 for a high one. The first match
// wins.
int iBiteItemState(const char *name) {
  ant_status_shm *seg = antSeg();
  if (!seg || !name) return 0;
  const bitemon_setup &s = seg->BiteSetup;
  for (int i = 0; i < s.ifield_cnt && i < BITEMON_FIELDS; i++) {
    const bitemon_field_def &f = s.fields[i];
    if (f.ldisabled || strncmp(f.name_text, name, sizeof f.name_text) != 0) continue;
    return testBit(seg->BiteValueBits, i) ? 2 : 1;
  }
  return 0;
}

void sBiteItemText(bite_item_view *view, int index) {
  if (!view) return;
  memset(view, 0, sizeof *view);
  ant_status_shm *seg = antSeg();
  if (!seg) return;
  if (index < 0) index = 0;
  if (index > BITEMON_FIELDS - 1) index = BITEMON_FIELDS - 1;
  const bitemon_setup &s = seg->BiteSetup;
  const bitemon_field_def &f = s.fields[index];
  const bitemon_unit_info &u = s.units[f.iunit & 7];
  view->lQBite = u.lQBite ? 1 : 0;
  view->lControl = u.lcontrol_unit ? 1 : 0;
  view->lValue = testBit(seg->BiteValueBits, index);
  view->lFault = testBit(seg->BiteFaultBits, index);
  view->lItemCritical = testBit(seg->BiteCriticalBits, index);
  uint8_t code = 0;
  // Code 0 means no state, 1 critical, 2 fault and 3 a state with neither; critical is tested
  // first.
  if (testBit(seg->BiteStateBits, index)) code = view->lItemCritical ? 1 : view->lFault ? 2 : 3;
  view->iItemCode = view->iColour = code;

  char text[64];
  if (u.lQBite) {
    const qbite_status_info &q = f.cs.Q_Sts;
    view->fValue = seg->fBiteValue[index];
    int right = q.iFormatRight > 9 ? 9 : q.iFormatRight;
    int left = q.iFormatLeft > 9 ? 9 : q.iFormatLeft;
    // The width covers both digit counts and the point: left 3 and right 2 give width 6, so 12.5
    // shows as " 12.50".
    snprintf(text, sizeof text, "%*.*f %.8s", left + right + 1, right, static_cast<double>(view->fValue),
             q.sUnitsText);
  } else if (u.lcontrol_unit) {
    const bitemon_control_info &c = f.cs.cnt;
    view->lItemCritical = 0;
    view->lPressed = view->lValue == c.lbutton_in_high;
    view->lTavo = view->lValue && c.ltavo_flag;
    view->iColour = view->lPressed ? c.button_in_color : c.button_out_color;
    // A button can take its colour from another item's value bit; only then does iItemCode carry a
    // colour, otherwise it is 0.
    int other = c.fcolor_fieldnum < BITEMON_FIELDS ? c.fcolor_fieldnum : BITEMON_FIELDS - 1;
    bool ov = testBit(seg->BiteValueBits, other);
    if ((!ov && c.fcolor_state == 1) || (ov && c.fcolor_state == 2))
      view->iItemCode = view->iColour = c.fcolor_color;
    else
      view->iItemCode = 0;
    snprintf(text, sizeof text, "%.10s", view->lPressed ? c.in_text : c.out_text);
  } else {
    const bitemon_status_info &st = f.cs.sts;
    snprintf(text, sizeof text, "%.10s", view->lValue ? st.high_text : st.low_text);
  }
  memcpy(view->sItemText, text, 18);
  view->sItemText[18] = 0;
}

void antBiteSystemRequest(int letter) {
  ant_status_shm *seg = antSeg();
  if (!seg) return;
  switch (letter) {
  case 'C': seg->lBiteReq[ANT_BITE_REQ_C] = 1; break;
  case 'D': seg->lBiteReq[ANT_BITE_REQ_D] = 1; break;
  case 'F': seg->lBiteReq[ANT_BITE_REQ_F] = 1; break;
  case 'M':
    seg->lBiteReq[ANT_BITE_REQ_M] = 1;
    seg->lBiteIntroReq = 1;
    break;
  default: break;
  }
}

void antBiteUnitRequest(int letter, int unitId) {
  ant_status_shm *seg = antSeg();
  if (!seg) return;
  const bitemon_setup &s = seg->BiteSetup;
  int n = s.iunit_cnt < ANT_BITE_UNITS ? s.iunit_cnt : ANT_BITE_UNITS;
  for (int u = 0; u < n; u++) {
    // Units are matched by iunit_id, not by index, so units sharing an id all get the request.
    if (s.units[u].lcontrol_unit || s.units[u].iunit_id != unitId) continue;
    bite_unit_state &b = seg->BiteUnit[u];
    switch (letter) {
    case 'M': b.lUnitReqM = 1; break;
    case 'D': b.lUnitReqD = 1; break;
    case 'F': b.lUnitReqF = 1; break;
    case 'C': b.lUnitReqC = 1; break;
    default: break;
    }
  }
}

void antBiteButtonPress(int value, int item) {
  ant_status_shm *seg = antSeg();
  if (!seg) return;
  if (item < 0) item = 0;
  if (item > BITEMON_FIELDS - 1) item = BITEMON_FIELDS - 1;
  const bitemon_field_def &f = seg->BiteSetup.fields[item];
  if (!isControlItem(seg->BiteSetup, f)) return;
  const bitemon_control_info &c = f.cs.cnt;
  // Stores the level that stands for the button's position: with lbutton_in_high 0, a press clears
  // the bit. sBiteItemText applies the same rule in reverse to find lPressed.
  putBit(seg->BiteValueBits, item, (value != 0) == (c.lbutton_in_high != 0));
  if (c.ltavo_flag) putBit(seg->BiteEventBits, item, true);
  seg->lBiteChanged = 1;
  biteSummarize();
}
