// Product types: the table against an independent alphabetical ordering,
// name lookups, unknown codes, the sets and the owner lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tal/prodtype.h"

namespace {

// Only the order is rebuilt independently here: the names, and which types count as ranked, come
// from the functions under test. The literal values are pinned in the next test.
TEST(ProdType, PositionsAndRanksFollowTheShortNames) {
  // Positions: alphabetical, except USER, VUSER and OTHER last (31, 32, 33).
  std::vector<std::string> names;
  for (uint32_t c = 1; c <= 34; c++) names.push_back(sProdTypeName(c));
  std::vector<std::string> order;
  for (const std::string &n : names)
    if (n != "USER" && n != "VUSER" && n != "OTHER") order.push_back(n);
  // Sorting 31 names fills indexes 0 to 30, so the three appended next land on 31, 32 and 33.
  std::sort(order.begin(), order.end());
  order.insert(order.end(), {"USER", "VUSER", "OTHER"});
  // Ranks: the twenty ranked types in plain alphabetical order.
  std::vector<std::string> ranked;
  // Rank 0 means unranked, so the rank itself serves as the filter.
  for (uint32_t c = 1; c <= 34; c++)
    if (iProdTypeRank20(c)) ranked.push_back(sProdTypeName(c));
  // Stops the test at once, since a wrong count would make every rank comparison below misleading.
  ASSERT_EQ(ranked.size(), 20u);
  std::sort(ranked.begin(), ranked.end());
  for (uint32_t c = 1; c <= 34; c++) {
    SCOPED_TRACE(c);
    const std::string n = sProdTypeName(c);
    // Positions count from 0. A name missing from the list would make find return end, giving 34.
    EXPECT_EQ(iProdTypeAlphaPos(c), std::find(order.begin(), order.end(), n) - order.begin());
    // Round trip: a code's position must lead back to the same code.
    EXPECT_EQ(iProdTypeAtAlphaPos(static_cast<uint32_t>(iProdTypeAlphaPos(c))), c);
    if (iProdTypeRank20(c)) {
      // Ranks count from 1 because 0 is taken: BASE is at position 0 but has rank 1.
      EXPECT_EQ(iProdTypeRank20(c), std::find(ranked.begin(), ranked.end(), n) - ranked.begin() + 1);
    }
    EXPECT_EQ(iProdTypeFromName(n.c_str()), c);   // no short name begins with an earlier one here
  }
}

TEST(ProdType, NamesLookupsAndUnknownCodes) {
  struct Case {
    uint32_t code;
    const char *name, *code3, *longName;
    // Position 0 is ambiguous: BASE has it and so do unknown codes, which class 6 tells apart in
    // these rows.
    int pos, rank, cls;
  } cases[] = {
      {1, "PPI", "PPI", "PPI", 12, 8, 1},
      {7, "RAIN1", "RN1", "Hourly Rainfall", 13, 9, 3},
      {12, "WARN", "WRN", "Warning", 28, 19, 3},
      {23, "BEAM", "BEA", "Beam Pattern", 1, 0, 7},
      {33, "BASE", "BAS", "Echo Base", 0, 1, 3},
      {34, "HMAX", "HMX", "Height of Max Z", 8, 6, 3},
      {0, "?????", "XXX", "UNKNOWN PRODUCT", 0, 0, 6},
      {35, "?????", "XXX", "UNKNOWN PRODUCT", 0, 0, 6},
      // Names look at the low 16 bits, everything else at the whole code.
      {65537, "PPI", "PPI", "PPI", 0, 0, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(sProdTypeName(c.code), c.name);
    EXPECT_STREQ(sProdTypeCode3(c.code), c.code3);
    EXPECT_STREQ(sProdTypeLongName(c.code), c.longName);
    EXPECT_EQ(iProdTypeAlphaPos(c.code), c.pos);
    EXPECT_EQ(iProdTypeRank20(c.code), c.rank);
    EXPECT_EQ(iProdTypeClass(c.code), c.cls);
  }
  struct Name {
    const char *text;
    uint32_t code;
  } names[] = {{"RAINN", 8}, {"RAIN1xyz", 7}, {"CAP", 0}, {"", 0}, {"CAPPI_1", 3}, {"ppi", 0}};
  // A lookup matches when the text begins with a short name, so RAIN1xyz gives 7. CAP is too
  // short, case matters, and no match gives 0.
  for (const Name &n : names) EXPECT_EQ(iProdTypeFromName(n.text), n.code) << n.text;
  EXPECT_EQ(iProdTypeAtAlphaPos(0), 33u);
  EXPECT_EQ(iProdTypeAtAlphaPos(33), 19u);
  // One past the last position yields code 1 rather than 0, so the result cannot reveal a bad
  // position.
  EXPECT_EQ(iProdTypeAtAlphaPos(34), 1u);
}

std::set<uint32_t> members(int (*set)(uint32_t)) {
  std::set<uint32_t> s;
  for (uint32_t c = 0; c <= 70; c++)
    if (set(c)) s.insert(c);
  // 65537 is 0x10001: a predicate that cut its argument to 16 bits would mistake it for code 1.
  for (uint32_t c : {65537u, 0xFFFFFFFFu})
    if (set(c)) s.insert(c);
  return s;
}

// The starting set must hold exactly the codes that members() probes, or the comparisons fail for
// codes that were never tried.
std::set<uint32_t> allBut(std::initializer_list<uint32_t> out) {
  std::set<uint32_t> s;
  for (uint32_t c = 0; c <= 70; c++) s.insert(c);
  s.insert({65537u, 0xFFFFFFFFu});
  for (uint32_t c : out) s.erase(c);
  return s;
}

TEST(ProdType, Sets) {
  const std::set<uint32_t> priority = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                       14, 15, 16, 21, 22, 23, 25, 26, 28, 31, 32, 33, 34};
  const std::set<uint32_t> set17 = {1, 2, 3, 4, 5, 9, 10, 11, 14, 15, 16, 21, 22, 23, 32, 33, 34};
  std::set<uint32_t> set17NoRaw = set17;
  set17NoRaw.erase(15);
  // std::set silently drops duplicates, so the sizes catch a code typed twice in the lists above.
  EXPECT_EQ(priority.size(), 26u);
  EXPECT_EQ(set17.size(), 17u);
  EXPECT_EQ(members(lProdTypeHasPriority), priority);
  EXPECT_EQ(members(lProdTypeSet26), priority);
  EXPECT_EQ(members(lProdTypeSet8), (std::set<uint32_t>{1, 3, 5, 10, 11, 32, 33, 34}));
  EXPECT_EQ(members(lProdTypeSet17), set17);
  EXPECT_EQ(members(lProdTypeSet17NoRaw), set17NoRaw);
  // The two sets defined by exclusion hold 0 and codes above 34 too.
  EXPECT_EQ(members(lProdTypeNotVvpWind), allBut({9, 22}));
  EXPECT_EQ(members(lProdTypeNotRawStat), allBut({15, 20}));
}

TEST(ProdType, AcceptedByOwner) {
  const std::set<uint32_t> trackWarn = {1, 3, 5, 7, 8, 9, 10, 11, 13, 16, 17, 32, 33, 34};
  const std::set<uint32_t> compDwell = {1, 3, 5, 7, 10, 11, 12, 17, 32, 33, 34};
  // Owner 65542 is 0x10006, whose low 16 bits are 6. Its empty set shows that the whole owner code
  // is compared.
  struct Case {
    uint32_t owner;
    std::set<uint32_t> codes;
  } cases[] = {{6, trackWarn},          {12, trackWarn}, {7, {3, 32}}, {25, {1, 3, 5, 10, 11, 17, 32, 33, 34}},
               {28, compDwell},         {31, compDwell}, {1, {}},      {0, {}},
               {35, {}},                {65542, {}}};
  for (const Case &c : cases) {
    std::set<uint32_t> got;
    for (uint32_t code = 0; code <= 70; code++)
      if (lProdTypeAcceptedBy(code, c.owner)) got.insert(code);
    EXPECT_EQ(got, c.codes) << c.owner;
  }
  // The loop above only tests for nonzero; these two lines pin the exact results 1 and 0.
  EXPECT_EQ(lProdTypeAcceptedBy(9, 6), 1);
  EXPECT_EQ(lProdTypeAcceptedBy(9, 25), 0);
}

} // namespace
