// Boolean control equations: compiling a text into a truth table over at
// most four logic variables, formatting a record back into its canonical
// text, linking the records to image bits and evaluating them each tick.
#include <cctype>
#include <cstring>

#include "kor8main/kor8main.h"

// An equation exists in three forms: text, a record with variable codes and a 16-bit truth table,
// and a link with direct byte pointers. iBoolEqnCompile makes the record, boolEqnLink resolves it
// against the images, and boolEqnEvaluate only gathers the input bits and picks one bit of the
// table. A changed record therefore has no effect until boolEqnLink has run again. boolEqnFormat
// goes the other way by searching for a short expression with the same table, so its wording can
// differ from what was typed.
kor8BoolEqn boolEqns[KOR8_NEQUATIONS];
char boolEqnSource[KOR8_NEQUATIONS][120];
kor8BoolLink boolLinks[KOR8_NEQUATIONS];
uint8_t boolEvalEnable;

// Equations read the In images and write the Out images, so none of them sees what another wrote
// to these images in the same tick.
uint8_t statusIn[KOR8_STATUS_BYTES], statusOut[KOR8_STATUS_BYTES], statusFinal[KOR8_STATUS_BYTES];
uint8_t controlIn[KOR8_CONTROL_BYTES], controlOut[KOR8_CONTROL_BYTES], controlFinal[KOR8_CONTROL_BYTES];
// There is a single copy for reading and writing. An equation further down the table sees a new
// value in the same tick, one further up in the next.
uint8_t virtualBits[4];
uint8_t timerOutputs[16];
uint8_t timerInputs[16];
uint8_t adcCompareResults[16];
uint8_t antCompareResults[16];

namespace {

const char *const kTrueFalse[] = {"true", "false", nullptr};

// Truth-table columns of input slots 0..3 (bit r of a column is bit j of r).
constexpr uint16_t kColumn[4] = {0xAAAA, 0xCCCC, 0xF0F0, 0xFF00};

// The name lists an output and an input are looked up in.
const char *const *const kOutputLists[] = {controlNames, statusNames, nullptr};
// The constants must stay first: the compiler takes indices 0 and 1 as true and false and
// subtracts 2 to get the variable's index.
const char *const *const kInputLists[] = {kTrueFalse, controlNames, statusNames, nullptr};

const char *const kIllegalOutputs[] = {"dkor_active", "dkor_warmup", "other_dkor_disabled", "other_dkor_okay",
                                       "other_dkor_active", "other_dkor_warmup", "dkor_maint"};

bool isWordPunct(int c) { return ispunct(c) && c != '_' && c != '-' && c != '.' && c != '/'; }

// The input names of the record being compiled, in slot order, for the
// expression reader's lookup (true, false, then the slots).
const char *exprNames[7];

// Code of index k of a lookup over the control and status tables.
int16_t codeOfIndex(int k) {
  // Control names come first in the lookup and keep their index as code; status names follow and
  // get bit 15 set, counted from 0 again.
  return k < KOR8_NCONTROL_NAMES ? static_cast<int16_t>(k)
                                 : static_cast<int16_t>(0x8000 | (k - KOR8_NCONTROL_NAMES));
}

void out(const char *text) { fputs(text, ttyOut()); }

// ---- the term table of the formatter ----
struct Term {
  uint8_t n;
  int8_t lit[4];   // slot + 1, negative when the literal is negated
};

// The order matters: the first 1, 6, 23 and 68 entries use only the first one, two, three and four
// slots, and findTerms cuts the table at these counts. Single negated literals are absent because
// findTerms also tries the complement of each term.
constexpr Term kTerms[68] = {
    {1, {1}},
    {1, {2}}, {2, {1, 2}}, {2, {-1, 2}}, {2, {1, -2}}, {2, {-1, -2}},
    {1, {3}}, {2, {1, 3}}, {2, {-1, 3}}, {2, {1, -3}}, {2, {-1, -3}}, {2, {2, 3}}, {2, {-2, 3}}, {2, {2, -3}},
    {2, {-2, -3}}, {3, {1, 2, 3}}, {3, {-1, 2, 3}}, {3, {1, -2, 3}}, {3, {-1, -2, 3}}, {3, {1, 2, -3}},
    {3, {-1, 2, -3}}, {3, {1, -2, -3}}, {3, {-1, -2, -3}},
    {1, {4}}, {2, {1, 4}}, {2, {-1, 4}}, {2, {1, -4}}, {2, {-1, -4}}, {2, {2, 4}}, {2, {-2, 4}}, {2, {2, -4}},
    {2, {-2, -4}}, {2, {3, 4}}, {2, {-3, 4}}, {2, {3, -4}}, {2, {-3, -4}},
    {3, {1, 3, 4}}, {3, {-1, 3, 4}}, {3, {1, -3, 4}}, {3, {-1, -3, 4}}, {3, {1, 3, -4}}, {3, {-1, 3, -4}},
    {3, {1, -3, -4}}, {3, {-1, -3, -4}},
    {3, {2, 3, 4}}, {3, {-2, 3, 4}}, {3, {2, -3, 4}}, {3, {-2, -3, 4}}, {3, {2, 3, -4}}, {3, {-2, 3, -4}},
    {3, {2, -3, -4}}, {3, {-2, -3, -4}},
    {4, {1, 2, 3, 4}}, {4, {-1, 2, 3, 4}}, {4, {1, -2, 3, 4}}, {4, {-1, -2, 3, 4}}, {4, {1, 2, -3, 4}},
    {4, {-1, 2, -3, 4}}, {4, {1, -2, -3, 4}}, {4, {-1, -2, -3, 4}}, {4, {1, 2, 3, -4}}, {4, {-1, 2, 3, -4}},
    {4, {1, -2, 3, -4}}, {4, {-1, -2, 3, -4}}, {4, {1, 2, -3, -4}}, {4, {-1, 2, -3, -4}}, {4, {1, -2, -3, -4}},
    {4, {-1, -2, -3, -4}},
};

// Ands the columns of the literals, so a set bit marks a row where the whole term is true. Slot 0
// with slot 1 negated is 0xAAAA & 0x3333 = 0x2222, true in rows 1, 5, 9 and 13.
uint16_t termValue(const Term &t) {
  uint16_t v = 0xFFFF;
  for (int i = 0; i < t.n; i++) {
    int s = t.lit[i] > 0 ? t.lit[i] - 1 : -t.lit[i] - 1;
    v &= t.lit[i] > 0 ? kColumn[s] : static_cast<uint16_t>(~kColumn[s]);
  }
  return v;
}

// Appends as far as the 119 characters allow.
void append(char *text, const char *piece) {
  size_t n = strlen(text);
  // Longer text is cut without a report, and the target must hold 120 bytes.
  if (n >= 119) return;
  snprintf(text + n, 120 - n, "%s", piece);
}

void appendLiteral(char *text, const char *name, bool negation, bool last) {
  char piece[64];
  // iBoolEqnExpr applies "!" to everything on its right, so a negated name needs parentheses
  // unless it ends the term. Without them "!a & b" would read back as !(a & b).
  if (negation) snprintf(piece, sizeof piece, last ? "!%s" : "(!%s)", name);
  else snprintf(piece, sizeof piece, "%s", name);
  append(text, piece);
}

void appendTerm(char *text, const kor8BoolEqn *rec, const Term &t, bool negated) {
  int p = 0, q = 0;
  for (int i = 0; i < t.n; i++) (t.lit[i] > 0 ? p : q)++;
  bool bang, orJoin, invert;
  // Picks the spelling with fewer negations by De Morgan's rule. A term of two negated slots
  // becomes "!(a | b)" instead of "(!a) & !b", and its complement becomes plain "a | b".
  if (!negated && q <= p) bang = false, orJoin = false, invert = false;
  else if (!negated) bang = true, orJoin = true, invert = true;
  else if (p > q) bang = true, orJoin = false, invert = false;
  else bang = false, orJoin = true, invert = true;
  bool paren = bang && t.n > 1;
  if (bang) append(text, "!");
  if (paren) append(text, "(");
  for (int i = 0; i < t.n; i++) {
    if (i) append(text, orJoin ? " | " : " & ");
    int s = t.lit[i] > 0 ? t.lit[i] - 1 : -t.lit[i] - 1;
    bool negLit = t.lit[i] < 0;
    appendLiteral(text, sBoolVarName(rec->inputs[s]), invert ? !negLit : negLit, i == t.n - 1);
  }
  if (paren) append(text, ")");
}

// The shortest sum or product of at most four terms whose value is truth;
// false when there is none.
bool findTerms(uint16_t truth, int nslots, int *k, int e[4], bool *sum) {
  // Number of usable kTerms entries for each slot count. Each entry gives two candidates, the term
  // itself at an even index and its complement at the odd one.
  static const int kCandidates[5] = {0, 1, 6, 23, 68};
  const int ncand = 2 * kCandidates[nslots];
  uint16_t value[2 * 68];
  for (int c = 0; c < ncand; c++) {
    uint16_t v = termValue(kTerms[c / 2]);
    value[c] = c & 1 ? static_cast<uint16_t>(~v) : v;
  }
  const uint16_t notTruth = static_cast<uint16_t>(~truth);
  // Fewer terms are tried first, so the first match is also the shortest. With four slots a search
  // that fails runs through about 13.6 million sets of four, which is too slow for use inside a
  // tick.
  for (int kk = 1; kk <= 4 && kk <= ncand; kk++) {
    int idx[4];
    for (int i = 0; i < kk; i++) idx[i] = i;
    for (;;) {
      uint16_t acc = 0;
      for (int i = 0; i < kk; i++) acc |= value[idx[i]];
      // A match with the complement also serves: ~(x | y) equals ~x & ~y, so the same candidates
      // are then written as a product of their complements.
      if (acc == truth || acc == notTruth) {
        *k = kk;
        *sum = acc == truth;
        for (int i = 0; i < kk; i++) e[i] = idx[i];
        return true;
      }
      // Odometer: the first position turns fastest, position i resets to i.
      int pos = 0;
      for (;;) {
        idx[pos]++;
        // Each index stays below the next one, so a set of candidates is tried once and not in
        // every order.
        int limit = pos + 1 < kk ? idx[pos + 1] : ncand;
        if (idx[pos] < limit) break;
        idx[pos] = pos;
        if (++pos == kk) break;
      }
      if (pos == kk) break;
    }
  }
  return false;
}

} // namespace

void boolEqnClear(kor8BoolEqn *rec) {
  memset(rec, 0, sizeof *rec);
  // Code 0 is a real control variable, so the cleared codes have to be marked as empty one by one.
  rec->output = KOR8_NO_VAR;
  for (auto &i : rec->inputs) i = KOR8_NO_VAR;
}

// A record that holds only a comment also occupies its place in the table.
bool lBoolEqnInUse(const kor8BoolEqn *rec) { return rec->output != KOR8_NO_VAR || rec->comment[0] != '\0'; }

const char *sBoolVarName(int16_t code) {
  if (code == KOR8_NO_VAR) return "???";
  if (code & 0x8000) {
    int idx = code & 0x7FFF;
    return idx < KOR8_NSTATUS_NAMES ? statusNames[idx] : "???";
  }
  return code < KOR8_NCONTROL_NAMES ? controlNames[code] : "???";
}

void boolVarCandidates(const char *const *const *lists, const char *word) {
  if (!word || !word[0]) return;
  size_t n = strlen(word);
  out("(");
  bool first = true;
  for (; *lists; lists++)
    for (const char *const *e = *lists; *e; e++)
      if ((*e)[0] && strncasecmp(*e, word, n) == 0) {
        if (!first) out(" ");
        out(*e);
        first = false;
      }
  out(")\r\n");
}

void boolEqnErrorPrefix(const char *text, const char *label) {
  if (text) fprintf(ttyOut(), "%s %s", label ? label : "", text);
  out("\r\n      ");
}

// Works on whole truth-table columns, so one pass computes all 16 rows. There is no precedence:
// each operator takes everything on its right, and "a & b | c" means a & (b | c). The error values
// 1 to 3 select the message in iBoolEqnCompile.
uint16_t iBoolEqnExpr(uint8_t *error) {
  char token[20];
  uint16_t value = 0;
  iNextWord(token, sizeof token);
  if (strcmp(token, "!") == 0) {
    value = static_cast<uint16_t>(~iBoolEqnExpr(error));
  } else if (strcmp(token, "(") == 0) {
    value = iBoolEqnExpr(error);
    if (*error) return value;
    iNextWord(token, sizeof token);
    if (strcmp(token, ")") != 0) *error = 1;
  } else {
    const char *const *lists[] = {exprNames, nullptr};
    int k = iKeywordLookupList(lists, token);
    if (k == 0) value = 0xFFFF;
    else if (k == 1) value = 0;
    else if (k >= 2) value = kColumn[k - 2];
    else if (!token[0] || strcmp(token, "&") == 0 || strcmp(token, "|") == 0 || strcmp(token, "^") == 0) *error = 2;
    else *error = 3;
  }
  if (*error) return value;
  // A word that is no operator is given back, so that the caller can read it as its closing
  // parenthesis or report it as left over.
  const char *mark = tokenPos;
  iNextWord(token, sizeof token);
  if (strcmp(token, "&") == 0) value &= iBoolEqnExpr(error);
  else if (strcmp(token, "|") == 0) value |= iBoolEqnExpr(error);
  else if (strcmp(token, "^") == 0) value ^= iBoolEqnExpr(error);
  else tokenPos = mark;
  return value;
}

// Compiles in two passes over the same text: the first collects the distinct inputs into slots,
// the second evaluates the expression over these slots. With a null text it reads on from
// tokenPos, and in each case tokenPos is restored before the return. Returns 0 on success and 1 on
// failure, after printing the reason.
int iBoolEqnCompile(kor8BoolEqn *rec, const char *text, const char *label) {
  const char *saved = tokenPos;
  if (text) tokenPos = text;
  // Error reports show the text only when it was given.
  const char *shown = text;
  boolEqnClear(rec);
  char name[40];
  bool failed = true;

  int n = iNextWord(name, sizeof name);
  int k = iKeywordLookupList(kOutputLists, name);
  if (n == 0 || k == -2) {
    boolEqnErrorPrefix(shown, label);
    out("Missing output variable name\r\n");
  } else if (k == -1) {
    boolEqnErrorPrefix(shown, label);
    fprintf(ttyOut(), "Ambiguous output variable: %s ", name);
    boolVarCandidates(kOutputLists, name);
  } else if (k == -3) {
    boolEqnErrorPrefix(shown, label);
    fprintf(ttyOut(), "Unknown output variable: %s\r\n", name);
  } else {
    const int16_t outCode = codeOfIndex(k);
    // The check uses the full name from the table, so an abbreviation of a protected name is
    // refused as well.
    const char *full = sBoolVarName(outCode);
    bool illegal = false;
    for (const char *bad : kIllegalOutputs) illegal = illegal || strcmp(full, bad) == 0;
    if (illegal) {
      boolEqnErrorPrefix(shown, label);
      fprintf(ttyOut(), "Illegal to modify the value of: %s\r\n", full);
    } else {
      rec->output = outCode;
      const char *afterOutput = tokenPos;
      int nInputs = 0;
      bool inputError = false;
      while (!inputError && iNextWord(name, sizeof name) > 0) {
        // Operators, parentheses and the "=" are skipped in this pass; their order is checked only
        // in the second one.
        if (name[1] == '\0' && isWordPunct(static_cast<unsigned char>(name[0]))) continue;
        int j = iKeywordLookupList(kInputLists, name);
        if (j == 0 || j == 1) continue;
        if (j == -3 || j == -1) {
          boolEqnErrorPrefix(shown, label);
          if (j == -3) {
            fprintf(ttyOut(), "Unknown input variable: %s\r\n", name);
          } else {
            fprintf(ttyOut(), "Ambiguous input variable: %s ", name);
            boolVarCandidates(kInputLists, name);
          }
          inputError = true;
          break;
        }
        int16_t code = codeOfIndex(j - 2);
        bool seen = false;
        for (int s = 0; s < nInputs; s++) seen = seen || rec->inputs[s] == code;
        // A repeated name shares its slot, so the limit of four counts different variables and not
        // their uses.
        if (seen) continue;
        if (nInputs == 4) {
          boolEqnErrorPrefix(shown, label);
          fprintf(ttyOut(), "Too many (> %d) input variables\r\n", 4);
          inputError = true;
          break;
        }
        rec->inputs[nInputs++] = code;
      }
      if (!inputError) {
        tokenPos = afterOutput;
        iNextWord(name, sizeof name);
        if (strcmp(name, "=") != 0) {
          boolEqnErrorPrefix(shown, label);
          out("Missing '=' character in equation\r\n");
        } else {
          // From here the lookup knows only the constants and the accepted inputs, so its index
          // minus 2 is the slot number.
          exprNames[0] = "true";
          exprNames[1] = "false";
          for (int s = 0; s < 4; s++) exprNames[2 + s] = s < nInputs ? sBoolVarName(rec->inputs[s]) : nullptr;
          exprNames[2 + nInputs] = nullptr;
          uint8_t error = 0;
          rec->truth = iBoolEqnExpr(&error);
          // Text left after a complete expression is an error, for example the last parenthesis in
          // "x = (a))".
          if (iNextWord(name, sizeof name) > 0) error = 2;
          static const char *const kMessages[4] = {nullptr, "Parenthesis error in equation\r\n",
                                                   "Syntax error in equation\r\n",
                                                   "Stray character found in equation\r\n"};
          if (error) {
            boolEqnErrorPrefix(shown, label);
            out(kMessages[error]);
          } else {
            failed = false;
          }
        }
      }
    }
  }
  // A failed text leaves an empty record, which boolEqnLink skips, and not one with an output but
  // no valid table.
  if (failed) boolEqnClear(rec);
  tokenPos = saved;
  return failed ? 1 : 0;
}

void boolEqnFormat(const kor8BoolEqn *rec, char *text) {
  text[0] = '\0';
  if (rec->output == KOR8_NO_VAR) return;
  if (rec->flags & 1) append(text, "# ");
  append(text, sBoolVarName(rec->output));
  append(text, " = ");
  // Constants are handled before the search because they can come without inputs, and the search
  // needs at least one slot.
  if (rec->truth == 0xFFFF) {
    append(text, "true");
    return;
  }
  if (rec->truth == 0) {
    append(text, "false");
    return;
  }
  int nslots = 0;
  while (nslots < 4 && rec->inputs[nslots] != KOR8_NO_VAR) nslots++;
  int k = 0, e[4];
  bool sum = true;
  if (nslots == 0 || !findTerms(rec->truth, nslots, &k, e, &sum)) {
    // boolEqnSaveText looks for these question marks to decide whether to fall back on the typed
    // text.
    append(text, "??? or ??? or ???");
    return;
  }
  for (int i = 0; i < k; i++) {
    if (i) append(text, sum ? " | " : " & ");
    if (k > 1) append(text, "(");
    bool odd = e[i] & 1;
    // An odd candidate is a complemented term. In a product the whole sum was complemented, which
    // turns the sense of each term around once more.
    appendTerm(text, rec, kTerms[e[i] / 2], sum ? odd : !odd);
    if (k > 1) append(text, ")");
  }
}

void boolEqnPrint(const kor8BoolEqn *rec) {
  char text[120];
  boolEqnFormat(rec, text);
  out(text);
}

void boolEqnSaveText(int index, char *text) {
  boolEqnFormat(&boolEqns[index], text);
  // A truth table the formatter cannot express keeps the operator's own
  // text, so that the equation survives a save and the next load.
  if (strstr(text, "???") && boolEqnSource[index][0]) {
    // Adds the "#" when the record is disabled but the stored text does not show it, so the saved
    // text carries that state.
    if ((boolEqns[index].flags & 1) && boolEqnSource[index][0] != '#') snprintf(text, 120, "#%s", boolEqnSource[index]);
    else snprintf(text, 120, "%s", boolEqnSource[index]);
  }
}

// A nonzero side resolves the variable as an input, 0 as an output. Whatever cannot be resolved
// leaves a null byte and timer -1, which the evaluator takes as nothing there.
void boolVarResolve(int16_t code, int side, uint8_t **byte, uint8_t *bit, int8_t *timer) {
  *byte = nullptr;
  *bit = 0;
  *timer = -1;
  if (code == KOR8_NO_VAR) return;
  if (code & 0x8000) {
    int idx = code & 0x7FFF;
    uint8_t *image = side ? statusIn : statusOut;
    // The first 320 status codes are single bits: index 13 is bit 5 of byte 1. The compare results
    // that follow take a whole byte each and use bit 0.
    if (idx < 320) {
      *byte = image + idx / 8;
      *bit = static_cast<uint8_t>(idx % 8);
    } else if (idx < 336) {
      *byte = &adcCompareResults[idx - 320];
    } else if (idx < 352) {
      *byte = &antCompareResults[idx - 336];
    } else if (idx < KOR8_NSTATUS_NAMES) {
      uint8_t b, bt;
      boolFixedStatusRef(idx - 352, &b, &bt);
      *byte = image + b;
      *bit = bt;
    }
    return;
  }
  uint8_t *image = side ? controlIn : controlOut;
  if (code < 80) {
    *byte = image + code / 8;
    *bit = static_cast<uint8_t>(code % 8);
  } else if (code < 112) {
    *byte = &virtualBits[(code - 80) / 8];
    *bit = static_cast<uint8_t>((code - 80) % 8);
  } else if (code < 128) {
    // As an input a timer is a plain byte, but as an output it has no address; its number is
    // handed to timerVarInput.
    if (side) *byte = &timerOutputs[code - 112];
    else *timer = static_cast<int8_t>(code - 112);
  } else if (code < KOR8_NCONTROL_NAMES) {
    uint8_t b, bt;
    boolFixedControlRef(code - 128, &b, &bt);
    *byte = image + b;
    *bit = bt;
  }
}

// The links are cleared and refilled in place, so no evaluation may run meanwhile; controlTickLock
// is what holds off the tick.
void boolEqnLink(const kor8BoolEqn *table, bool enable) {
  boolEvalEnable = enable;
  memset(boolLinks, 0, sizeof boolLinks);
  for (int i = 0; i < KOR8_NEQUATIONS; i++) {
    kor8BoolLink &l = boolLinks[i];
    // The zero left by memset would name the first timer, so -1 has to mark "no timer". Records
    // skipped below keep this state.
    for (auto &r : l.in) r.timer = -1;
    l.out.timer = -1;
    const kor8BoolEqn &e = table[i];
    if (e.output == KOR8_NO_VAR || (e.flags & 1)) continue;
    for (int j = 0; j < 4; j++) boolVarResolve(e.inputs[j], 1, &l.in[j].byte, &l.in[j].bit, &l.in[j].timer);
    boolVarResolve(e.output, 0, &l.out.byte, &l.out.bit, &l.out.timer);
    l.truth = e.truth;
  }
}

void boolEqnEvaluate() {
  if (!boolEvalEnable) return;
  // Records run in table order, so when two assign the same image variable, the later one decides
  // its value.
  for (int i = 0; i < KOR8_NEQUATIONS; i++) {
    const kor8BoolLink &l = boolLinks[i];
    if (!l.out.byte && l.out.timer < 0) continue;
    unsigned row = 0;
    for (int j = 0; j < 4; j++) {
      // Inputs fill the slots from 0 up, so the first empty one ends the list. The missing row
      // bits stay 0, which makes no difference because the table does not depend on unused slots.
      if (!l.in[j].byte) break;
      row |= ((*l.in[j].byte >> l.in[j].bit) & 1u) << j;
    }
    // The input bits form the row number. For "a & b" the table is 0x8888: both on gives row 3,
    // whose bit is 1, while a alone gives row 1, whose bit is 0.
    uint8_t value = (l.truth >> row) & 1u;
    if (l.out.timer >= 0) {
      timerVarInput(l.out.timer, value);
    } else {
      // Only this one bit is replaced, because auxiliary and virtual variables share their byte
      // with seven others.
      uint8_t mask = static_cast<uint8_t>(1u << l.out.bit);
      *l.out.byte = static_cast<uint8_t>((*l.out.byte & ~mask) | (value ? mask : 0));
    }
  }
}

void boolEqnWarnMultiAssign(const kor8BoolEqn *table) {
  bool any = false;
  for (int i = 0; i < KOR8_NEQUATIONS; i++) {
    if (table[i].output == KOR8_NO_VAR) continue;
    bool reportedBefore = false;
    // An output already met in an earlier record is passed over, so each name is printed once.
    // Disabled records count too, since their flag is not tested.
    for (int j = 0; j < i && !reportedBefore; j++) reportedBefore = table[j].output == table[i].output;
    if (reportedBefore) continue;
    bool multiple = false;
    for (int j = i + 1; j < KOR8_NEQUATIONS && !multiple; j++) multiple = table[j].output == table[i].output;
    if (!multiple) continue;
    if (!any) out("\a\r\nWarning - Multiple assignments to: ");
    any = true;
    fprintf(ttyOut(), "%s ", sBoolVarName(table[i].output));
  }
  if (any) out("\r\n");
}
