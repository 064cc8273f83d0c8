// Checks a JSON value against a prepared schema with the keywords type, properties, required,
// additionalProperties and items, read with their draft 2020-12 meaning.
#pragma once

#include <string>

#include "binding/schema.h"
#include "mcp/json.h"
#include "util/error.h"

namespace larkhold::binding {

// Numbers are judged by their double value, so 3.0 is an integer and an integer stored in
// `value` is seen as the double it converts to. The message names each schema level that
// the failure passes through, top first: "validating root: validating /properties/limit:
// type: 2.5 has type \"number\", want \"integer\"". An object is examined in this order:
// its type, members with a "properties" entry (in byte order of key; the first failure
// ends), the other members, then the missing required keys.
util::Status validate(const PreparedSchema& schema, const mcp::Json& value);

// The JSON type name of a value: null, boolean, object, array, string, integer (a number
// without fractional part) or number.
const char* jsonTypeName(const mcp::Json& value);

// A value in plain form for messages: text unquoted, numbers as the JSON writer writes them,
// arrays and objects as compact JSON.
std::string plainValue(const mcp::Json& value);

}  // namespace larkhold::binding
