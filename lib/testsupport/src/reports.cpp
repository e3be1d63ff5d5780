// Test support: captured reports.
#include "taltest/reports.h"

namespace taltest {

std::vector<std::string> &reports() {
  static std::vector<std::string> texts;
  return texts;
}

int report_hook(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE];
  reports().push_back(tal_status_text(status, countWord & 0xFFFF, args, text));
  return 0;
}

} // namespace taltest
