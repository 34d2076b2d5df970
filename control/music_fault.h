// A music string that the interpreter refused, and the one line that tells
// the composer what and where.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The error, which of the strings it was (from 0), and the offset in it of
// the offending byte (the string's length when it ended too soon).
struct MusicFault {
  int code;
  std::size_t string;
  std::size_t offset;
};

// "Illegal function call at byte 10 of "T120L4CDE,FG": T120L4CDE[,]FG":
// the error's own message, the byte counted from 1, the string, and the
// bytes around the offending one with that one in brackets (empty brackets
// at the end). A string longer than 40 bytes is named by its length, not
// quoted. Bytes that do not print are shown as \xNN.
std::string music_fault_line(const std::vector<std::string>& strings, const MusicFault& fault);
