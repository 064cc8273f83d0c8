/*
 * Walks a JSON value down a prepared schema tree and reports the first failure as one message.
 * check handles one level at a time: a schema that accepts anything passes at once, then the type
 * test runs, then object members or array elements are checked by recursing. Each level a nested
 * failure passes back through adds its own "validating <path>: " prefix through failAt, so the
 * message reads outermost first. jsonTypeName and plainValue supply the type word and the value
 * text for type messages.
 */
#include "binding/validate.h"

#include <cmath>
#include <optional>
#include <vector>

#include "util/text.h"

namespace larkhold::binding {

namespace {

using Message = std::optional<std::string>;

// "number" also accepts a value whose type name is "integer", so 3 and 3.0 pass a number schema;
// no other type is widened.
bool typeAccepts(const std::string& wanted, std::string_view actual) {
  return wanted == actual || (wanted == "number" && actual == "integer");
}

// The failure of `s` on `value` with this level's prefix, or nothing.
Message check(const Schema& s, const mcp::Json& value);

Message failAt(const Schema& s, std::string_view message) {
  std::string out = "validating ";
  out.append(s.path).append(": ").append(message);
  return out;
}

// With no types listed the value passes this test; otherwise one listed type that accepts it is
// enough. Example: types {"null","integer"} and value 2.5 give 'type: 2.5 has type "number", want
// one of "null, integer"'.
Message checkType(const Schema& s, const mcp::Json& value) {
  if (s.types.empty()) return std::nullopt;
  const char* actual = jsonTypeName(value);
  for (const std::string& wanted : s.types) {
    if (typeAccepts(wanted, actual)) return std::nullopt;
  }
  std::string message = "type: " + plainValue(value) + " has type " + util::quote(actual);
  if (s.types.size() == 1) {
    message += ", want " + util::quote(s.types.front());
  } else {
    std::string listed;
    for (const std::string& t : s.types) {
      if (!listed.empty()) listed += ", ";
      listed += t;
    }
    message += ", want one of " + util::quote(listed);
  }
  return failAt(s, message);
}

// A member with a properties entry that fails ends the walk at once, while names unknown to
// properties are gathered and reported together after the walk; under kUnset they pass unchecked.
// Required keys are checked last, so an object with both an extra key and a missing one reports
// only the extra.
Message checkObject(const Schema& s, const mcp::Json& value) {
  std::vector<std::string> extra;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto property = s.properties.find(it.key());
    if (property != s.properties.end()) {
      if (Message m = check(*property->second, it.value())) return failAt(s, *m);
      continue;
    }
    if (s.additional == Schema::Additional::kFalse) {
      extra.push_back(it.key());
    } else if (s.additional == Schema::Additional::kSchema) {
      if (Message m = check(*s.additional_schema, it.value())) return failAt(s, *m);
    }
  }
  if (!extra.empty())
    return failAt(s, "unexpected additional properties " + util::quoteList(extra));
  std::vector<std::string> missing;
  for (const std::string& key : s.required) {
    if (!value.contains(key)) missing.push_back(key);
  }
  if (!missing.empty())
    return failAt(s, "required: missing properties: " + util::quoteList(missing));
  return std::nullopt;
}

// Values other than objects and arrays stop after the type test. Each array element is checked
// against the one items schema; the first failing element ends the loop, prefixed with this array
// level's path.
Message check(const Schema& s, const mcp::Json& value) {
  if (s.accepts_anything) return std::nullopt;
  if (Message m = checkType(s, value)) return m;
  if (value.is_object()) return checkObject(s, value);
  if (value.is_array() && s.items) {
    for (const mcp::Json& element : value) {
      if (Message m = check(*s.items, element)) return failAt(s, *m);
    }
  }
  return std::nullopt;
}

}  // namespace

// The message already begins with the root schema's own prefix, so it becomes the error as it
// stands.
util::Status validate(const PreparedSchema& schema, const mcp::Json& value) {
  if (Message m = check(schema.root(), value)) return util::Error(std::move(*m));
  return {};
}

// A float with no fractional part reads as integer, which is how an integer schema accepts 3.0;
// infinities and NaN fail isfinite and stay number. Any other value kind falls to the default
// branch and reads as null.
const char* jsonTypeName(const mcp::Json& value) {
  switch (value.type()) {
    case mcp::Json::value_t::null:
      return "null";
    case mcp::Json::value_t::boolean:
      return "boolean";
    case mcp::Json::value_t::object:
      return "object";
    case mcp::Json::value_t::array:
      return "array";
    case mcp::Json::value_t::string:
      return "string";
    case mcp::Json::value_t::number_integer:
    case mcp::Json::value_t::number_unsigned:
      return "integer";
    case mcp::Json::value_t::number_float: {
      const double d = value.get<double>();
      return std::isfinite(d) && std::trunc(d) == d ? "integer" : "number";
    }
    default:
      return "null";
  }
}

// Numbers go through double, so a large integer prints as the double it converts to; non-finite
// doubles, which JSON cannot write, get the spellings NaN, +Inf and -Inf.
std::string plainValue(const mcp::Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  if (value.is_number()) {
    std::string out;
    const double d = value.get<double>();
    if (std::isfinite(d)) {
      mcp::appendJsonNumber(out, d);
    } else {
      out = std::isnan(d) ? "NaN" : d > 0 ? "+Inf" : "-Inf";
    }
    return out;
  }
  return mcp::toJsonText(value);
}

}  // namespace larkhold::binding
