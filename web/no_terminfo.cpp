// A page has no terminfo database: the terminal's key tables built from it
// (platform/terminal/terminfo_keys.cpp) find no type there, as on a system
// whose terminfo knows no such terminal. The page's keys come as key
// strings already (web/page_keys.h), so those tables are never consulted.
#include "platform/terminal/terminfo_strings.h"

std::optional<std::vector<std::string>> terminfo_strings(const char*, const std::vector<const char*>&) {
  return std::nullopt;
}
