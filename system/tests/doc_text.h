// The README and the user guide as the tests read them: their lines, which
// of them are indented code, their headings with the anchors the web view
// gives them, the section under a heading and the links of the text.
#pragma once

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "radar_fixture.h"

namespace systest {

struct DocText {
  std::string rel;                     // below the checkout: README.md, docs/guide.md
  std::vector<std::string> lines;
  std::vector<bool> code;              // a line of an indented code block
  std::vector<std::string> anchors;    // of the headings, in their order
};

// The level of a heading line (1 for "# ", 2 for "## " ...), 0 for a line
// that is none.  Code lines begin with blanks, so none of them is one.
inline int heading_level(const std::string &line) {
  size_t n = 0;
  while (n < line.size() && line[n] == '#') n++;
  return n > 0 && n <= 6 && n < line.size() && line[n] == ' ' ? static_cast<int>(n) : 0;
}

// A heading's anchor as the web view makes it: lower case, letters, digits,
// blanks, '-' and '_' kept, every other character dropped, blanks as '-'.
inline std::string anchor_of(const std::string &heading) {
  const size_t text = heading.find(' ');
  std::string a;
  for (size_t i = text + 1; i < heading.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(heading[i]);
    if (isalnum(c) || c == '-' || c == '_') a += static_cast<char>(tolower(c));
    else if (c == ' ') a += '-';
  }
  return a;
}

inline DocText read_doc(const std::string &rel) {
  DocText d;
  d.rel = rel;
  std::istringstream in(read_file(source(rel)));
  for (std::string line; std::getline(in, line);) {
    // Indented by four blanks after an empty line, or under another code line.
    const bool code = line.compare(0, 4, "    ") == 0 &&
                      (d.lines.empty() || d.lines.back().empty() || d.code.back());
    d.lines.push_back(line);
    d.code.push_back(code);
  }
  std::vector<std::string> seen;
  for (const std::string &line : d.lines) {
    if (!heading_level(line)) continue;
    // A repeated anchor is numbered: name, name-1, name-2 ...
    const std::string base = anchor_of(line);
    std::string a = base;
    for (int n = 1; std::find(seen.begin(), seen.end(), a) != seen.end(); n++) a = base + "-" + std::to_string(n);
    seen.push_back(a);
    d.anchors.push_back(a);
  }
  return d;
}

inline bool has_anchor(const DocText &d, const std::string &a) {
  return std::find(d.anchors.begin(), d.anchors.end(), a) != d.anchors.end();
}

// The lines [first, end) of the section under the first heading whose text
// names word (as a whole word) at the highest level that names it: the
// heading and everything below it up to the next heading of its level or
// above.  Empty when no heading names it.
struct Section {
  size_t first = 0, end = 0;
  std::string text(const DocText &d) const {
    std::string t;
    for (size_t i = first; i < end; i++) t += d.lines[i] + "\n";
    return t;
  }
};

inline Section section_naming(const DocText &d, const std::string &word) {
  const std::regex named("(^|[^A-Za-z0-9_])" + literal(word) + "([^A-Za-z0-9_]|$)");
  Section s;
  int best = 0;
  for (size_t i = 0; i < d.lines.size(); i++) {
    const int level = heading_level(d.lines[i]);
    if (level && (best == 0 || level < best) && std::regex_search(d.lines[i].substr(level), named)) {
      best = level;
      s.first = i;
    }
  }
  if (best == 0) return s;
  s.end = s.first + 1;
  while (s.end < d.lines.size() && !(heading_level(d.lines[s.end]) && heading_level(d.lines[s.end]) <= best)) s.end++;
  return s;
}

// The section under the heading whose text (after its "#"s) is title, as
// section_naming gives one; empty when there is no such heading.
inline Section section_titled(const DocText &d, const std::string &title) {
  Section s;
  for (size_t i = 0; i < d.lines.size(); i++) {
    const int level = heading_level(d.lines[i]);
    if (!level || d.lines[i].substr(level + 1) != title) continue;
    s.first = i;
    s.end = i + 1;
    while (s.end < d.lines.size() && !(heading_level(d.lines[s.end]) && heading_level(d.lines[s.end]) <= level)) s.end++;
    break;
  }
  return s;
}

struct DocLink {
  std::string target;   // as written: "#anchor", "docs/guide.md#anchor", "../README.md"
  size_t line;          // from 0
};

// The links of the text outside code: [text](target).
inline std::vector<DocLink> doc_links(const DocText &d) {
  std::vector<DocLink> links;
  const std::regex link(R"(\]\(([^()\s]+)\))");
  for (size_t i = 0; i < d.lines.size(); i++) {
    if (d.code[i]) continue;
    for (std::sregex_iterator m(d.lines[i].begin(), d.lines[i].end(), link), e; m != e; ++m)
      links.push_back({(*m)[1].str(), i});
  }
  return links;
}

} // namespace systest
