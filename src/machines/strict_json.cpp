// The strict JSON under the machine files: one pass that builds nothing
// refuses a syntax error, a key given twice and more nesting or more values
// than the file can need, before any memory is spent on the document; then
// the document is parsed.
#include "machines/strict_json.h"

#include <set>
#include <string>
#include <vector>

#include "platform/printable.h"

namespace pilk {
namespace {

using nlohmann::json;

// A pass over the text that builds nothing: it finds syntax errors, keys
// given twice (the parsed object would silently keep one of the two values)
// and more nesting or more values than the file can hold, before any memory
// is spent on the document.
class ShapeCheck final : public nlohmann::json_sax<json> {
 public:
  explicit ShapeCheck(const JsonLimits& limits) : limits_(limits) {}
  const std::string& Problem() const { return problem_; }

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return Value() && Open();
  }
  bool key(string_t& key) override {
    if (keys_.back().insert(key).second) return true;
    return Stop("the key \"" + Printable(key) + "\" appears twice in one object");
  }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return Value() && Open(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // A syntax error, or a number too large for any type; without the
    // library's "[json.exception...] " prefix.
    std::string what = e.what();
    if (const auto cut = what.find("] "); cut != std::string::npos) what = what.substr(cut + 2);
    return Stop("not valid JSON: " + Printable(what));
  }

 private:
  bool Stop(std::string problem) {
    problem_ = std::move(problem);
    return false;
  }
  bool Value() {
    if (++values_ <= limits_.MaxValues) return true;
    return Stop("holds more than " + std::to_string(limits_.MaxValues) + " values, more than any " + limits_.Kind +
                " needs");
  }
  bool Open() {
    if (++depth_ <= limits_.MaxNesting) return true;
    return Stop("nests lists and objects more than " + std::to_string(limits_.MaxNesting) + " deep, where a " +
                limits_.Kind + " needs " + std::to_string(limits_.NestingNeeded));
  }

  const JsonLimits& limits_;
  std::string problem_;
  std::vector<std::set<std::string>> keys_;  // of each object open
  int depth_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

json ParseStrictJson(const std::string& text, const JsonLimits& limits) {
  ShapeCheck shape(limits);
  if (!json::sax_parse(text, &shape, json::input_format_t::json, true, false)) throw JsonProblem(shape.Problem());
  try {
    return json::parse(text, nullptr, true, false);
  } catch (const json::exception& e) {  // not expected after the pass above
    throw JsonProblem(std::string("not valid JSON: ") + e.what());
  }
}

}  // namespace pilk
