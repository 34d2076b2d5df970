// One cell of the screen: a code page 437 character and its attribute, as
// the console holds it and the terminal screen draws it.
#pragma once

#include <cstdint>

struct Cell {
  std::uint8_t character;  // code page 437
  std::uint8_t attribute;  // bits 0-3 foreground, 4-6 background, 7 blink
};
