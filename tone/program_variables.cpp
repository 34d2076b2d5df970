#include "tone/program_variables.h"

#include <map>
#include <utility>
#include <vector>

#include "console/failure.h"

namespace {

// Every variable that has been given a reference, numbered in the order
// they were first asked for; the number is the index in this table.
std::vector<VariableValue>& variables() {
  static std::vector<VariableValue> table;
  return table;
}

// The number of each variable already in the table.
std::map<std::pair<VariableType, const void*>, std::uint16_t>& numbers() {
  static std::map<std::pair<VariableType, const void*>, std::uint16_t> index;
  return index;
}

std::string reference_of(VariableType type, const void* variable) {
  auto key = std::make_pair(type, variable);
  auto found = numbers().find(key);
  std::uint16_t number;
  if (found != numbers().end()) {
    number = found->second;
  } else {
    // A reference has 16 bits; no more variables than that can be named.
    if (variables().size() > 0xFFFF) raise_error(errors::out_of_memory);
    number = static_cast<std::uint16_t>(variables().size());
    variables().push_back(VariableValue{type, variable});
    numbers().emplace(key, number);
  }
  std::string reference(3, '\0');
  reference[0] = static_cast<char>(type);
  reference[1] = static_cast<char>(number & 0xFF);
  reference[2] = static_cast<char>(number >> 8);
  return reference;
}

}  // namespace

std::string variable_reference(std::int16_t& variable) { return reference_of(VariableType::integer, &variable); }
std::string variable_reference(std::string& variable) { return reference_of(VariableType::string, &variable); }
std::string variable_reference(float& variable) { return reference_of(VariableType::single, &variable); }
std::string variable_reference(double& variable) { return reference_of(VariableType::double_real, &variable); }

VariableValue resolve_variable(std::uint8_t type_code, std::uint16_t number) {
  auto type = static_cast<VariableType>(type_code);
  if (number < variables().size() && variables()[number].type == type) return variables()[number];
  return VariableValue{type, nullptr};
}
