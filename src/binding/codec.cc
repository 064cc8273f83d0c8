/*
 * Builds the errors that decoding and encoding report, and turns the integers in generic JSON into
 * doubles. Messages name the key being decoded, or "a value" at the top. Numbers are printed
 * through the JSON number writer, except NaN and the infinities, which JSON cannot hold and so are
 * spelled out by name.
 */
#include "binding/codec.h"

namespace larkhold::binding {

void numbersToDouble(mcp::Json& value) {
  if (value.is_number_integer()) {  // signed and unsigned alike
    value = value.get<double>();
  } else if (value.is_structured()) {
    // Iterating an object visits its values, so keys stay text and only the numbers nested
    // anywhere below are changed.
    for (mcp::Json& element : value) numbersToDouble(element);
  }
}

namespace detail {

namespace {

std::string target(std::string_view where) {
  // An empty place comes only from the top-level decode, which passes "" because it has no key to
  // name.
  return where.empty() ? std::string("a value") : util::quote(where);
}

std::string numberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  std::string out;
  mcp::appendJsonNumber(out, value);
  return out;
}

}  // namespace

util::Error decodeMismatch(const mcp::Json& value, std::string_view where, std::string_view want) {
  return util::Error(std::string("cannot decode ") + value.type_name() + " into " + target(where) +
                     ", want " + std::string(want));
}

util::Error decodeOutOfRange(double value, std::string_view where, std::string_view type) {
  return util::Error("cannot decode number " + numberText(value) + " into " + target(where) +
                     " of type " + std::string(type));
}

util::Error unsupportedNumber(double value) {
  return util::Error("json: unsupported value: " + numberText(value));
}

}  // namespace detail

}  // namespace larkhold::binding
