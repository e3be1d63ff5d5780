// Lineplan configure runs on simulated KX-44 cards: lineplan.conf written
// through the setup library, the lines checked through the card's registers
// and the looped-back line states, the refusals with their messages.
#include "test_lpl_rig.h"

using lpltest::bit;
using lpltest::field;
using lpltest::LplTest;
using lpltest::panel_set;
using lpltest::put;

namespace {

void pair(lplIoLinePair &lp, int rs422, int term, const char *pos, const char *neg = "") {
  lp.lRS422 = static_cast<uint8_t>(rs422);
  lp.iTerm = static_cast<int8_t>(term);
  put(lp.pinPos, pos);
  put(lp.pinNeg, neg);
}

std::string status_text(tal_status st) { return tal_status_text_static(st, 0, nullptr); }

class LplDirect : public LplTest {};

TEST_F(LplDirect, LinesEndUpAsConfigured) {
  lplKx44Assembly &io = slot(0, "Direct").Opt.Io;
  pair(io.io[0], 0, 0, "cPedAZ[0]", "cPedAZ[1]");  // TTL drivers, both lines
  pair(io.io[1], 0, 0, "cPedAZ[2]");               // one line
  pair(io.io[4], 1, 0, "~cServoPwr");              // RS-422 driver, inverted
  pair(io.io[5], 0, 1, "sLocal", "~sStandby");     // TTL receivers with the pull option
  pair(io.io[8], 0, 1, "cReset");                  // a TTL driver has no option 2
  pair(io.io[9], 1, 0, "", "cReset");              // nothing on a negative RS-422 line
  pair(io.io[10], 0, 0, "cRadiateOn", "sRadiate"); // bad mix: pinNeg refused
  put(io.Relay1, "cCabinetRelay");
  put(io.Trig0, "trigger[5]");
  put(io.Trig1, "trigger[5]");  // driver 1's alternate is trigger[6]
  put(io.Trig2, "cTrigBlank");
  put(io.TTY0_Tx, "cSigGenOn");
  put(io.TTY0_Rx, "cAux[3]");   // receivers take status names only
  put(io.TxB2B.bit00, "cAux[0]");
  put(io.RxB2B.bit01, "sAux[1]");
  put(io.SharedStsModel, "bogus");
  put(io.ioSerial0_TxRx, "TTY0");
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(status, TAL_SUCCESS);
  Kx44Unit *u = kx[0];

  EXPECT_TRUE(said("  Can't assign 'cReset'/'': " + status_text(0x6E000D)));
  EXPECT_TRUE(said("  Can't assign 'cReset' (or any signal) to negative RS422 line\n"));
  EXPECT_TRUE(said("  Can't assign 'sRadiate' (Bad mix of Drivers/Receivers)\n"));
  EXPECT_TRUE(said("  Unknown or unexpected signal name 'trigger[5]'\n"));
  EXPECT_TRUE(said("  Can't assign 'cAux[3]' (Bad mix of Drivers/Receivers)\n"));
  EXPECT_TRUE(said("  Unknown shared status hookup model 'bogus'\n"));
  EXPECT_TRUE(said("  KX-44-0 is 'Direct' with 13 control and 4 status lines (5 active pairs)\n")) << out;
  EXPECT_EQ(lplErrorCount(ctx), 6) << out;

  // Line modes: free pairs stay free.
  EXPECT_EQ(u->lineModes[0].iKind, KX44_TTL_DRIVER);
  EXPECT_EQ(u->lineModes[1].iFlags, KX44_LINE_HALF);
  EXPECT_EQ(u->lineModes[4].iKind, KX44_RS422_DRIVER);
  EXPECT_EQ(u->lineModes[5].iKind, KX44_TTL_RECEIVER);
  EXPECT_EQ(u->lineModes[5].iOption, 2);
  EXPECT_EQ(u->lineModes[8].iKind, KX44_UNUSED);
  EXPECT_EQ(u->lineModes[9].iKind, KX44_UNUSED);
  EXPECT_EQ(u->lineModes[10].iKind, KX44_TTL_DRIVER);

  // The first write drove the inverse of cServoPwr (0) on pair 4.
  EXPECT_EQ((iKx44GetInputWord(u, 0) >> 4) & 1, 1u);
  EXPECT_EQ((iKx44GetInputWord(u, 1) >> 4) & 1, 0u);
  write(ctx, 64, 1, 1);
  EXPECT_EQ((iKx44GetInputWord(u, 0) >> 4) & 1, 0u);
  write(ctx, 0, 3, 5);  // cPedAZ[0] = 1, [1] = 0, [2] = 1
  EXPECT_EQ(iKx44GetInputWord(u, 0) & 3, 3u);
  EXPECT_EQ(iKx44GetInputWord(u, 1) & 1, 0u);
  write(ctx, 72, 1, 1);
  EXPECT_EQ(kx44Rd(u, KX44_REG_RELAYS), 1u);

  const uint8_t *sts = lplReadStatusLines(ctx, nullptr);
  EXPECT_TRUE(bit(sts, 40));   // sLocal: a pulled-up line
  EXPECT_FALSE(bit(sts, 48));  // ~sStandby

  // Triggers: driver 0 takes its alternate source; driver 2 is cTrigBlank
  // on direct-drive byte b bit 2 and its inverse on byte a bit 2.
  EXPECT_EQ(u->iCtl27 & 0xFF, 0x11u);
  EXPECT_EQ(kx44Rd(u, KX44_REG_TRIGGER) & 0xFF, 0x11u);
  const lplCard &card = ctx->card[0];
  EXPECT_EQ((card.ctlImage[10] >> 2) & 1, 0u);
  EXPECT_EQ((card.ctlImage[9] >> 2) & 1, 1u);
  write(ctx, 96, 1, 1);
  EXPECT_EQ((card.ctlImage[10] >> 2) & 1, 1u);
  EXPECT_EQ((card.ctlImage[9] >> 2) & 1, 0u);
  // TTY0 transmitter: cSigGenOn at 324 and its inverse at 292.
  EXPECT_EQ((card.ctlImage[10] >> 4) & 1, 0u);
  EXPECT_EQ((card.ctlImage[9] >> 4) & 1, 1u);
  // Board-to-board: enabled, bit 0 carries cAux[0].
  EXPECT_EQ(u->iCtl29, 0x80000000u);
  write(ctx, 176, 1, 1);
  EXPECT_EQ(u->iCtl29, 0x80000001u);
  EXPECT_EQ(u->ser.iLineBits, 1u);

  uint8_t mask[LPL_CTL_BYTES];
  lplGetControlMask(ctx, mask);
  for (int s : {0, 1, 2, 64, 72, 96, 104, 128, 176}) EXPECT_TRUE(bit(mask, s)) << s;
  EXPECT_FALSE(bit(mask, 160));  // cReset was refused everywhere
  EXPECT_FALSE(bit(mask, 3));
}

TEST_F(LplDirect, FirstWriteTouchesEveryRegisterLaterOnlyChangedOnes) {
  lplKx44Assembly &io = slot(0, "direct").Opt.Io;  // the kind in any case
  pair(io.io[0], 0, 0, "cPedAZ[0]");
  put(io.Relay1, "cCabinetRelay");
  put(io.Relay2, "true");
  Kx44Unit *u = kx[0];
  kx44Wr(u, KX44_REG_RELAYS, 0xABC);
  kx44Wr(u, KX44_REG_OUT_POS, 0xFFFFF);
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(lplErrorCount(ctx), 0) << out;
  EXPECT_EQ(ctx->card[0].lWritten, 1);
  EXPECT_EQ(kx44Rd(u, KX44_REG_RELAYS), 2u);  // "true" on relay 2
  EXPECT_EQ(iKx44GetInputWord(u, 0) & 1, 0u);

  kx44Wr(u, KX44_REG_RELAYS, 0x55);  // not rewritten while its image stays
  uint8_t *t = lplLock(ctx);
  t[LPL_SIG_TRUE / 8] = 0;     // the constants are restored by every write
  t[LPL_SIG_FALSE / 8] = 0xFF;
  t[0] = 1;                    // cPedAZ[0]
  lplWriteControlLines(ctx);
  lplUnlock(ctx);
  EXPECT_EQ(lplControlValues(ctx)[LPL_SIG_TRUE / 8], 1);
  EXPECT_EQ(lplControlValues(ctx)[LPL_SIG_FALSE / 8], 0);
  EXPECT_EQ(iKx44GetInputWord(u, 0) & 1, 1u);
  EXPECT_EQ(kx44Rd(u, KX44_REG_RELAYS), 0x55u);
  write(ctx, 72, 1, 1);
  EXPECT_EQ(kx44Rd(u, KX44_REG_RELAYS), 3u);
}

TEST_F(LplDirect, TxPhaseLinesTakeTheirPairs) {
  lplKx44Assembly &io = slot(0, "Direct").Opt.Io;
  put(io.TxPhaseLines, "I/O:4-11");
  pair(io.io[4], 1, 0, "cAux[1]");
  pair(io.io[12], 1, 0, "cAux[2]");
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  Kx44Unit *u = kx[0];
  EXPECT_TRUE(said("  Can't assign 'cAux[1]'/'': " + status_text(0x6E000C))) << out;
  EXPECT_EQ(lplErrorCount(ctx), 1);
  EXPECT_EQ(u->iCtl27 & 0x100, 0x100u);
  for (int p = 4; p < 12; p++) {
    EXPECT_EQ(u->lineModes[p].iKind, KX44_RS422_DRIVER) << p;
    EXPECT_EQ(u->lineModes[p].iFlags, KX44_LINE_SPECIAL) << p;
  }
  EXPECT_EQ(ctx->card[0].iExtraCtl, 8);
  EXPECT_TRUE(said("is 'Direct' with 9 control and 0 status lines (9 active pairs)")) << out;
}

TEST_F(LplDirect, SerializerOnLines12And16AndUnknownOptions) {
  lplKx44Assembly &io = slot(0, "Direct").Opt.Io;
  put(io.TxPhaseLines, "I/O:4-12");
  put(io.ioSerial0_TxRx, "Rx:12/Tx:16");
  put(io.SharedStsModel, "OSK/VR-TDWR-V1");
  pair(io.io[12], 0, 0, "sAux[4]");
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  Kx44Unit *u = kx[0];
  EXPECT_TRUE(said("  Unknown option for Tx phase outputs 'I/O:4-12'\n"));
  EXPECT_EQ(u->iCtl27 & 0x100, 0u);
  EXPECT_EQ(u->ser.iLineBits, 2u);
  // io[12] came first: the serializer's pair 12 is refused, pair 16 taken.
  EXPECT_EQ(u->lineModes[12].iKind, KX44_TTL_RECEIVER);
  EXPECT_EQ(u->lineModes[16].iKind, KX44_RS422_DRIVER);
  EXPECT_EQ(u->lineModes[16].iFlags, KX44_LINE_SPECIAL);
  ASSERT_EQ(lpltest::reported().size(), 1u);
  EXPECT_EQ(lpltest::reported()[0], 0x6E000C);
  EXPECT_EQ(ctx->card[0].nSts, 1);
  // Serializer 1 + 1, shared status 2 + the configured line.
  EXPECT_TRUE(said("with 1 control and 4 status lines (2 active pairs)")) << out;
  EXPECT_EQ(lplErrorCount(ctx), 2);
}

class LplPanel : public LplTest {
protected:
  const char *simConfig() override {
    return "card kx44 0 serial=4401\n"
           "panel kx44-0 serial=7001 jumpers=2 j1=0x01234\n";
  }
};

TEST_F(LplPanel, ConnectorPanelRoutesConnectorsRelaysAndChips) {
  lplCpAssembly &cp = slot(0, "KX44CP").Opt.Cp;
  lplSignal *j1 = &cp.J1.pin01, *j4 = &cp.J4.pin01;
  char name[24];
  for (int i = 0; i < 16; i++) {
    snprintf(name, sizeof name, "sPedAZ[%d]", i);
    put(j1[i], name);
    snprintf(name, sizeof name, "cPedEL[%d]", i);
    put(j4[i], name);
  }
  put(j1[16], "~sAux[0]");
  put(cp.J2.pin01, "sAux[5]");
  put(cp.J2.pin02, "cAux[5]");  // bad mix on a status connector
  put(cp.J6_IntRelay1, "cServoPwr");
  put(cp.J13_BNC, "cRadiateOn");
  put(cp.J3_09_22, "cAux[9]");
  put(cp.J3_10_23, "sAux[9]");
  pair(cp.J3_01_14, 0, 1, "sPWidth[0]");
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  Kx44Unit *u = kx[0];
  EXPECT_TRUE(said("  Can't assign 'cAux[5]' (Bad mix of Drivers/Receivers)\n"));
  EXPECT_EQ(lplErrorCount(ctx), 1) << out;
  EXPECT_TRUE(said("  KX-44-0 is 'KX44CP' with 20 control and 20 status lines (6 active pairs)\n")) << out;
  EXPECT_EQ(u->iParOutMask, 0x02);  // J4 drives; J1, J7, J2, J5 read
  EXPECT_EQ(u->lineModes[19].iKind, KX44_RS422_RECEIVER);
  EXPECT_EQ(u->lineModes[19].iOption, 1);

  const uint8_t *sts = lplReadStatusLines(ctx, nullptr);
  EXPECT_EQ(field(sts, 0, 16), 0x1234u);
  EXPECT_TRUE(bit(sts, 232));   // ~sAux[0]: J1 line 16 is 0
  EXPECT_TRUE(bit(sts, 104));   // sPWidth[0] on a pulled-up pair
  EXPECT_TRUE(bit(sts, 241));   // sAux[9]: panel jumper bit 1
  EXPECT_FALSE(bit(sts, 237));  // sAux[5]: J2 reads 0

  // A mask without the parallel words leaves their image as it was.
  ASSERT_TRUE(panel_set("kx44-0", "j1=0x1ABCD"));
  uint8_t *masks = lplGetStatusMasks(ctx);
  ASSERT_NE(masks, nullptr);
  EXPECT_EQ(masks[0], 0xFF);
  EXPECT_EQ(masks[2], 0x01);      // J1 line 16
  EXPECT_EQ(masks[4 * 3], 0x01);  // J2 line 0
  EXPECT_EQ(masks[4 * 7], 0x02);  // jumper bit 1
  EXPECT_EQ(masks[LPL_MASK_BYTES], 0);  // slot 1 reads nothing
  for (int b = 0; b < 4 * 5; b++) masks[b] = 0;
  sts = lplReadStatusLines(ctx, masks);
  EXPECT_EQ(field(sts, 0, 16), 0x1234u);
  sts = lplReadStatusLines(ctx, nullptr);
  EXPECT_EQ(field(sts, 0, 16), 0xABCDu);
  EXPECT_FALSE(bit(sts, 232));
  free(masks);

  write(ctx, 16, 16, 0xBEEF);
  EXPECT_EQ(kx44Rd(u, KX44_REG_PARALLEL0 + 1) & 0xFFFFF, 0xBEEFu);
  uint32_t w32 = kx44Rd(u, KX44_REG_PANEL);
  EXPECT_EQ((w32 >> 5) & 1, 0u);   // cServoPwr on J6 relay 1
  EXPECT_EQ((w32 >> 12) & 1, 0u);  // J13: cRadiateOn
  EXPECT_EQ((w32 >> 14) & 1, 1u);  //      and its inverse
  EXPECT_EQ((w32 >> 23) & 3, 1u);  // J3_09_22 drives, J3_10_23 receives
  write(ctx, 64, 1, 1);
  write(ctx, 104, 1, 1);
  w32 = kx44Rd(u, KX44_REG_PANEL);
  EXPECT_EQ((w32 >> 5) & 1, 1u);
  EXPECT_EQ((w32 >> 12) & 1, 1u);
  EXPECT_EQ((w32 >> 14) & 1, 0u);
  EXPECT_EQ(w32 & 0x17, 0x17u);  // the panel link stays powered
}

TEST_F(LplPanel, TdwrPanelFixesItsLines) {
  lplTdwrV1Assembly &td = slot(0, "TDWRV1").Opt.TdwrV1;
  pair(td.J3_07_20, 0, 0, "sAux[2]");  // a half receiver beside terminated pairs
  pair(td.J3_08_21, 0, 0, "sAux[3]", "sAux[4]");  // a whole one cannot be
  put(td.J14_BNC, "trigger[1]");
  put(td.J5.pin20, "cAux[20]");
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  Kx44Unit *u = kx[0];
  EXPECT_TRUE(said("  Can't assign 'sAux[3]'/'sAux[4]': " + status_text(0x6E000C))) << out;
  EXPECT_EQ(lplErrorCount(ctx), 1);
  for (int p = 12; p <= 18; p++) EXPECT_EQ(u->lineModes[p].iKind, KX44_RS422_DRIVER) << p;
  for (int p : {8, 9}) {
    EXPECT_EQ(u->lineModes[p].iKind, KX44_RS422_RECEIVER) << p;
    EXPECT_EQ(u->lineModes[p].iOption, 4) << p;
  }
  EXPECT_EQ(u->lineModes[10].iKind, KX44_TTL_RECEIVER);
  EXPECT_EQ(u->ser.iLineBits, 3u);
  EXPECT_EQ(u->iCtl43 & 1, 1u);
  EXPECT_EQ(u->iCtl27 & 0xFF, 0x01u);
  EXPECT_EQ(u->iParOutMask, 0x10);
  EXPECT_TRUE(said("  KX-44-0 is 'TDWRV1' with 2 control and 3 status lines (15 active pairs)\n")) << out;
  write(ctx, 196, 1, 1);
  EXPECT_EQ(kx44Rd(u, KX44_REG_PARALLEL0 + 4) & 0xFFFFF, 1u << 19);
}

class LplNoPanel : public LplTest {};

TEST_F(LplNoPanel, MissingAndUnknownBackpanels) {
  struct Case {
    const char *kind;
    const char *message;
  } cases[] = {
      {"KX44CP", "  Missing backpanel for KX-44-0\n"},
      {"TDWRV1", "  Missing backpanel for KX-44-0\n"},
      {"KX44", "  Unknown backpanel 'KX44' for KX-44-0\n"},
  };
  for (const Case &c : cases) {
    cfg = lplConfig{};
    lplKx44Instance &k = slot(0, c.kind);
    put(k.Opt.Cp.J1.pin01, "cAux[0]");
    lplContext *ctx = configure();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(status, TAL_SUCCESS);
    EXPECT_EQ(out, c.message) << c.kind;
    EXPECT_EQ(lplErrorCount(ctx), 1) << c.kind;
    EXPECT_EQ(ctx->card[0].nCtl + ctx->card[0].nSts, 0) << c.kind;
    EXPECT_EQ(iKx44ActivePairs(kx[0]), 0) << c.kind;
  }
}

TEST_F(LplNoPanel, MissingConfigurationRoutesNothing) {
  lplContext *ctx = configure(false);
  ASSERT_NE(ctx, nullptr);
  EXPECT_NE(status, TAL_SUCCESS);
  EXPECT_NE(status_text(status).find("lineplan.conf"), std::string::npos) << status_text(status);
  EXPECT_EQ(lplErrorCount(ctx), 1);
  EXPECT_EQ(out, "");
  // The context is still safe to use.
  uint8_t *t = lplLock(ctx);
  t[0] = 0xFF;
  lplWriteControlLines(ctx);
  lplUnlock(ctx);
  EXPECT_EQ(lplReadStatusLines(ctx, nullptr), lplStatusValues(ctx));
  EXPECT_EQ(ctx->card[0].lWritten, 0);
}

TEST_F(LplNoPanel, UnusedSlotsAreClearedInTheCopy) {
  pair(slot(0, "Direct").Opt.Io.io[3], 0, 0, "cAux[7]");
  pair(slot(1, "Direct").Opt.Io.io[3], 0, 0, "cAux[8]");  // no unit 1
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  lplConfig *c = lplGetConfig(ctx);
  ASSERT_EQ(c, &ctx->config);
  EXPECT_EQ(lplGetConfig(nullptr), nullptr);
  EXPECT_STREQ(c->Kx44[0].Opt.Io.io[3].pinPos, "cAux[7]");
  EXPECT_EQ(c->Kx44[1].lInUse, 0u);
  EXPECT_EQ(c->Kx44[1].Opt.Io.io[3].pinPos[0], '\0');
  EXPECT_EQ(c->Kx44[1].sExtPanel[0], '\0');
  EXPECT_EQ(ctx->card[1].nCtl, 0);
  EXPECT_EQ(lplErrorCount(ctx), 0);
}

TEST_F(LplNoPanel, Zel88dFixesItsLines) {
  lplZel88dAssembly &z = slot(0, "ZEL88D").Opt.Zel88d;
  pair(z.spare1, 1, 0, "cAux[2]");
  pair(z.spare3, 0, 0, "cAux[3]");  // a TTL driver beside RS-422 drivers
  Kx44Unit *u = kx[0];
  Kx44ClearFields(u, true);
  ASSERT_TRUE(lKx44SetField1(u, 5));
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(said("  Can't assign 'cAux[3]'/'': " + status_text(0x6E000C))) << out;
  EXPECT_EQ(lplErrorCount(ctx), 1);
  EXPECT_EQ(kx44Rd(u, KX44_REG_GROUP0), 0x6FF3u);      // drivers 0-1, terminated receivers 2-3
  EXPECT_EQ(kx44Rd(u, KX44_REG_GROUP0 + 4), 0x2FF7u);  // drivers 16-18, receiver 19
  EXPECT_EQ(u->lineModes[6].iKind, KX44_RS422_DRIVER);
  EXPECT_EQ(u->lineModes[6].iFlags, 0);
  EXPECT_EQ(u->iCtl42, 0u);
  EXPECT_TRUE(said("  KX-44-0 is 'ZEL88D' with 1 control and 0 status lines (18 active pairs)\n")) << out;
}

TEST_F(LplNoPanel, Kor88dPairsTheNamedFields) {
  lplKor88dAssembly &k = slot(0, "KOR88D").Opt.Kor88d;
  put(k.analogMux0, "cAux[10]");  // pair 0 negative
  put(k.analogMux1, "cAux[11]");  // pair 0 positive
  put(k.korGoLed_, "cAux[12]");   // pair 17 negative, beside a status input
  put(k.phmodFail, "sAux[0]");
  put(k.dcuOkay_, "~cAux[13]");   // pair 18: a TTL driver in the panel link's group
  pair(k.spare1, 1, 0, "sAux[1]");
  lplContext *ctx = configure();
  ASSERT_NE(ctx, nullptr);
  Kx44Unit *u = kx[0];
  EXPECT_TRUE(said("  Can't assign 'cAux[12]' (Bad mix of Drivers/Receivers)\n")) << out;
  EXPECT_TRUE(said("  Can't assign '~cAux[13]'/'': " + status_text(0x6E000C))) << out;
  EXPECT_EQ(lplErrorCount(ctx), 2);
  EXPECT_EQ(u->lineModes[0].iKind, KX44_TTL_DRIVER);
  EXPECT_EQ(u->lineModes[17].iKind, KX44_TTL_RECEIVER);
  EXPECT_EQ(u->lineModes[17].iFlags, KX44_LINE_HALF);
  EXPECT_EQ(u->lineModes[12].iKind, KX44_RS422_RECEIVER);
  write(ctx, 176 + 10, 2, 2);  // cAux[10] = 0 (negative line), cAux[11] = 1 (positive)
  EXPECT_EQ(iKx44GetInputWord(u, 0) & 1, 1u);
  EXPECT_EQ(iKx44GetInputWord(u, 1) & 1, 0u);
}

}  // namespace
