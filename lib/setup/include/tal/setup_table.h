// Descriptor tables: every setup structure is a table of entries that the
// one interpreter (lim_desc_table) runs in any mode.  Entries list the fields
// in visiting order; offsets come from the C++ record, so the visiting order
// may differ from the memory order.
//
// Entry kinds:
//   number, string      a field, or an array of them (one key per element)
//   sub                 a nested record, or an array of records
//   select              a member chosen by a selector field (unions, field
//                       groups whose limits depend on a code)
//   guard               in the trimmed modes 3, 4 and 6: skip the next
//                       entries unless a field is set
//   alias               an older key, looked up in the read modes only
//   comment             text written in mode 6 only
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "tal/setup.h"

enum lim_type : uint8_t { LIM_I8, LIM_U8, LIM_I16, LIM_U16, LIM_I32, LIM_U32, LIM_F32, LIM_F64, LIM_CHAR };
enum lim_kind : uint8_t { LIM_K_NUM, LIM_K_STR, LIM_K_SUB, LIM_K_SELECT, LIM_K_GUARD, LIM_K_ALIAS, LIM_K_COMMENT };

// Guards: what is tested.
enum lim_guard_test : uint8_t {
  LIM_IF_SET,        // ref is not 0 (a string: not empty)
  LIM_IF_NEXT_SET,   // any element of the next `count` entries is not 0 / not empty
  LIM_IF_NOT_BLANK,  // ref string does not begin with a blank
  LIM_IF_HOOK,       // test(record, mode)
};

// Selectors: which value decides.
enum lim_select_rule : uint8_t {
  LIM_SEL_LIVE,   // the selector's present value, in every mode
  LIM_SEL_ENTRY,  // the value after the selector's own visit in modes 4 and 8-11,
                  // the value on entry to the record in every other mode
};

constexpr uint16_t LIM_REST = 0xFFFF;  // guard: skip to the end of the record
constexpr int64_t LIM_ANY = INT64_MIN; // select case matching any value

struct lim_struct;

// A field of the record that the entry belongs to.
struct lim_ref {
  uint32_t offset = 0;
  lim_type type = LIM_U8;
  uint16_t size = 0;  // bytes (strings)
};

struct lim_case {
  int64_t value = LIM_ANY;          // numeric selector value
  const char *text = nullptr;       // text selector value, compared without regard to case
  const char *member = nullptr;     // key segment ("dsi.network"); null: inline under the same prefix
  uint32_t offset = 0;              // start of the member from the start of the selecting record
  const lim_struct *sub = nullptr;  // fields of the member; null: nothing visited
};

struct lim_field {
  lim_kind kind = LIM_K_NUM;
  lim_type type = LIM_U8;
  uint8_t flags = 0;
  uint8_t ndims = 0;                 // index levels of the key (0, 1, 2)
  const char *name = nullptr;        // member name; older key (alias); text (comment)
  uint32_t offset = 0;               // element [0][0]
  uint32_t size = 0;                 // bytes of one element (a string's size)
  uint32_t stride = 0;               // bytes between elements of the first index
  uint16_t first = 0, count = 1;     // first index runs first .. first+count-1
  uint16_t n2 = 1;                   // second index runs 0 .. n2-1
  double def = 0, min = 0, max = 0;
  const char *deftext = "";          // string default
  const lim_struct *sub = nullptr;   // nested record
  lim_ref ref{};                     // count field, tested field, selector, alias target
  bool counted = false;              // trimmed modes: only the first <ref> elements
  uint16_t skip = 0;                 // guard: entries skipped when the test fails
  lim_guard_test test = LIM_IF_SET;
  lim_select_rule rule = LIM_SEL_LIVE;
  const lim_case *cases = nullptr;   // select: first match wins
  uint16_t ncases = 0;
  int (*choose)(const void *record, int mode) = nullptr;  // select hook: case index or -1
  bool (*check)(const void *record, int mode) = nullptr;  // guard hook
  void (*emit)(FILE *out) = nullptr;                      // comment hook
};

struct lim_struct {
  const char *name;
  uint32_t size;
  const lim_field *fields;
  uint16_t nfields;
};

// A family: the structures that one descriptor answers, in comparison order.
struct lim_family {
  const lim_struct *const *structs;
  uint16_t count;
};

// The interpreter: the body of every family descriptor.
tal_status lim_desc_table(const lim_family *family, const char *structName, void *object,
                          int mode, const char *prefix, void *io);
// Runs one table on a record (no name lookup).
tal_status lim_run_table(const lim_struct *table, void *object, int mode, const char *prefix,
                         void *io);

// ---- building tables ----------------------------------------------------

template <class T> constexpr lim_type lim_type_of() {
  using U = std::remove_cv_t<std::remove_all_extents_t<T>>;
  if constexpr (std::is_same_v<U, char>) return LIM_CHAR;
  else if constexpr (std::is_same_v<U, float>) return LIM_F32;
  else if constexpr (std::is_same_v<U, double>) return LIM_F64;
  else if constexpr (std::is_same_v<U, int8_t> || std::is_same_v<U, signed char>) return LIM_I8;
  else if constexpr (std::is_same_v<U, uint8_t> || std::is_same_v<U, bool>) return LIM_U8;
  else if constexpr (std::is_same_v<U, int16_t>) return LIM_I16;
  else if constexpr (std::is_same_v<U, uint16_t>) return LIM_U16;
  else if constexpr (std::is_same_v<U, int32_t>) return LIM_I32;
  else if constexpr (std::is_same_v<U, uint32_t>) return LIM_U32;
  else static_assert(sizeof(U) == 0, "field type without a setup form");
}

// Number field (scalar, T[n] or T[n][m]).
template <class T>
constexpr lim_field lim_num(const char *name, uint32_t offset, double def, double min, double max,
                            uint8_t flags = 0) {
  static_assert(std::rank_v<T> <= 2, "at most two indices");
  lim_field f;
  f.kind = LIM_K_NUM;
  f.type = lim_type_of<T>();
  f.flags = flags;
  f.name = name;
  f.offset = offset;
  f.ndims = std::rank_v<T>;
  f.size = sizeof(std::remove_all_extents_t<T>);
  if constexpr (std::rank_v<T> >= 1) {
    f.count = std::extent_v<T, 0>;
    f.stride = sizeof(std::remove_extent_t<T>);
  }
  if constexpr (std::rank_v<T> == 2) f.n2 = std::extent_v<T, 1>;
  f.def = def;
  f.min = min;
  f.max = max;
  return f;
}

// One element i of a one-index number array, with limits of its own.
template <class T>
constexpr lim_field lim_num_elem(const char *name, uint32_t offset, uint16_t i, double def,
                                 double min, double max, uint8_t flags = 0) {
  static_assert(std::rank_v<T> == 1, "one element of a one-index array");
  lim_field f = lim_num<T>(name, offset, def, min, max, flags);
  f.first = i;
  f.count = 1;
  return f;
}

// String field char[n], or an array char[k][n] of strings.
template <class T>
constexpr lim_field lim_str(const char *name, uint32_t offset, const char *deftext,
                            uint8_t flags = 0) {
  static_assert(lim_type_of<T>() == LIM_CHAR && std::rank_v<T> >= 1 && std::rank_v<T> <= 2,
                "a string is char[n] or char[k][n]");
  lim_field f;
  f.kind = LIM_K_STR;
  f.type = LIM_CHAR;
  f.flags = flags;
  f.name = name;
  f.offset = offset;
  f.deftext = deftext;
  if constexpr (std::rank_v<T> == 1) {
    f.size = std::extent_v<T, 0>;
  } else {
    f.ndims = 1;
    f.count = std::extent_v<T, 0>;
    f.size = std::extent_v<T, 1>;
    f.stride = std::extent_v<T, 1>;
  }
  return f;
}

// Nested record (scalar, T[n] or T[n][m]).
template <class T>
constexpr lim_field lim_sub(const char *name, uint32_t offset, const lim_struct *sub) {
  static_assert(std::rank_v<T> <= 2, "at most two indices");
  lim_field f;
  f.kind = LIM_K_SUB;
  f.name = name;
  f.offset = offset;
  f.sub = sub;
  f.ndims = std::rank_v<T>;
  f.size = sizeof(std::remove_all_extents_t<T>);
  if constexpr (std::rank_v<T> >= 1) {
    f.count = std::extent_v<T, 0>;
    f.stride = sizeof(std::remove_extent_t<T>);
  }
  if constexpr (std::rank_v<T> == 2) f.n2 = std::extent_v<T, 1>;
  return f;
}

// In the trimmed modes the array visits only the first <count field> elements.
constexpr lim_field lim_counted(lim_field f, lim_ref countField) {
  f.counted = true;
  f.ref = countField;
  return f;
}

template <class T> constexpr lim_ref lim_ref_of(uint32_t offset) {
  return lim_ref{offset, lim_type_of<T>(), static_cast<uint16_t>(sizeof(T))};
}

constexpr lim_field lim_guard(lim_guard_test test, lim_ref ref, uint16_t skip, uint16_t nextCount = 0,
                              bool (*check)(const void *, int) = nullptr) {
  lim_field f;
  f.kind = LIM_K_GUARD;
  f.test = test;
  f.ref = ref;
  f.skip = skip;
  f.count = nextCount;
  f.check = check;
  return f;
}

template <size_t N>
constexpr lim_field lim_select(lim_ref selector, lim_select_rule rule, const lim_case (&cases)[N],
                               int (*choose)(const void *, int) = nullptr) {
  lim_field f;
  f.kind = LIM_K_SELECT;
  f.ref = selector;
  f.rule = rule;
  f.cases = cases;
  f.ncases = N;
  f.choose = choose;
  return f;
}

// Older key for a number: looked up once per target, targets n apart by stride.
template <class T>
constexpr lim_field lim_alias(const char *key, uint32_t target, double min, double max,
                              uint16_t n = 1, uint32_t stride = 0, uint8_t flags = 0) {
  lim_field f;
  f.kind = LIM_K_ALIAS;
  f.name = key;
  f.ref = lim_ref_of<std::remove_all_extents_t<T>>(target);
  f.type = f.ref.type;
  f.min = min;
  f.max = max;
  f.count = n;
  f.stride = stride;
  f.flags = flags;
  return f;
}

// Older key for a string field char[n].
template <class T>
constexpr lim_field lim_alias_str(const char *key, uint32_t target, uint16_t n = 1,
                                  uint32_t stride = 0, uint8_t flags = 0) {
  static_assert(lim_type_of<T>() == LIM_CHAR && std::rank_v<T> == 1, "alias of a char[n] field");
  lim_field f;
  f.kind = LIM_K_ALIAS;
  f.name = key;
  f.ref = lim_ref{target, LIM_CHAR, static_cast<uint16_t>(std::extent_v<T, 0>)};
  f.type = LIM_CHAR;
  f.count = n;
  f.stride = stride;
  f.flags = flags;
  return f;
}

constexpr lim_field lim_comment(const char *text, void (*emit)(FILE *) = nullptr) {
  lim_field f;
  f.kind = LIM_K_COMMENT;
  f.name = text;
  f.emit = emit;
  return f;
}

template <size_t N> constexpr lim_struct lim_table(const char *name, uint32_t size, const lim_field (&f)[N]) {
  return lim_struct{name, size, f, static_cast<uint16_t>(N)};
}

// Shorthands with the type taken from the record: S the record, m the member.
#define LIM_NUM(S, m, def, min, max, ...) lim_num<decltype(S::m)>(#m, offsetof(S, m), def, min, max __VA_OPT__(,) __VA_ARGS__)
#define LIM_NUM_ELEM(S, m, i, def, min, max, ...) \
  lim_num_elem<decltype(S::m)>(#m, offsetof(S, m), i, def, min, max __VA_OPT__(,) __VA_ARGS__)
#define LIM_STR(S, m, deftext, ...) lim_str<decltype(S::m)>(#m, offsetof(S, m), deftext __VA_OPT__(,) __VA_ARGS__)
#define LIM_SUB(S, m, table) lim_sub<decltype(S::m)>(#m, offsetof(S, m), &table)
#define LIM_REF(S, m) lim_ref_of<decltype(S::m)>(offsetof(S, m))
#define LIM_TABLE(S, fields) lim_table(#S, sizeof(S), fields)
