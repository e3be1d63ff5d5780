// The descriptor interpreter: runs a structure's table in one of the modes,
// field by field, with nested records, counted arrays, guarded groups,
// selected members, older keys and comment lines.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "setup_internal.h"
#include "tal/setup_table.h"

namespace {

// Size of each key buffer with its NUL, so a key holds at most 255 characters; append cuts what
// goes beyond.
constexpr size_t KEY_SIZE = 256;

// Settings of one run, handed down by const reference. out and batch come from the same io
// argument, and the one that the mode does not use stays null.
struct Pass {
  int mode;
  bool trimmed;        // modes 3, 4, 6 visit only the meaningful part
  FILE *out;           // modes 3, 4, 6, 7
  lim_entries *batch;  // modes 8 to 11
  bool probe;          // read modes: only mark the keys found as passed over
};

// Selector values taken on entry to a record (LIM_SEL_ENTRY).
struct Snapshot {
  // Address of the select entry in its table; choose_case finds its snapshot by comparing this
  // pointer.
  const lim_field *field;
  int64_t value;
  char text[32];
};
// Entry selectors after the eighth get no snapshot, and choose_case then reads their live value.
constexpr int MAX_SNAPSHOTS = 8;

bool reads(int mode) { return mode >= LIM_MODE_READ; }

// Copies through memcpy because a field's address need not be aligned for its type. A double holds
// each of these integer types exactly.
double load(const uint8_t *p, lim_type t) {
  switch (t) {
  case LIM_I8: { int8_t v; memcpy(&v, p, 1); return v; }
  case LIM_U8: return *p;
  case LIM_I16: { int16_t v; memcpy(&v, p, 2); return v; }
  case LIM_U16: { uint16_t v; memcpy(&v, p, 2); return v; }
  case LIM_I32: { int32_t v; memcpy(&v, p, 4); return v; }
  case LIM_U32: { uint32_t v; memcpy(&v, p, 4); return v; }
  case LIM_F32: { float v; memcpy(&v, p, 4); return v; }
  case LIM_F64: { double v; memcpy(&v, p, 8); return v; }
  case LIM_CHAR: return static_cast<unsigned char>(*p);
  }
  return 0;
}

// Truncates toward zero into [lo, hi] (saturating beyond it; NaN gives 0).
int64_t cut(double v, int64_t lo, int64_t hi) { return lim_detail::whole_in(std::trunc(v), lo, hi); }

// Stores a double in the field's type: integers truncated toward zero through
// int16 (8-bit and int16 fields), int32 (uint16, int32) or int64 (uint32),
// keeping the low-order bits that fit.
void store(uint8_t *p, lim_type t, double v) {
  // The signed intermediate decides what an unfitting value becomes: in an 8-bit field 300 leaves
  // 44, -1 leaves 255, and 40000 saturates to 32767 first and also leaves 255.
  switch (t) {
  case LIM_I8:
  case LIM_U8:
  case LIM_CHAR: { auto x = static_cast<uint8_t>(cut(v, INT16_MIN, INT16_MAX)); *p = x; return; }
  case LIM_I16: { auto x = static_cast<uint16_t>(cut(v, INT16_MIN, INT16_MAX)); memcpy(p, &x, 2); return; }
  case LIM_U16: { auto x = static_cast<uint16_t>(cut(v, INT32_MIN, INT32_MAX)); memcpy(p, &x, 2); return; }
  case LIM_I32: { auto x = static_cast<uint32_t>(cut(v, INT32_MIN, INT32_MAX)); memcpy(p, &x, 4); return; }
  case LIM_U32: { auto x = static_cast<uint32_t>(cut(v, INT64_MIN, INT64_MAX)); memcpy(p, &x, 4); return; }
  case LIM_F32: { float x = lim_detail::nearest_float(v); memcpy(p, &x, 4); return; }
  case LIM_F64: memcpy(p, &v, 8); return;
  }
}

// Reads a number field from entry e.  A value that the field cannot hold
// (letters, NaN, an infinity, a number beyond the field's type once cut) is
// no number for it: the field keeps what it had.  A file read goes on and
// names the entry in the file's report (or, in a program that repairs what
// it reads, says a number as its repair); any other read fails with the
// value's text.
void read_number(const Pass &ps, lim_type t, uint8_t *p, double min, double max, const char *key, lim_entry *e,
                 int flags, tal_status *st) {
  // The present value goes in as the fallback and later into the report, so it must be loaded
  // before anything is stored.
  const double had = load(p, t);
  tal_status s = TAL_SUCCESS;
  const double v = lim_readNumber(had, min, max, key, e, &s, ps.mode, flags);
  const bool number = tal_ok(s);
  // The test is made on the truncated value, as store will cut it: 255.9 fits an unsigned 8-bit
  // field as 255, 256 does not.
  if (number && lim_detail::field_holds(t, v)) {
    store(p, t, v);
    return;
  }
  // A number that parsed but does not fit gets the same status as text that is no number, so both
  // take the path below.
  if (number) s = lim_detail::bad_value_status(e);
  if (tal_is(s, LIM_BAD_VALUE) && lim_detail::g_fileRead) {
    if (number && lim_detail::g_unholdableRepaired) lim_detail::say_changed(lim_detail::g_unholdableRepairs, key, v, had);
    else lim_detail::note_bad_number(e, had);
    return;
  }
  *st = s;
}

// A count field read as a signed 32-bit number.
int32_t load_count(const uint8_t *base, const lim_ref &r) {
  // The unsigned case reinterprets the bits, so 4294967295 becomes -1 and elements() clamps it to
  // no elements. Going through load and cut would saturate it to INT32_MAX and visit the whole
  // array.
  const uint8_t *p = base + r.offset;
  if (r.type == LIM_U32) {
    uint32_t v;
    memcpy(&v, p, 4);
    return static_cast<int32_t>(v);
  }
  return static_cast<int32_t>(cut(load(p, r.type), INT32_MIN, INT32_MAX));
}

// Text counts as set when its first character is not NUL. A NaN counts as set too, since it
// compares unequal to 0.
bool ref_set(const uint8_t *base, const lim_ref &r) {
  if (r.type == LIM_CHAR) return base[r.offset] != 0;
  return load(base + r.offset, r.type) != 0;
}

// Elements of the first index visited: all, or in the trimmed modes the
// count field's value clamped to 0 .. bound.
int elements(const Pass &ps, const lim_field &f, const uint8_t *base) {
  // Outside the trimmed modes the full bound is used whatever the count field holds, so unused
  // elements also get defaults, are read and are compared.
  int n = f.count;
  if (f.counted && ps.trimmed) {
    int32_t c = load_count(base, f.ref);
    if (c < 0) c = 0;
    if (c < n) n = c;
  }
  return n;
}

// Appends s at len and returns the new length; len must be below KEY_SIZE. Text that does not fit
// is cut without a report: at length 250, ten more characters leave five.
size_t append(char *key, size_t len, const char *s) {
  size_t n = strlen(s);
  if (len + n >= KEY_SIZE) n = KEY_SIZE - 1 - len;
  memcpy(key + len, s, n);
  key[len + n] = 0;
  return len + n;
}

// Digits come out lowest first, so they are gathered in d and copied back in reverse: 42 gives
// '2', '4' and then "[42]". Ten digits, two brackets and the NUL fit in b.
size_t append_index(char *key, size_t len, int i) {
  char b[16];
  int n = 0;
  b[n++] = '[';
  char d[12];
  int nd = 0;
  unsigned u = static_cast<unsigned>(i);
  do d[nd++] = static_cast<char>('0' + u % 10); while ((u /= 10) != 0);
  while (nd) b[n++] = d[--nd];
  b[n++] = ']';
  b[n] = 0;
  return append(key, len, b);
}

// prefix "." name
size_t key_base(char *key, const char *prefix, const char *name) {
  size_t len = append(key, 0, prefix);
  len = append(key, len, ".");
  return append(key, len, name);
}

// Writes the index part behind the base of length len, which the caller reuses for each element.
// One dimension gives "[i]", two give "[i][j]", none leaves the bare name.
size_t key_elem(char *key, size_t len, const lim_field &f, int i, int j) {
  // Drops the index left by the previous element.
  key[len] = 0;
  if (f.ndims >= 1) len = append_index(key, len, i);
  if (f.ndims == 2) len = append_index(key, len, j);
  return len;
}

// Folds ASCII letters only, so the result does not depend on the locale. The first text may fill
// its asize bytes without a NUL; the second must be terminated.
bool text_equal_nocase(const char *a, size_t asize, const char *b) {
  size_t i = 0;
  for (; i < asize && a[i]; i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (!y) return false;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  // The second text must end here too, or "AB" would match "abc".
  return b[i] == 0;
}

tal_status visit_struct(const Pass &ps, const lim_struct *s, uint8_t *base, const char *prefix);
void visit_fields(const Pass &ps, const lim_struct *s, uint8_t *base, const char *prefix,
                  const Snapshot *snaps, int nsnap, tal_status *st);

// A failing element does not stop the loops. The status is overwritten by later failures, so the
// caller sees the last one.
void visit_number(const Pass &ps, const lim_field &f, uint8_t *base, const char *prefix, tal_status *st) {
  char key[KEY_SIZE];
  size_t len = key_base(key, prefix, f.name);
  int n = elements(ps, f, base);
  for (int k = 0; k < n; k++) {
    // The index in the key is also the index in memory: with first 1 and count 3, elements 1 to 3
    // are visited and slot 0 is left alone.
    int i = f.first + k;
    for (int j = 0; j < f.n2; j++) {
      // The stride steps the first index and the element size steps the second, so the columns of
      // a row lie next to each other.
      uint8_t *p = base + f.offset + static_cast<size_t>(i) * f.stride + static_cast<size_t>(j) * f.size;
      key_elem(key, len, f, i, j);
      switch (ps.mode) {
      case LIM_MODE_MIN: store(p, f.type, f.min); break;
      case LIM_MODE_MAX: store(p, f.type, f.max); break;
      case LIM_MODE_DEFAULT: store(p, f.type, f.def); break;
      case LIM_MODE_CHECK: lim_checkRange(load(p, f.type), f.min, f.max, key, ps.out, st); break;
      case LIM_MODE_REPAIR: store(p, f.type, lim_repairRange(load(p, f.type), f.min, f.max, f.def, key, ps.out)); break;
      case LIM_MODE_WRITE:
      case LIM_MODE_COMPARE: lim_writeNumber(ps.out, key, load(p, f.type)); break;
      default: {
        // A field without an entry keeps its value, so a text may name just some of the record's
        // fields.
        lim_entry *e = lim_findEntry(ps.batch, key);
        if (e && ps.probe) lim_detail::note_passed_over(e);
        else if (e) read_number(ps, f.type, p, f.min, f.max, key, e, f.flags, st);
      }
      }
    }
  }
}

void visit_string(const Pass &ps, const lim_field &f, uint8_t *base, const char *prefix, tal_status *st) {
  // Text has no smallest or largest value; these passes leave it as it was.
  if (ps.mode == LIM_MODE_MIN || ps.mode == LIM_MODE_MAX) return;
  char key[KEY_SIZE];
  size_t len = key_base(key, prefix, f.name);
  int n = elements(ps, f, base);
  auto size = static_cast<int>(f.size);
  for (int k = 0; k < n; k++) {
    int i = f.first + k;
    auto *p = reinterpret_cast<char *>(base + f.offset + static_cast<size_t>(i) * f.stride);
    key_elem(key, len, f, i, 0);
    switch (ps.mode) {
    // strncpy fills the rest with NULs but adds none when the default takes the full size. The
    // other string routines are therefore given the size as their bound.
    case LIM_MODE_DEFAULT: strncpy(p, f.deftext, f.size); break;
    case LIM_MODE_CHECK: lim_checkString(p, size, ps.out, key, false, f.flags); break;
    case LIM_MODE_REPAIR: lim_checkString(p, size, ps.out, key, true, f.flags); break;
    case LIM_MODE_WRITE:
    case LIM_MODE_COMPARE: lim_writeString(p, size, ps.out, key, f.flags); break;
    default:
      if (ps.probe) {
        if (lim_entry *e = lim_findEntry(ps.batch, key)) lim_detail::note_passed_over(e);
      } else {
        lim_readString(p, size, lim_findEntry(ps.batch, key), st, ps.mode, f.flags);
      }
      break;
    }
  }
}

void visit_sub(const Pass &ps, const lim_field &f, uint8_t *base, const char *prefix, tal_status *st) {
  char key[KEY_SIZE];
  size_t len = key_base(key, prefix, f.name);
  int n = elements(ps, f, base);
  for (int k = 0; k < n; k++) {
    int i = f.first + k;
    for (int j = 0; j < f.n2; j++) {
      uint8_t *p = base + f.offset + static_cast<size_t>(i) * f.stride + static_cast<size_t>(j) * f.size;
      key_elem(key, len, f, i, j);
      tal_status s = visit_struct(ps, f.sub, p, key);
      // Only failures are copied, so a later good record does not erase an earlier record's error.
      if (!tal_ok(s)) *st = s;
    }
  }
}

// The case that a selector chooses, or -1.
int choose_case(const Pass &ps, const lim_field &f, const uint8_t *base, const Snapshot *snaps, int nsnap) {
  // A hook replaces the case table altogether; the caller checks its result against the number of
  // cases.
  if (f.choose) return f.choose(base, ps.mode);
  const Snapshot *snap = nullptr;
  // Repairs and reads may have changed the selector earlier in this pass, so there the live value
  // decides. The minimum, maximum and default passes overwrite it as well, but keep to the member
  // that was selected on entry.
  if (f.rule == LIM_SEL_ENTRY && !(ps.mode == LIM_MODE_REPAIR || reads(ps.mode))) {
    for (int k = 0; k < nsnap; k++)
      if (snaps[k].field == &f) snap = &snaps[k];
  }
  const char *text = nullptr;
  size_t textSize = 0;
  int64_t value = 0;
  bool haveValue = true;
  if (f.ref.type == LIM_CHAR) {
    text = snap ? snap->text : reinterpret_cast<const char *>(base + f.ref.offset);
    textSize = snap ? sizeof snap->text : f.ref.size;
  } else if (snap) {
    value = snap->value;
  } else {
    double d = load(base + f.ref.offset, f.ref.type);
    // cut turns NaN into 0, which would pick a case of value 0. With this flag off, only a
    // catch-all case can match.
    haveValue = !std::isnan(d);
    value = cut(d, INT64_MIN, INT64_MAX);
  }
  for (int c = 0; c < f.ncases; c++) {
    const lim_case &k = f.cases[c];
    // Cases are tried in table order, so a catch-all hides whatever follows it and belongs last.
    if (k.value == LIM_ANY && !k.text) return c;
    if (text) {
      if (k.text && text_equal_nocase(text, textSize, k.text)) return c;
    } else if (haveValue && !k.text && k.value == value) {
      return c;
    }
  }
  return -1;
}

void visit_case(const Pass &ps, const lim_field &f, int c, uint8_t *base, const char *prefix,
                const Snapshot *snaps, int nsnap, tal_status *st) {
  const lim_case &k = f.cases[c];
  // A case may have no table: the selector value is known but there is nothing to visit.
  if (!k.sub) return;
  if (!k.member) {
    // An unnamed member adds no level to the key: its fields appear under the record's own prefix,
    // and its failures go straight to the caller's status.
    visit_fields(ps, k.sub, base + k.offset, prefix, snaps, nsnap, st);
    return;
  }
  char key[KEY_SIZE];
  key_base(key, prefix, k.member);
  tal_status s = visit_struct(ps, k.sub, base + k.offset, key);
  if (!tal_ok(s)) *st = s;
}

// The chosen member is visited; in the read modes the keys of the others
// are looked up too, only to be marked: a file that still holds them (the
// record's setting was changed by hand) names fields that are passed over,
// not keys of no field.  A probe visits every member.
void visit_select(const Pass &ps, const lim_field &f, uint8_t *base, const char *prefix,
                  const Snapshot *snaps, int nsnap, tal_status *st) {
  // With -1 no case equals c, so a probe's loop below reaches all the members, including those of
  // selects nested in a member already being probed.
  int c = ps.probe ? -1 : choose_case(ps, f, base, snaps, nsnap);
  if (c >= 0 && c < f.ncases) visit_case(ps, f, c, base, prefix, snaps, nsnap, st);
  if (!reads(ps.mode)) return;
  // A copy, because the caller goes on with its own pass and must still store the fields that
  // follow.
  Pass probe = ps;
  probe.probe = true;
  for (int k = 0; k < f.ncases; k++)
    if (k != c) visit_case(probe, f, k, base, prefix, snaps, nsnap, st);
}

bool entry_set(const lim_field &f, const uint8_t *base) {
  // Nested records, selects and the other kinds count as unset, so they cannot open a guard that
  // looks ahead.
  if (f.kind != LIM_K_NUM && f.kind != LIM_K_STR) return false;
  // Uses the full bound, not the counted part: a value beyond the current count still makes the
  // entry set.
  for (int k = 0; k < f.count; k++) {
    int i = f.first + k;
    for (int j = 0; j < (f.kind == LIM_K_NUM ? f.n2 : 1); j++) {
      const uint8_t *p = base + f.offset + static_cast<size_t>(i) * f.stride + static_cast<size_t>(j) * f.size;
      if (f.kind == LIM_K_STR ? *p != 0 : load(p, f.type) != 0) return true;
    }
  }
  return false;
}

// Whether a guard lets the following entries be visited.
bool guard_passes(const Pass &ps, const lim_struct *s, int at, const uint8_t *base) {
  const lim_field &f = s->fields[at];
  switch (f.test) {
  case LIM_IF_SET: return ref_set(base, f.ref);
  case LIM_IF_NOT_BLANK: return base[f.ref.offset] != ' ';
  case LIM_IF_HOOK: return f.check ? f.check(base, ps.mode) : true;
  case LIM_IF_NEXT_SET:
    // Looks at up to count entries behind the guard, stopping at the table's end; one nonzero
    // element in them is enough.
    for (int k = at + 1; k < s->nfields && k <= at + f.count; k++)
      if (entry_set(s->fields[k], base)) return true;
    return false;
  }
  return true;
}

void visit_alias(const Pass &ps, const lim_field &f, uint8_t *base, const char *prefix, tal_status *st) {
  // An older key is accepted on reading but is not written, checked or repaired.
  if (!reads(ps.mode)) return;
  char key[KEY_SIZE];
  key_base(key, prefix, f.name);
  lim_entry *e = lim_findEntry(ps.batch, key);
  if (!e) return;
  if (ps.probe) {
    lim_detail::note_passed_over(e);
    return;
  }
  // One entry can fill several targets: with count 3 its value is read three times, into places
  // one stride apart.
  for (int t = 0; t < f.count; t++) {
    uint8_t *p = base + f.ref.offset + static_cast<size_t>(t) * f.stride;
    if (f.ref.type == LIM_CHAR) lim_readString(reinterpret_cast<char *>(p), f.ref.size, e, st, ps.mode, f.flags);
    else read_number(ps, f.ref.type, p, f.min, f.max, key, e, f.flags, st);
  }
}

// Walks the entries strictly in table order, on which the result depends: a selector has to stand
// before its select for a read to choose by the new value.
void visit_fields(const Pass &ps, const lim_struct *s, uint8_t *base, const char *prefix,
                  const Snapshot *snaps, int nsnap, tal_status *st) {
  for (int at = 0; at < s->nfields; at++) {
    const lim_field &f = s->fields[at];
    switch (f.kind) {
    case LIM_K_NUM: visit_number(ps, f, base, prefix, st); break;
    case LIM_K_STR: visit_string(ps, f, base, prefix, st); break;
    case LIM_K_SUB: visit_sub(ps, f, base, prefix, st); break;
    case LIM_K_SELECT: visit_select(ps, f, base, prefix, snaps, nsnap, st); break;
    case LIM_K_ALIAS: visit_alias(ps, f, base, prefix, st); break;
    case LIM_K_GUARD:
      // Other modes ignore guards, so reading, defaults and comparison reach the guarded fields
      // too.
      if (ps.trimmed && !guard_passes(ps, s, at, base)) {
        // Ends this table's walk only; an enclosing record goes on with its next entry.
        if (f.skip == LIM_REST) return;
        // The loop's own increment steps off the guard: at entry 4 with skip 2, entries 5 and 6
        // are passed over and the walk resumes at 7.
        at += f.skip;
      }
      break;
    case LIM_K_COMMENT:
      // Comparison output gets no comment lines, so it holds just key and value lines.
      if (ps.mode == LIM_MODE_WRITE && ps.out) {
        if (f.emit) f.emit(ps.out);
        else if (f.name) fputs(f.name, ps.out);
      }
      break;
    }
  }
}

tal_status visit_struct(const Pass &ps, const lim_struct *s, uint8_t *base, const char *prefix) {
  Snapshot snaps[MAX_SNAPSHOTS];
  int nsnap = 0;
  // All snapshots are taken before the first field is visited, because the pass may overwrite the
  // selectors.
  for (int at = 0; at < s->nfields && nsnap < MAX_SNAPSHOTS; at++) {
    const lim_field &f = s->fields[at];
    if (f.kind != LIM_K_SELECT || f.rule != LIM_SEL_ENTRY || f.choose) continue;
    Snapshot &sn = snaps[nsnap++];
    sn.field = &f;
    sn.value = 0;
    memset(sn.text, 0, sizeof sn.text);
    if (f.ref.type == LIM_CHAR) {
      // At most 31 bytes are copied, so the zeroed buffer stays terminated even when the selector
      // fills its field.
      size_t n = f.ref.size < sizeof sn.text - 1 ? f.ref.size : sizeof sn.text - 1;
      memcpy(sn.text, base + f.ref.offset, n);
    } else {
      sn.value = cut(load(base + f.ref.offset, f.ref.type), INT64_MIN, INT64_MAX);
    }
  }
  tal_status st = TAL_SUCCESS;
  visit_fields(ps, s, base, prefix, snaps, nsnap, &st);
  return st;
}

} // namespace

tal_status lim_run_table(const lim_struct *table, void *object, int mode, const char *prefix, void *io) {
  // Mode 5 lies inside the range but has no pass here. The test comes first, so a refused mode
  // leaves the object untouched.
  if (mode < 0 || mode == 5 || mode > LIM_MODE_MEMORY) return tal_status_args(LIM_BAD_MODE, 2, "%d", mode);
  Pass ps{};
  ps.mode = mode;
  ps.trimmed = mode == LIM_MODE_CHECK || mode == LIM_MODE_REPAIR || mode == LIM_MODE_WRITE;
  // The meaning of io follows the mode: a stream for checking to comparison, a batch of entries
  // for the read modes. It is ignored by the minimum, maximum and default passes.
  if (mode >= LIM_MODE_CHECK && mode <= LIM_MODE_COMPARE) ps.out = static_cast<FILE *>(io);
  if (reads(mode)) ps.batch = static_cast<lim_entries *>(io);
  return visit_struct(ps, table, static_cast<uint8_t *>(object), prefix);
}

tal_status lim_desc_table(const lim_family *family, const char *structName, void *object, int mode,
                          const char *prefix, void *io) {
  // Names are compared exactly, case included, and the first match is run.
  for (int k = 0; k < family->count; k++)
    if (strcmp(structName, family->structs[k]->name) == 0)
      return lim_run_table(family->structs[k], object, mode, prefix, io);
  return tal_status_args(LIM_BAD_STRUCT, 1, structName);
}
