// JSON read strictly, for the machine files: no key twice in one object,
// bounded nesting and size, the problem told in a sentence.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace pilk {

// How much the file can need, and what it is called in the refusals.
struct JsonLimits {
  int MaxNesting;
  std::size_t MaxValues;
  int NestingNeeded;  // the nesting the file's format has
  const char* Kind;   // "snapshot"
};

// A refusal of the text: what is wrong with it, without the file's name.
struct JsonProblem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The document the text holds; throws JsonProblem.
nlohmann::json ParseStrictJson(const std::string& text, const JsonLimits& limits);

}  // namespace pilk
