// The information system's product types (codes 1 to 34) with their names,
// alphabetical order and sets; product file names and directories; unique
// name suffixes; task-name suffixes; site lookups and the level label.
//
// Texts answered point into the library's tables or into a static buffer of
// the function that its next call overwrites; not reentrant.
#pragma once

#include <cstdint>

#include "tal/status.h"
#include "tal/timerec.h"

struct site_setup;

constexpr int PROD_TYPE_COUNT = 34;

// Names: the low 16 bits of the code count; unknown codes give "?????",
// "XXX" and "UNKNOWN PRODUCT".
const char *sProdTypeLongName(uint32_t code);
const char *sProdTypeName(uint32_t code);
const char *sProdTypeCode3(uint32_t code);
// The first type (ascending codes) whose short name begins the text; 0 none.
uint32_t iProdTypeFromName(const char *text);
// Alphabetical position 0..33 (0 for an unknown code), and the code at a
// position (1 for a position above 33).
int iProdTypeAlphaPos(uint32_t code);
uint32_t iProdTypeAtAlphaPos(uint32_t position);
int iProdTypeRank20(uint32_t code);   // 1..20, or 0
int iProdTypeClass(uint32_t code);    // 1..8; 6 for an unknown code

// Sets of product types: 1 when the code is a member, else 0.
int lProdTypeNotVvpWind(uint32_t code);
int lProdTypeSet8(uint32_t code);
int lProdTypeHasPriority(uint32_t code);
int lProdTypeSet26(uint32_t code);
int lProdTypeSet17(uint32_t code);
int lProdTypeSet17NoRaw(uint32_t code);
int lProdTypeNotRawStat(uint32_t code);
// Whether a product of type code may feed a product of type owner.
int lProdTypeAcceptedBy(uint32_t code, uint32_t owner);

// The directory of the product files of a type: $TAVO_PRODUCT, or
// $TAVO_PRODUCT_RAW for type 15 (RAW); each variable is read once (at most
// 79 characters kept) and its value kept for the life of the process.  The
// destination (when not null, 80 bytes) receives a copy.  When the variable
// is not set the status TAL_ENV_MISSING is reported with its name and
// stored through status (when not null), and the empty text answered; the
// variable is then read again at the next request.  status receives 1 on
// success.
const char *sProductDirectory(uint32_t code, char *destination, tal_status *status = nullptr);

// Product file names: the prefix right-aligned in three characters, then
// yymmddhhmmss, "Vnn" for a version other than 0, and a dot, written into a
// buffer of bufferSize bytes (cut to fit; a name needs the prefix length +
// 20).  Answers 1 when the month, the day (each above 99) or the version
// (outside 0..99) was clamped, else 0.
int lProdFileName(char *buffer, int bufferSize, const char *prefix, const ymds_time *time);
int lProdFileNameVersion(char *buffer, int bufferSize, const char *prefix, const ymds_time *time, int16_t version);
// Splits a product file name; 0 on success, 1 (outputs cleared) when the
// name has not the form or the prefix does not fit prefixSize bytes.
int iProdFileNameParse(const char *name, char *prefix, int prefixSize, ymds_time *time, int16_t *version);

// The type's three-letter code and four base-33 serial characters (a
// process-wide counter seeded from the millisecond clock), in a static buffer.
const char *sProdUniqueSuffix(uint32_t code);
// The counter's next value is seed + 1 (modulo 33^4); for tests.
void ProdUniqueSuffixSeed(uint32_t seed);

// Task names: 12 characters, blank-padded, no terminator.  A suffix "_X" or
// "_*" stands for _A, _B and _C; "_AB", "_BC", "_AC" for two of them;
// "_ABC" for all three.  names receives three 12-character names (36
// bytes); baseLength the length before the suffix (0 without one).  Answers
// the count of names.
int iTaskNameExpand(const char *name, char *names, int32_t *baseLength);
// Rewrites a product's task name from the ingest task name, keeping the
// product's suffix.
void ProdTaskNameFromIngest(char *taskName, const char *ingestTaskName);

// Lookups in the sites of a site setup (which may be null).
const char *sSiteCodeOfName(const char *name, const site_setup *sites);
int iSiteIndexOfName(const char *name, const site_setup *sites);
const char *sSiteNameOfCode(const char *code, const site_setup *sites);
int iSiteIndexOfCode(const char *code, const site_setup *sites);
const char *sSiteNameOfIndex(int index, const site_setup *sites);
const char *sSiteCodeOfIndex(int index, const site_setup *sites);

// "%2.2d%s" of the number and the data type's short name, in a static buffer.
const char *sLevelDtypeLabel(uint32_t dataType, int number);
