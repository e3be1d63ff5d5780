// Lineplan ribbon check: a modelled chain of cards (working, broken links,
// a chain whose far cards cannot hear each other), the backplane order of
// simulated KX-44 cards, and the configure run on simulated cards of every
// kind joined by the simulator's ribbon, working or broken between two cards.
#include <cstdlib>

#include "test_lpl_rig.h"
#include "vez/lineplan_engine.h"
#include "vez/zel8rx.h"
#include "vez/zel8tx.h"

using lpltest::LplTest;

namespace {

// A chain of cards joined by ribbons.  A card sees its own data bit, and
// another card's when every link between them carries: the ribbon is good and both of its
// ends have their link bit on.  Far cards may be made deaf to each other.
struct Chain {
  int n = 0;
  uint32_t reg[LPL_LINK_ENDS] = {};
  int id[LPL_LINK_ENDS] = {};
  bool broken[LPL_LINK_ENDS] = {};
  bool farDeaf = false;
  bool carries(int l) const { return !broken[l] && (reg[l] & 2) && (reg[l + 1] & 1); }
};
struct FakeCard {
  Chain *chain;
  int k;
};

uint32_t fake_read(void *c) {
  auto *f = static_cast<FakeCard *>(c);
  const Chain &ch = *f->chain;
  uint32_t v = ch.reg[f->k] & 0xF;
  for (int m = 0; m < ch.n; m++) {
    if (!(ch.reg[m] & 8)) continue;
    int lo = m < f->k ? m : f->k, hi = m < f->k ? f->k : m;
    if (ch.farDeaf && hi - lo > 1) continue;
    bool ok = true;
    for (int l = lo; l < hi; l++) ok = ok && ch.carries(l);
    if (ok) v |= 1u << ch.id[m];
  }
  return v;
}
void fake_update(void *c, uint32_t clear, uint32_t set) {
  auto *f = static_cast<FakeCard *>(c);
  uint32_t &r = f->chain->reg[f->k];
  r = (r & ~clear) | set;
}

struct RibbonCase {
  const char *what;
  int n;
  bool broken[3];
  bool farDeaf;
  const char *message;  // after the order line
  int errors;
  uint32_t links[4];    // link bits 0-1 of each card afterwards
};

TEST(LplRibbon, ChainsOfCards) {
  const RibbonCase cases[] = {
      {"all good", 3, {}, false, "  VevaViverev ribbons between PCI cards are all working properly\n", 0, {2, 3, 1}},
      {"four good", 4, {}, false, "  VevaViverev ribbons between PCI cards are all working properly\n", 0,
       {2, 3, 3, 1}},
      {"2-3 broken", 3, {false, true}, false, "  WARNING: VevaViverev failure between cards (2-3)\n", 1, {2, 1, 0}},
      {"both broken", 3, {true, true}, false, "  WARNING: VevaViverev failure between cards (1-2) (2-3)\n", 2,
       {0, 0, 0}},
      {"far cards deaf", 3, {}, true, "  WARNING: VevaViverev overall communication failure detected\n", 1, {2, 3, 1}},
  };
  const char *kinds[4] = {"Rx", "Tx", "Io", "Io"};
  const int ids[4] = {5, 6, 8, 9};
  for (const RibbonCase &c : cases) {
    Chain chain;
    chain.n = c.n;
    chain.farDeaf = c.farDeaf;
    for (int l = 0; l < 3; l++) chain.broken[l] = c.broken[l];
    FakeCard cards[LPL_LINK_ENDS];
    lplLinkEnd ends[LPL_LINK_ENDS];
    for (int k = 0; k < c.n; k++) {
      chain.id[k] = ids[k];
      chain.reg[k] = 3;  // link bits left on from before
      cards[k] = {&chain, k};
      ends[k] = {kinds[k], ids[k], 100 + k, &cards[k], fake_read, fake_update, k == 3};
    }
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    lplResetErrors();
    lplCheckRibbons(ends, c.n, out);
    fclose(out);
    std::string text(buf, len);
    free(buf);
    std::string order = "  Assuming PCI backplane order:  1:Rx-100  2:Tx-101  3:Io-102";
    if (c.n == 4) order += "  4:Io-103";
    EXPECT_EQ(text, order + "\n" + c.message) << c.what;
    EXPECT_EQ(lplErrors(), c.errors) << c.what;
    for (int k = 0; k < c.n; k++) {
      EXPECT_EQ(chain.reg[k] & 3, c.links[k]) << c.what << " card " << k + 1;
      EXPECT_EQ((chain.reg[k] >> 2) & 1, k == 3 ? 1u : 0u) << c.what << " card " << k + 1;
    }
  }
}

TEST(LplRibbon, OneCardOnlySetsItsFlag) {
  Chain chain;
  chain.n = 1;
  chain.reg[0] = 3;
  FakeCard card{&chain, 0};
  lplLinkEnd end{"Io", 9, 7, &card, fake_read, fake_update, true};
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  lplResetErrors();
  lplCheckRibbons(&end, 1, out);
  fclose(out);
  EXPECT_EQ(len, 0u);
  free(buf);
  EXPECT_EQ(chain.reg[0], 4u);
  EXPECT_EQ(lplErrors(), 0);
}

class LplThreeCards : public LplTest {
protected:
  const char *simConfig() override {
    return "card kx44 0 serial=4401\ncard kx44 1 serial=4402\ncard kx44 2 serial=4403\n";
  }
  std::vector<int> units() override { return {0, 1, 2}; }
  std::vector<int> chainUnits() override { return {0}; }
};

TEST_F(LplThreeCards, BackplaneOrderTakesOneCardPerFlag) {
  lplLinkEnd ends[LPL_LINK_ENDS];
  int n = lplListLinkEnds(rx, tx, kx, ends);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ends[0].pCard, kx[1]);  // the first unit with flag 0
  EXPECT_EQ(ends[0].iId, 8);
  EXPECT_EQ(ends[0].iSerial, 4402);
  EXPECT_STREQ(ends[0].sKind, "Io");
  EXPECT_EQ(ends[1].pCard, kx[0]);
  EXPECT_EQ(ends[1].iId, 9);
  EXPECT_TRUE(ends[1].lFlag);
  // Their link words are reached under the card's own register.
  ends[1].update(ends[1].pCard, 0, 8);
  EXPECT_EQ(iKx44GetLinkWord(kx[0]) & 8, 8u);
  EXPECT_EQ(ends[1].read(ends[1].pCard) & 8, 8u);
  EXPECT_EQ(iKx44GetLinkWord(kx[1]) & 8, 0u);
}

class LplTwoCards : public LplTest {
protected:
  const char *simConfig() override {
    return "card kx44 0 serial=4401\ncard kx44 1 serial=4402\nfault kx44-1 ribbon=kx44-0\n";
  }
  std::vector<int> units() override { return {0, 1}; }
  std::vector<int> chainUnits() override { return {1}; }
};

TEST_F(LplTwoCards, RibbonFailureNamesThePairAndClearsItsLinks) {
  slot(0, "Direct");
  for (Kx44Unit *u : {kx[0], kx[1]}) kx44Wr(u, KX44_REG_LINK, 3);
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(out,
            "  Assuming PCI backplane order:  1:Io-4401  2:Io-4402\n"
            "  WARNING: VevaViverev failure between cards (1-2)\n"
            "  KX-44-0 is 'Direct' with 0 control and 0 status lines (0 active pairs)\n");
  EXPECT_EQ(lplErrorCount(ctx), 1);
  EXPECT_EQ(iKx44GetLinkWord(kx[0]) & 7, 0u);
  EXPECT_EQ(iKx44GetLinkWord(kx[1]) & 7, 4u);  // the chain-position flag
}

// Simulated cards of every kind on one ribbon.  The receivers, transmitters
// and KX-44 cards named are opened (with the option that sets their
// chain-position flag where asked); a fault may break a ribbon in the
// configuration or, from another process, once the cards are open.
struct MixCase {
  const char *name;
  const char *config;
  int rxUnits[2];    // -1 = none; unit + 10 = the secondary receiver (flag 1)
  int txUnits[2];    // -1 = none; unit + 10 = chain position 1
  int kxUnits[2];    // -1 = none; unit + 10 = chain position 1
  const char *inject;  // "vezsim inject" arguments, or null
  const char *order;
  const char *verdict;
  int errors;
};

void PrintTo(const MixCase &c, std::ostream *os) { *os << c.name; }

const char *const kWorking = "  VevaViverev ribbons between PCI cards are all working properly\n";

const MixCase kMixes[] = {
    {"RxIo", "card zel8rx 0 serial=301\ncard kx44 0 serial=4401\n", {0, -1}, {-1, -1}, {0, -1}, nullptr,
     "  1:Rx-301  2:Io-4401", kWorking, 0},
    {"TxIo", "card kx44 1 serial=4402\ncard zel8tx 0 serial=201\n", {-1, -1}, {10, -1}, {1, -1}, nullptr,
     "  1:Tx-201  2:Io-4402", kWorking, 0},
    {"RxTx", "card zel8tx 1 serial=202\ncard zel8rx 1 serial=302\n", {11, -1}, {1, -1}, {-1, -1}, nullptr,
     "  1:Rx-302  2:Tx-202", kWorking, 0},
    {"RxTxIo",
     "card zel8rx 1 rev=3 serial=301\ncard zel8tx 1 serial=201\ncard kx44 2 serial=4403\n",
     {11, -1}, {1, -1}, {2, -1}, nullptr, "  1:Rx-301  2:Tx-201  3:Io-4403", kWorking, 0},
    {"TwoRxIo", "card kx44 0 serial=4401\ncard zel8rx 0 serial=300\ncard zel8rx 1 serial=301\n",
     {0, 11}, {-1, -1}, {0, -1}, nullptr, "  1:Rx-301  2:Rx-300  3:Io-4401", kWorking, 0},
    {"TxTwoIo", "card zel8tx 0 serial=200\ncard kx44 0 serial=4400\ncard kx44 1 serial=4401\n",
     {-1, -1}, {0, -1}, {0, 11}, nullptr, "  1:Tx-200  2:Io-4400  3:Io-4401", kWorking, 0},
    {"BrokenInConfig",
     "card zel8rx 0 serial=300\ncard zel8tx 0 serial=200\ncard kx44 0 serial=4400\n"
     "fault kx44-0 ribbon=zel8tx-0\n",
     {0, -1}, {0, -1}, {0, -1}, nullptr, "  1:Rx-300  2:Tx-200  3:Io-4400",
     "  WARNING: VevaViverev failure between cards (2-3)\n", 1},
    {"BrokenByInjection",
     "card zel8rx 0 serial=300\ncard zel8tx 0 serial=200\ncard kx44 0 serial=4400\n",
     {0, -1}, {0, -1}, {0, -1}, "inject zel8rx-0 ribbon=zel8tx-0", "  1:Rx-300  2:Tx-200  3:Io-4400",
     "  WARNING: VevaViverev failure between cards (1-2)\n", 1},
    {"NotNeighboursBreakNothing",
     "card zel8rx 0 serial=300\ncard zel8tx 0 serial=200\ncard kx44 0 serial=4400\n"
     "fault kx44-0 ribbon=zel8rx-0\n",
     {0, -1}, {0, -1}, {0, -1}, nullptr, "  1:Rx-300  2:Tx-200  3:Io-4400", kWorking, 0},
};

class LplMixed : public LplTest, public testing::WithParamInterface<MixCase> {
protected:
  const char *simConfig() override { return GetParam().config; }
  std::vector<int> units() override { return {}; }
  void TearDown() override {
    for (Zel8RxUnit *u : rx)
      if (u && u->lOpen) Zel8RxClose(u);
    for (Zel8TxUnit *u : tx)
      if (u && u->lOpen) Zel8TxClose(u);
    LplTest::TearDown();
  }
};

TEST_P(LplMixed, RealRibbonCheckOnSimulatedCards) {
  const MixCase &c = GetParam();
  tal_status st = 0;
  for (int u : c.rxUnits) {
    if (u < 0) continue;
    rx[u % 10] = Zel8RxOpen(static_cast<uint32_t>(u % 10), u >= 10 ? 2 : 0, &st);
    ASSERT_EQ(st, TAL_SUCCESS) << "rx " << u;
    zel8rxWr(rx[u % 10], ZEL8RX_REG_LINK, 0xB);  // link bits and data left on from before
  }
  for (int u : c.txUnits) {
    if (u < 0) continue;
    tx[u % 10] = Zel8TxOpen(u % 10, u >= 10 ? 2 : 0, &st);
    ASSERT_EQ(st, TAL_SUCCESS) << "tx " << u;
    zel8txWr(tx[u % 10], ZEL8TX_REG_LINK, 0xF);
  }
  for (int u : c.kxUnits) {
    if (u < 0) continue;
    kx[u % 10] = Kx44Open(u % 10, u >= 10 ? 2 : 0, &st);
    ASSERT_EQ(st, TAL_SUCCESS) << "kx " << u;
    kx44Wr(kx[u % 10], KX44_REG_LINK, 0xB);
  }
  if (c.inject) taltest::sim_tool(c.inject);
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(out, std::string("  Assuming PCI backplane order:") + c.order + "\n" + c.verdict);
  EXPECT_EQ(lplErrorCount(ctx), c.errors);

  // Afterwards each card's register shows its flag and the links that work;
  // with all of them working, every card sees the data bit of every other.
  lplLinkEnd ends[LPL_LINK_ENDS];
  int n = lplListLinkEnds(rx, tx, kx, ends);
  uint32_t all = 0;
  for (int k = 0; k < n; k++) {
    ends[k].update(ends[k].pCard, 8, 8);
    all |= 1u << ends[k].iId;
  }
  for (int k = 0; k < n; k++) {
    uint32_t word = ends[k].read(ends[k].pCard);
    EXPECT_EQ((word >> 2) & 1, ends[k].lFlag ? 1u : 0u) << c.name << " card " << k + 1;
    if (c.errors == 0) {
      uint32_t links = (k > 0 ? 1u : 0u) | (k + 1 < n ? 2u : 0u);
      EXPECT_EQ(word & 3, links) << c.name << " card " << k + 1;
      EXPECT_EQ(word & 0x3F0, all) << c.name << " card " << k + 1;
    } else {
      EXPECT_NE(word & 0x3F0, all) << c.name << " card " << k + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, LplMixed, testing::ValuesIn(kMixes),
                         [](const testing::TestParamInfo<MixCase> &i) { return std::string(i.param.name); });

}  // namespace
