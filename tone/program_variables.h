// The program's variables as music strings name them: a three-character
// variable reference, a type code then a 16-bit number, low byte first.
#pragma once

#include <cstdint>
#include <string>

enum class VariableType : std::uint8_t { integer = 2, string = 3, single = 4, double_real = 8 };

// The reference of a variable. The variable must live for the whole run;
// the same variable always gets the same reference.
std::string variable_reference(std::int16_t& variable);
std::string variable_reference(std::string& variable);
std::string variable_reference(float& variable);
std::string variable_reference(double& variable);

// What a reference names, read at the moment it is used.
struct VariableValue {
  VariableType type;
  const void* variable;  // std::int16_t, std::string, float or double
};
// The variable named by the 16-bit number of a reference of this type, or
// a null `variable` when the number names no variable of the program.
VariableValue resolve_variable(std::uint8_t type_code, std::uint16_t number);
