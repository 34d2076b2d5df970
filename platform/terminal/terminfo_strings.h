// String capabilities of a terminal type, read from its terminfo entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The capabilities `names` of terminal type `term` (nullptr: $TERM), in
// their order, each without its padding ("$<5>", which only slow terminals
// of old needed) and "" where the entry has none; nothing when terminfo
// knows no such type. The terminal that curses may have set up stays as
// it was.
std::optional<std::vector<std::string>> terminfo_strings(const char* term,
                                                         const std::vector<const char*>& names);
