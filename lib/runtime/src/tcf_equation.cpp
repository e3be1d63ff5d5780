// Threshold equations: parse text into a truth table, and name a table by
// the shortest OR of the 15 single and AND terms that forms it.
#include "tcf_equation.h"

#include <cctype>
#include <cstring>

namespace {

struct Term {
  const char *text;
  uint16_t mask;
};

constexpr Term kTerms[15] = {
    {"LOG", 0xAAAA}, {"CSR", 0xCCCC}, {"SQI", 0xF0F0}, {"SIG", 0xFF00},
    {"LOG & CSR", 0x8888}, {"SQI & LOG", 0xA0A0}, {"SQI & CSR", 0xC0C0}, {"SIG & LOG", 0xAA00},
    {"SIG & CSR", 0xCC00}, {"SIG & SQI", 0xF000}, {"SQI & LOG & CSR", 0x8080}, {"SIG & LOG & CSR", 0x8800},
    {"SIG & SQI & LOG", 0xA000}, {"SIG & SQI & CSR", 0xC000}, {"SIG & SQI & LOG & CSR", 0x8000},
};

int term_mask(const char *tok) {
  if (!std::strcmp(tok, "log")) return kTerms[0].mask;
  if (!std::strcmp(tok, "csr")) return kTerms[1].mask;
  if (!std::strcmp(tok, "sqi")) return kTerms[2].mask;
  if (!std::strcmp(tok, "sig")) return kTerms[3].mask;
  return -1;
}

char gText[128];

} // namespace

tal_status iParseTcfEquation(const char *text, uint16_t *table) {
  char buf[61];
  size_t n = 0;
  for (; text && text[n] && n < 60; ++n) buf[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
  buf[n] = 0;

  // Tokens at blanks and parentheses.
  char *tokens[31];
  int count = 0;
  for (char *p = buf; *p;) {
    while (*p == ' ' || *p == '\t' || *p == '(' || *p == ')') *p++ = 0;
    if (!*p) break;
    tokens[count++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '(' && *p != ')') ++p;
  }
  if (count == 0 || !std::strncmp(tokens[0], "all", 3)) {
    // "All Fail" is how a table of 0 is written: it must not read back as
    // pass-everything.
    bool fail = count > 0 && (std::strstr(tokens[0], "fail") || (count > 1 && !std::strcmp(tokens[1], "fail")));
    *table = fail ? 0 : 0xFFFF;
    return TAL_SUCCESS;
  }
  unsigned result = 0, product = 0xFFFF;
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      int m = term_mask(tokens[i]);
      if (m < 0) break;
      product &= static_cast<unsigned>(m);
      if (i == count - 1) {
        *table = static_cast<uint16_t>(result | product);
        return TAL_SUCCESS;
      }
    } else if (!std::strcmp(tokens[i], "|") || !std::strcmp(tokens[i], "or")) {
      result |= product;
      product = 0xFFFF;
    } else if (std::strcmp(tokens[i], "&") && std::strcmp(tokens[i], "and")) {
      break;
    }
  }
  // A bad token, or an operator without a following term.
  *table = 0xFFFF;
  return TCF_BAD_EQUATION;
}

const char *sTcfEquationText(uint16_t table) {
  if (table == 0xFFFF) return std::strcpy(gText, "All Pass");
  if (table == 0) return std::strcpy(gText, "All Fail");
  for (int j = 1; j <= 4; ++j) {
    // Combinations of j terms in colexicographic order.
    int c[5];
    for (int i = 0; i < j; ++i) c[i] = i;
    c[j] = 15;   // sentinel
    for (;;) {
      unsigned m = 0;
      for (int i = 0; i < j; ++i) m |= kTerms[c[i]].mask;
      if (m == table) {
        gText[0] = 0;
        for (int i = 0; i < j; ++i) {
          if (i) std::strcat(gText, " or ");
          bool paren = j > 1 && c[i] >= 4;
          if (paren) std::strcat(gText, "(");
          std::strcat(gText, kTerms[c[i]].text);
          if (paren) std::strcat(gText, ")");
        }
        return gText;
      }
      int i = 0;
      while (i < j && c[i] + 1 == c[i + 1]) ++i;
      if (i == j || c[i] + 1 >= 15) break;
      ++c[i];
      for (int k = 0; k < i; ++k) c[k] = k;
    }
  }
  return std::strcpy(gText, "??? or ??? or ???");
}
