// Descriptor tables of the lineplan configuration (lim_desc_lpl), the
// comment lines of a written lineplan.conf, and its read and write functions.
#include <cstdio>

#include "tal/lineplan_conf.h"
#include "tal/setup_file.h"
#include "tal/setup_table.h"

namespace {

// Describes a lineplan configuration as constant tables, so that one set of rows carries the
// defaults, the ranges and the layout of the written file. Small records such as line pairs and
// pin groups come first, the panel assemblies are built from them, an instance selects one
// assembly by its panel type, and config_t joins the slots. The read and write functions pass a
// structure name and lim_bind_lpl to the file layer; the binder runs lim_desc_lpl, which works
// from the family of tables. The tables are constexpr, so calls share no state here that could
// change.
#define SIG(S, m) LIM_STR(S, m, "")
#define PAIR(S, m) LIM_SUB(S, m, pair_t)
#define TTL(S, m) LIM_SUB(S, m, ttl_t)

// ---- comment blocks ------------------------------------------------------

// A comment begins with a line end (an empty line).  Those that end in "#"
// without a line end stand before a line pair, whose own line end completes it.
constexpr const char *EMPTY = "\n";

// The five words offered here are the keys that opt_c holds for sExtPanel, so a type that is
// added, renamed or removed must change in both places. This text only informs whoever edits the
// file; the selection itself rests on opt_c.
constexpr const char *BACKPANEL_BLOCK =
    "\n"
    "# The remote backpanel type must be one of the following:\n"
    "#     Direct : Direct I/O with KX44 connector itself\n"
    "#     KX44CP : Standard KX44-CP connector panel\n"
    "#     KOR88D : KOR8 portion of WSR88D panel\n"
    "#     ZEL88D : ZEL8 portion of WSR88D panel\n"
    "#     TDWRV1 : OSK/VR TDWR customization of KX44-CP\n"
    "#\n";

// Shared by cp_f and io_f, so an edit shows in both assemblies. TxPhaseLines is a SIG row, which
// carries no list of options; the words here guide the person editing the file and are not a limit
// set by the row.
constexpr const char *TXPHASE_BLOCK =
    "\n"
    "# Parallel Tx phase control outputs.  Options are:\n"
    "#         I/O:4-11 : Eight KX44 RS-422 outputs #4-11.  These are\n"
    "#                      wired to J3 on the standard backpanel.\n"
    "#\n";

constexpr const char *HOOKUP_BLOCK =
    "\n"
    "# Hookup model for shared status/counter inputs.  Options are:\n"
    "#   OSK/VR-TDWR-V1 : OSK/VR Custom TDWR patchpanel, Ver.1\n"
    "#\n";

constexpr const char *SERIALIZER_BLOCK =
    "\n"
    "# Pin assignments for generic serializer #0.  Options are:\n"
    "#             TTY0 : Rx/Tx on TTY0 RS-232 line pair\n"
    "#      Rx:12/Tx:16 : Rx/Tx on lines 12/16 (J9 Pins 1/5)\n"
    "#\n";

// Stands before the trigger rows of cp_f, io_f and tdwr_f. Each of them has four such rows, as
// many as the drivers listed here.
constexpr const char *TRIGGER_BLOCK =
    "\n"
    "# BNC 75-Ohm trigger drivers direct from KX44 PCI card.\n"
    "# Special trigger assignments may also be used here:\n"
    "#    Driver-0:  'trigger[1]'  or  'trigger[5]\n"
    "#    Driver-1:  'trigger[2]'  or  'trigger[6]\n"
    "#    Driver-2:  'trigger[3]'  or  'polar[1]\n"
    "#    Driver-3:  'trigger[4]'  or  'polar[2]\n"
    "#\n";

// Ends with a finished "#" line because b2b_f starts directly with bit00 and brings no line end of
// its own.
constexpr const char *B2B_BLOCK = "\n# Board-to-Board serial Tx/Rx bits\n#\n";
// The text stops after "#"; the line end that opens pair_f then closes that line, and lRS422 of
// the first pair follows directly below. A line end added here would put an empty line between the
// heading and its first pair.
constexpr const char *J3_PAIRS = "\n# Eight KX44 line pairs on J3\n#";
// Plain signal rows follow this heading, not pairs, so it has to finish its last line itself.
constexpr const char *J3_CHIPS = "\n# Two RS-422 Tx/Rx chips on J3\n#\n";

// Signals that may be routed to any pin, in the header's two columns.
constexpr const char *CONTROL_OUTPUTS[] = {
    "cPedAZ[15:0]", "cPedEL[15:0]", "cEarthAZ[15:0]", "cEarthEL[15:0]", "cServoPwr", "cCabinetRelay",
    "cTransmitPwr", "cPWidth[3:0]", "cTrigBlank", "cRadiateOn", "cRadiateOff", "cNoiseGenOn",
    "cSigGenOn", "cSigGenCW", "cSigGen[7:0]", "cReset", "cTavoMode[2:0]", "cAux[80:0]",
    "cStepCntAZ", "cStepCntEL", "cStepUpAZ", "cStepUpEL", "true", "false",
};
constexpr const char *STATUS_INPUTS[] = {
    "sPedAZ[15:0]", "sPedEL[15:0]", "sServoPwr", "sLocal", "sStandby", "sLowerEL", "sUpperEL",
    "sProxSwAZ", "sProxSwEL", "sTransmitPwr", "sTransmitLocal", "sPWidth[3:0]", "sTrigBlank",
    "sRadiate", "sAirflowFlt", "sWavegpFlt", "sInterlockFlt", "sMagCurrentFlt", "sNoiseGenOn",
    "sSigGenOn", "sSigGenCW", "sSigGen[7:0]", "sSigGenFlt", "sReset", "sTavoMode[2:0]", "sAux[319:0]",
};

// Reached through the first row of config_f, which passes this function in place of a fixed text
// because the two-column list is put together at run time. It starts with "#" and no empty line,
// as it is the top of the file.
void emit_header(FILE *out) {
  fputs("# **********************************\n"
        "# *                                *\n"
        "# *  Lineplan Configuration File  *\n"
        "# *                                *\n"
        "# **********************************\n"
        "\n"
        "# The following general purpose control and status signals\n"
        "# can be routed to/from any available hardware pin.  The '~'\n"
        "# prefix character may be used for signal inversion. \n"
        "#\n"
        "#         Control Outputs            Status Inputs\n"
        "#        -----------------          ---------------\n",
        out);
  // Both counts come from the arrays, so a signal added to either list needs no other edit.
  constexpr size_t nc = sizeof CONTROL_OUTPUTS / sizeof CONTROL_OUTPUTS[0];
  constexpr size_t ns = sizeof STATUS_INPUTS / sizeof STATUS_INPUTS[0];
  // Runs to the end of the longer list and fills the shorter one with empty text. There are 24
  // outputs and 26 inputs, so rows 24 and 25 (sTavoMode and sAux) have a blank left column; the
  // width of 24 still pads it, which keeps the right column in line. Without the two tests the
  // shorter array would be read past its end.
  for (size_t r = 0; r < nc || r < ns; r++)
    fprintf(out, "#%24s %24s\n", r < nc ? CONTROL_OUTPUTS[r] : "", r < ns ? STATUS_INPUTS[r] : "");
  // Leaves an empty line before sVersion, whose row in config_f has no comment of its own in
  // front.
  fputs("\n", out);
}

// ---- records -------------------------------------------------------------

// Every line pair begins with a line end in a written file.
constexpr lim_field pair_f[] = {
    lim_comment(EMPTY),
    LIM_NUM(lplIoLinePair, lRS422, 0, 0, 1),
    LIM_NUM(lplIoLinePair, iTerm, 0, -1, 1),
    SIG(lplIoLinePair, pinPos),
    SIG(lplIoLinePair, pinNeg),
};
// The three numbers of a LIM_NUM row are the default, the lowest and the highest value: iTerm
// starts at 0 and may run from -1 to 1. PAIR names this table, so it has to be defined before the
// assemblies that use the macro.
constexpr lim_struct pair_t = LIM_TABLE(lplIoLinePair, pair_f);

constexpr lim_field ttl_f[] = {
    SIG(lplCpDb25GpTTL, pin01), SIG(lplCpDb25GpTTL, pin02), SIG(lplCpDb25GpTTL, pin03),
    SIG(lplCpDb25GpTTL, pin04), SIG(lplCpDb25GpTTL, pin05), SIG(lplCpDb25GpTTL, pin06),
    SIG(lplCpDb25GpTTL, pin07), SIG(lplCpDb25GpTTL, pin08), SIG(lplCpDb25GpTTL, pin09),
    SIG(lplCpDb25GpTTL, pin10), SIG(lplCpDb25GpTTL, pin11), SIG(lplCpDb25GpTTL, pin12),
    SIG(lplCpDb25GpTTL, pin13), SIG(lplCpDb25GpTTL, pin14), SIG(lplCpDb25GpTTL, pin15),
    SIG(lplCpDb25GpTTL, pin16), SIG(lplCpDb25GpTTL, pin17), SIG(lplCpDb25GpTTL, pin18),
    SIG(lplCpDb25GpTTL, pin19), SIG(lplCpDb25GpTTL, pin20),
};
// The pin rows open with no comment row, unlike a pair. A heading in front of a TTL member must
// therefore end in a complete line, as the J1 heading does with its closing "#" and line end.
constexpr lim_struct ttl_t = LIM_TABLE(lplCpDb25GpTTL, ttl_f);

constexpr lim_field b2b_f[] = {
    SIG(lplB2B, bit00), SIG(lplB2B, bit01), SIG(lplB2B, bit02), SIG(lplB2B, bit03),
    SIG(lplB2B, bit04), SIG(lplB2B, bit05), SIG(lplB2B, bit06), SIG(lplB2B, bit07),
};
// Used twice in an assembly, for TxB2B and for RxB2B. Since the table brings no line end, the
// parent puts EMPTY between the two; otherwise their sixteen lines would run together.
constexpr lim_struct b2b_t = LIM_TABLE(lplB2B, b2b_f);

// The rows give the order of the written file, and the end of each heading depends on the row
// after it. Before J9_01_14 the heading stops at "#" and the pair completes the line; before
// J6_IntRelay1 it ends with a full line because a plain signal follows. Moving a row of the other
// kind to the front of a group means changing the end of its heading too.
constexpr lim_field cp_f[] = {
    lim_comment("\n# TTL/CMOS on J1\n#\n"), TTL(lplCpAssembly, J1),
    lim_comment("\n# TTL/CMOS on J2\n#\n"), TTL(lplCpAssembly, J2),
    lim_comment("\n# TTL/CMOS on J4\n#\n"), TTL(lplCpAssembly, J4),
    lim_comment("\n# TTL/CMOS on J5\n#\n"), TTL(lplCpAssembly, J5),
    lim_comment("\n# TTL/CMOS on J7\n#\n"), TTL(lplCpAssembly, J7),
    lim_comment(J3_PAIRS),
    PAIR(lplCpAssembly, J3_01_14), PAIR(lplCpAssembly, J3_02_15), PAIR(lplCpAssembly, J3_03_16),
    PAIR(lplCpAssembly, J3_04_17), PAIR(lplCpAssembly, J3_05_18), PAIR(lplCpAssembly, J3_06_19),
    PAIR(lplCpAssembly, J3_07_20), PAIR(lplCpAssembly, J3_08_21),
    lim_comment(J3_CHIPS),
    SIG(lplCpAssembly, J3_09_22), SIG(lplCpAssembly, J3_10_23),
    lim_comment("\n# Seven KX44 line pairs on J9\n#"),
    PAIR(lplCpAssembly, J9_01_14), PAIR(lplCpAssembly, J9_02_15), PAIR(lplCpAssembly, J9_03_16),
    PAIR(lplCpAssembly, J9_04_17), PAIR(lplCpAssembly, J9_05_18), PAIR(lplCpAssembly, J9_06_19),
    PAIR(lplCpAssembly, J9_07_20),
    lim_comment(TXPHASE_BLOCK), SIG(lplCpAssembly, TxPhaseLines),
    lim_comment(HOOKUP_BLOCK), SIG(lplCpAssembly, SharedStsModel),
    lim_comment(SERIALIZER_BLOCK), SIG(lplCpAssembly, ioSerial0_TxRx),
    lim_comment("\n# Relays and relay drivers on J6\n#\n"),
    SIG(lplCpAssembly, J6_IntRelay1), SIG(lplCpAssembly, J6_IntRelay2), SIG(lplCpAssembly, J6_IntRelay3),
    lim_comment(EMPTY),
    SIG(lplCpAssembly, J6_ExtRelay1), SIG(lplCpAssembly, J6_ExtRelay2), SIG(lplCpAssembly, J6_ExtRelay3),
    SIG(lplCpAssembly, J6_ExtRelay4),
    lim_comment("\n# BNC testpoint monitors\n#\n"),
    SIG(lplCpAssembly, J13_BNC), SIG(lplCpAssembly, J16_BNC),
    lim_comment(TRIGGER_BLOCK),
    SIG(lplCpAssembly, J14_BNC), SIG(lplCpAssembly, J15_BNC), SIG(lplCpAssembly, J17_BNC),
    SIG(lplCpAssembly, J18_BNC),
    lim_comment("\n# RS232 TTY Transmitters/Receivers from KX44\n#\n"),
    SIG(lplCpAssembly, TTY0_Tx), SIG(lplCpAssembly, TTY1_Tx), SIG(lplCpAssembly, TTY0_Rx),
    SIG(lplCpAssembly, TTY1_Rx),
    lim_comment("\n"
                "# Relays from KX44 (requires jumper settings on the KX44\n"
                "# which may conflict with using the above TTY/Trig lines).\n"
                "#    Relay1  -  NO:J17      Arm:J18      NC:J15\n"
                "#    Relay2  -  NO:J11,3    Arm:J11,2    NC:J11,4\n"
                "#\n"),
    SIG(lplCpAssembly, Relay1), SIG(lplCpAssembly, Relay2),
};
constexpr lim_struct cp_t = LIM_TABLE(lplCpAssembly, cp_f);

// A single row stands for all of io, which the heading counts as twenty pairs, whereas cp_f names
// its pairs one by one. The line end in pair_f separates the pairs, so no comment rows are needed
// between them.
constexpr lim_field io_f[] = {
    lim_comment("\n# Twenty general purpose digital line pairs\n#"),
    PAIR(lplKx44Assembly, io),
    lim_comment(TXPHASE_BLOCK), SIG(lplKx44Assembly, TxPhaseLines),
    lim_comment(HOOKUP_BLOCK), SIG(lplKx44Assembly, SharedStsModel),
    lim_comment(SERIALIZER_BLOCK), SIG(lplKx44Assembly, ioSerial0_TxRx),
    lim_comment("\n# Onboard relays\n#\n"),
    SIG(lplKx44Assembly, Relay1), SIG(lplKx44Assembly, Relay2),
    lim_comment("\n# RS232 TTY transmitters/Receivers\n#\n"),
    SIG(lplKx44Assembly, TTY0_Tx), SIG(lplKx44Assembly, TTY1_Tx), SIG(lplKx44Assembly, TTY0_Rx),
    SIG(lplKx44Assembly, TTY1_Rx),
    lim_comment(TRIGGER_BLOCK),
    SIG(lplKx44Assembly, Trig0), SIG(lplKx44Assembly, Trig1), SIG(lplKx44Assembly, Trig2),
    SIG(lplKx44Assembly, Trig3),
    lim_comment(B2B_BLOCK), LIM_SUB(lplKx44Assembly, TxB2B, b2b_t),
    lim_comment(EMPTY), LIM_SUB(lplKx44Assembly, RxB2B, b2b_t),
};
constexpr lim_struct io_t = LIM_TABLE(lplKx44Assembly, io_f);

// File order, not memory order.
constexpr lim_field kor_f[] = {
    lim_comment("\n# Panel LED controls (active low)\n#\n"),
    SIG(lplKor88dAssembly, dauOkay_), SIG(lplKor88dAssembly, dcuOkay_), SIG(lplKor88dAssembly, korGoLed_),
    lim_comment("\n# Status inputs from WSR88D\n#\n"),
    SIG(lplKor88dAssembly, phmodFail), SIG(lplKor88dAssembly, chanFail), SIG(lplKor88dAssembly, opFreqRefFl),
    SIG(lplKor88dAssembly, cohoRefFail),
    lim_comment("\n# Control outputs to WSR88D\n#\n"),
    SIG(lplKor88dAssembly, driveSig40dB), SIG(lplKor88dAssembly, driveSig32dB),
    SIG(lplKor88dAssembly, driveSig16dB), SIG(lplKor88dAssembly, driveSig8dB),
    SIG(lplKor88dAssembly, driveSig4dB), SIG(lplKor88dAssembly, driveSig2dB),
    SIG(lplKor88dAssembly, driveSig1dB),
    lim_comment(EMPTY),
    SIG(lplKor88dAssembly, noiseCtrlIn), SIG(lplKor88dAssembly, p5Ion), SIG(lplKor88dAssembly, shortBeamPulse),
    SIG(lplKor88dAssembly, shortRFPulse),
    lim_comment(EMPTY),
    SIG(lplKor88dAssembly, drSigBit4), SIG(lplKor88dAssembly, drSigBit3), SIG(lplKor88dAssembly, drSigBit2),
    SIG(lplKor88dAssembly, drSigBit1),
    lim_comment(EMPTY),
    SIG(lplKor88dAssembly, drSigPos4), SIG(lplKor88dAssembly, drSigPos3), SIG(lplKor88dAssembly, drSigPos2),
    SIG(lplKor88dAssembly, drSigPos1),
    lim_comment("\n# Spare and misc lines from KX44 card\n#"),
    PAIR(lplKor88dAssembly, spare1), PAIR(lplKor88dAssembly, spare2), PAIR(lplKor88dAssembly, spare3),
    PAIR(lplKor88dAssembly, spare4), PAIR(lplKor88dAssembly, spare5),
    lim_comment(EMPTY),
    SIG(lplKor88dAssembly, analogMux0), SIG(lplKor88dAssembly, analogMux1),
    lim_comment(B2B_BLOCK), LIM_SUB(lplKor88dAssembly, TxB2B, b2b_t),
    lim_comment(EMPTY), LIM_SUB(lplKor88dAssembly, RxB2B, b2b_t),
};
// The EMPTY rows split the control outputs into groups without a new heading. None is needed
// between the spare pairs, which bring their own line ends, but one is needed before analogMux0, a
// plain signal that would otherwise follow spare5 directly.
constexpr lim_struct kor_t = LIM_TABLE(lplKor88dAssembly, kor_f);

constexpr lim_field zel_f[] = {
    lim_comment("\n# Spare lines from KX44 card\n#"),
    PAIR(lplZel88dAssembly, spare1), PAIR(lplZel88dAssembly, spare2), PAIR(lplZel88dAssembly, spare3),
};
constexpr lim_struct zel_t = LIM_TABLE(lplZel88dAssembly, zel_f);

// The note on J3_05_18 and J3_06_19 stands in place of their rows, so this table has six J3 pairs
// where cp_f has eight. The note ends with a line end although a pair follows, which leaves an
// empty line between it and J3_07_20.
constexpr lim_field tdwr_f[] = {
    lim_comment("\n# TTL/CMOS on J1\n#\n"), TTL(lplTdwrV1Assembly, J1),
    lim_comment("\n# TTL/CMOS on J2\n#\n"), TTL(lplTdwrV1Assembly, J2),
    lim_comment("\n# TTL/CMOS on J4\n#\n"), TTL(lplTdwrV1Assembly, J4),
    lim_comment("\n# TTL/CMOS on J5\n#\n"), TTL(lplTdwrV1Assembly, J5),
    lim_comment("\n# TTL/CMOS on J7\n#\n"), TTL(lplTdwrV1Assembly, J7),
    lim_comment(J3_PAIRS),
    PAIR(lplTdwrV1Assembly, J3_01_14), PAIR(lplTdwrV1Assembly, J3_02_15), PAIR(lplTdwrV1Assembly, J3_03_16),
    PAIR(lplTdwrV1Assembly, J3_04_17),
    lim_comment("\n# (Note J3_05_18 and J3_06_19 hardwired to ARP/ACP)\n"),
    PAIR(lplTdwrV1Assembly, J3_07_20), PAIR(lplTdwrV1Assembly, J3_08_21),
    lim_comment(J3_CHIPS),
    SIG(lplTdwrV1Assembly, J3_09_22), SIG(lplTdwrV1Assembly, J3_10_23),
    lim_comment(TRIGGER_BLOCK),
    SIG(lplTdwrV1Assembly, J14_BNC), SIG(lplTdwrV1Assembly, J15_BNC), SIG(lplTdwrV1Assembly, J17_BNC),
    SIG(lplTdwrV1Assembly, J18_BNC),
};
constexpr lim_struct tdwr_t = LIM_TABLE(lplTdwrV1Assembly, tdwr_f);

// The defaults 0, 3, 2 and 1 use each unit number from 0 to 3 once. Every row has its own range
// and nothing here ties the rows together, so two equal numbers are within the limits of the
// table.
constexpr lim_field orda_f[] = {
    LIM_NUM(lplOrdaPanelTest, iKx44UnitExtA, 0, 0, 3),
    LIM_NUM(lplOrdaPanelTest, iKx44UnitExtB, 3, 0, 3),
    LIM_NUM(lplOrdaPanelTest, iKx44UnitZel8, 2, 0, 3),
    LIM_NUM(lplOrdaPanelTest, iKx44UnitKor8, 1, 0, 3),
    LIM_NUM(lplOrdaPanelTest, fCathodeVolts, 7.5, 0, 20),
};
constexpr lim_struct orda_t = LIM_TABLE(lplOrdaPanelTest, orda_f);

// The assembly is chosen by the backpanel type kept on entry, or by the
// type just visited in repair and the reads; no match visits none.
constexpr lim_case opt_c[] = {
    {LIM_ANY, "KX44CP", "Opt.Cp", offsetof(lplKx44Instance, Opt.Cp), &cp_t},
    {LIM_ANY, "Direct", "Opt.Io", offsetof(lplKx44Instance, Opt.Io), &io_t},
    {LIM_ANY, "KOR88D", "Opt.Kor88d", offsetof(lplKx44Instance, Opt.Kor88d), &kor_t},
    {LIM_ANY, "ZEL88D", "Opt.Zel88d", offsetof(lplKx44Instance, Opt.Zel88d), &zel_t},
    {LIM_ANY, "TDWRV1", "Opt.TdwrV1", offsetof(lplKx44Instance, Opt.TdwrV1), &tdwr_t},
};

// The order of the rows matters. lInUse comes before the guard that tests it, and LIM_REST makes
// the guard cover what follows, so a new row belongs below it unless unused slots should carry it
// too. sExtPanel comes before the select because a read chooses by the type it has just visited.
// With the default "KX44CP" the select takes the first case, Opt.Cp.
constexpr lim_field inst_f[] = {
    LIM_NUM(lplKx44Instance, lInUse, 0, 0, 1),
    // An unused slot is its lInUse alone in check, repair and write.
    lim_guard(LIM_IF_SET, LIM_REF(lplKx44Instance, lInUse), LIM_REST),
    lim_comment(BACKPANEL_BLOCK),
    LIM_STR(lplKx44Instance, sExtPanel, "KX44CP"),
    lim_select(LIM_REF(lplKx44Instance, sExtPanel), LIM_SEL_ENTRY, opt_c),
};
constexpr lim_struct inst_t = LIM_TABLE(lplKx44Instance, inst_f);

// Slot i of Kx44 on its own, so that its banner stands before it.
constexpr lim_field slot(uint16_t i) {
  // Starts from the row for the whole Kx44 array, then narrows it to one element: slot(2) has
  // first 2 and count 1 and covers Kx44[2] alone. The index is not checked against the array, so
  // the caller must keep it in range.
  lim_field f = LIM_SUB(lplConfig, Kx44, inst_t);
  f.first = i;
  f.count = 1;
  return f;
}

// The header row must stay first to stand at the top of the file. Slots are listed by hand with
// their banners, 0 to 3; a further element of Kx44 would need its own banner and slot row to take
// part.
constexpr lim_field config_f[] = {
    lim_comment(nullptr, emit_header),
    LIM_STR(lplConfig, sVersion, "8.09"),
    lim_comment("\n# ------------------- KX44 Slot #0 -------------------\n#\n"), slot(0),
    lim_comment("\n# ------------------- KX44 Slot #1 -------------------\n#\n"), slot(1),
    lim_comment("\n# ------------------- KX44 Slot #2 -------------------\n#\n"), slot(2),
    lim_comment("\n# ------------------- KX44 Slot #3 -------------------\n#\n"), slot(3),
    lim_comment("\n# ----------------- ORDA Panel Tester ----------------\n#\n"),
    LIM_SUB(lplConfig, OrdaPanelTest, orda_t),
};
constexpr lim_struct config_t = LIM_TABLE(lplConfig, config_f);

// In the order in which the descriptor compares the names.
constexpr const lim_struct *family_s[] = {
    &pair_t, &ttl_t, &b2b_t, &cp_t, &io_t, &kor_t, &zel_t, &tdwr_t, &orda_t, &inst_t, &config_t,
};
// The size is computed from the list, so a new structure needs just its pointer in family_s, at
// the place where its name should be compared.
constexpr lim_family family{family_s, sizeof family_s / sizeof family_s[0]};

} // namespace

// Ties the general table function to this family; the behaviour for a mode comes from the rows and
// from lim_desc_table. The signature has to stay as it is, because lim_bind_lpl passes this
// function on as a callback.
tal_status lim_desc_lpl(const char *structName, void *object, int mode, const char *prefix, void *io) {
  return lim_desc_table(&family, structName, object, mode, prefix, io);
}

// The adapter between the file functions and the descriptor: it has no prefix parameter and leaves
// the calls of lim_desc_lpl to lim_runDescriptor.
tal_status lim_bind_lpl(const char *structName, void *object, int mode, void *io) {
  return lim_runDescriptor(structName, object, mode, io, lim_desc_lpl);
}

// The name "lplConfig" and the size must both describe the type of config. The object reaches the
// binder as a void pointer, so the compiler cannot notice a mismatch.
tal_status lim_read_lplConfig(const char *host, lplConfig *config) {
  return lim_readCleared(host, "lineplan.conf", "lplConfig", config, sizeof *config, lim_bind_lpl);
}

// File name, structure name and binder are the same as in lim_read_lplConfig and must change
// together with them, or a written file would no longer be the one that is read.
tal_status lim_write_lplConfig(const char *host, const lplConfig *config) {
  return lim_writeStamped(host, "lineplan.conf", "lplConfig", config, sizeof *config, lim_bind_lpl);
}
