// blorft's additions for Linux: "--help" and "--version" as the only
// argument print their text instead of playing a command tail.
#pragma once

#include <optional>
#include <string>

// The text that the arguments ask for, or nothing when they form a command
// tail to play (every other call, "--help" among other arguments too).
std::optional<std::string> information_request(int argc, char** argv);
