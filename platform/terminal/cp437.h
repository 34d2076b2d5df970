// Code page 437: the glyph of every character code as Unicode, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The Unicode code point of the glyph of a code page 437 character code.
char32_t cp437_to_unicode(std::uint8_t code);

// The code page 437 code 128-255 whose glyph is `code_point`; none when the
// code point has no place there (ASCII is not looked up here).
std::optional<std::uint8_t> cp437_from_unicode(char32_t code_point);

// The UTF-8 bytes of a code point.
std::string utf8_of(char32_t code_point);
