// Moves values between described records and generic JSON: arguments into an input record,
// an output record into the object that is validated and sent.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "binding/fields.h"
#include "binding/kinds.h"
#include "mcp/json.h"
#include "util/error.h"
#include "util/text.h"

namespace larkhold::binding {

// Replaces every integer in `value` by its double, the one number form of generic values.
void numbersToDouble(mcp::Json& value);

namespace detail {

template <class T>
std::string integerTypeName() {
  return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
}

util::Error decodeMismatch(const mcp::Json& value, std::string_view where, std::string_view want);
util::Error decodeOutOfRange(double value, std::string_view where, std::string_view type);
util::Error unsupportedNumber(double value);

template <class T>
util::Status decodeValue(const mcp::Json& j, T& out, std::string_view where);

template <DescribedRecord R>
util::Status decodeRecord(const mcp::Json& j, R& out, std::string_view where) {
  if (!j.is_object()) return decodeMismatch(j, where, "object");
  util::Status status;
  forEachField<R>([&](const auto& f) {
    const auto it = j.find(f.key);
    if (it == j.end()) return true;
    status = decodeValue(*it, out.*(f.member), f.key);
    return status.has_value();
  });
  return status;
}

// Whole numbers only, within the width of T. Numbers arrive as doubles, so the range test is
// done in double: the bounds of every integer type are powers of two and thus exact.
template <class T>
util::Status decodeInteger(const mcp::Json& j, T& out, std::string_view where) {
  if (!j.is_number()) return decodeMismatch(j, where, "number");
  const double d = j.get<double>();
  constexpr double kUpper = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  constexpr double kLower = std::is_signed_v<T> ? -kUpper : 0.0;
  if (!(d >= kLower && d < kUpper) || std::trunc(d) != d) {
    return decodeOutOfRange(d, where, integerTypeName<T>());
  }
  out = static_cast<T>(d);
  return {};
}

template <class T>
util::Status decodeValue(const mcp::Json& j, T& out, std::string_view where) {
  if (j.is_null()) {
    // Null leaves a value at its zero state: an optional text or list becomes absent.
    out = T{};
    return {};
  }
  if constexpr (kinds::NullableOf<T>::value) {
    typename kinds::NullableOf<T>::Value inner{};
    if (util::Status s = decodeValue(j, inner, where); !s) return s;
    out = std::move(inner);
    return {};
  } else if constexpr (kinds::OptionalVectorOf<T>::value) {
    out.emplace();
    return decodeValue(j, *out, where);
  } else if constexpr (kinds::kIsText<T>) {
    if (!j.is_string()) return decodeMismatch(j, where, "string");
    out = j.template get_ref<const std::string&>();
    return {};
  } else if constexpr (kinds::kIsBool<T>) {
    if (!j.is_boolean()) return decodeMismatch(j, where, "boolean");
    out = j.template get<bool>();
    return {};
  } else if constexpr (kinds::kIsInteger<T>) {
    return decodeInteger(j, out, where);
  } else if constexpr (kinds::kIsNumber<T>) {
    if (!j.is_number()) return decodeMismatch(j, where, "number");
    const double d = j.template get<double>();
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max())) {
      return decodeOutOfRange(d, where, sizeof(T) == 4 ? "float32" : "float64");
    }
    out = static_cast<T>(d);
    return {};
  } else if constexpr (kinds::VectorOf<T>::value) {
    if (!j.is_array()) return decodeMismatch(j, where, "array");
    out.clear();
    out.reserve(j.size());
    for (const mcp::Json& element : j) {
      // Decoded apart and then moved in, which also serves std::vector<bool>.
      typename kinds::VectorOf<T>::Element value{};
      if (util::Status s = decodeValue(element, value, where); !s) return s;
      out.push_back(std::move(value));
    }
    return {};
  } else if constexpr (kinds::ArrayOf<T>::value) {
    if (!j.is_array()) return decodeMismatch(j, where, "array");
    out = T{};
    for (size_t i = 0; i < out.size() && i < j.size(); ++i) {
      if (util::Status s = decodeValue(j[i], out[i], where); !s) return s;
    }
    return {};
  } else if constexpr (kinds::TextMapOf<T>::value) {
    if (!j.is_object()) return decodeMismatch(j, where, "object");
    out.clear();
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (util::Status s = decodeValue(it.value(), out[it.key()], it.key()); !s) return s;
    }
    return {};
  } else if constexpr (kinds::kIsAny<T>) {
    out = j;
    numbersToDouble(out);
    return {};
  } else if constexpr (DescribedRecord<T>) {
    return decodeRecord(j, out, where);
  } else {
    // Derivation refuses these kinds, so a bound tool never gets here.
    return util::Error(std::string("cannot decode into ") + kinds::unsupportedKindName<T>());
  }
}

// Whether an optional field is left out of output.
template <class T>
bool isEmpty(const T& v) {
  if constexpr (kinds::NullableOf<T>::value || kinds::OptionalVectorOf<T>::value) {
    return !v.has_value();
  } else if constexpr (kinds::kIsText<T> || kinds::VectorOf<T>::value || kinds::MapOf<T>::value) {
    return v.empty();
  } else if constexpr (kinds::ArrayOf<T>::value) {
    return kinds::ArrayOf<T>::kSize == 0;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (kinds::kIsAny<T>) {
    return v.is_null();
  } else {
    return false;
  }
}

template <class T>
util::Status encodeValue(const T& v, mcp::Json& out);

template <class Seq>
util::Status encodeSequence(const Seq& seq, mcp::Json& out) {
  out = mcp::Json::array();
  auto& elements = out.get_ref<mcp::Json::array_t&>();
  elements.resize(seq.size());
  size_t i = 0;
  for (const auto& element : seq) {
    if (util::Status s = encodeValue(element, elements[i++]); !s) return s;
  }
  return {};
}

template <class T>
util::Status encodeValue(const T& v, mcp::Json& out) {
  if constexpr (kinds::NullableOf<T>::value || kinds::OptionalVectorOf<T>::value) {
    if (!v.has_value()) {
      out = nullptr;
      return {};
    }
    return encodeValue(*v, out);
  } else if constexpr (kinds::kIsText<T>) {
    out = v;
    return {};
  } else if constexpr (kinds::kIsBool<T>) {
    out = v;
    return {};
  } else if constexpr (kinds::kIsInteger<T> || kinds::kIsNumber<T>) {
    // Generic values carry every number as a double, as the schema pass sees them.
    const double d = static_cast<double>(v);
    if (!std::isfinite(d)) return unsupportedNumber(d);
    out = d;
    return {};
  } else if constexpr (kinds::VectorOf<T>::value || kinds::ArrayOf<T>::value) {
    return encodeSequence(v, out);
  } else if constexpr (kinds::TextMapOf<T>::value) {
    out = mcp::Json::object();
    for (const auto& [key, value] : v) {
      if (util::Status s = encodeValue(value, out[key]); !s) return s;
    }
    return {};
  } else if constexpr (kinds::kIsAny<T>) {
    out = v;
    numbersToDouble(out);
    return {};
  } else if constexpr (DescribedRecord<T>) {
    out = mcp::Json::object();
    auto& members = out.get_ref<mcp::Json::object_t&>();
    util::Status status;
    forEachField<T>([&](const auto& f) {
      const auto& value = v.*(f.member);
      if (f.optional && isEmpty(value)) return true;
      status = encodeValue(value, members[std::string(f.key)]);
      return status.has_value();
    });
    return status;
  } else {
    return util::Error(std::string("cannot encode ") + kinds::unsupportedKindName<T>());
  }
}

}  // namespace detail

// Decodes generic JSON into a value of T. JSON null leaves T at its zero state. Fails with a
// message naming the key when a value does not fit its field, such as a whole number beyond
// the width of an integer field.
template <class T>
util::Status decode(const mcp::Json& j, T& out) {
  return detail::decodeValue(j, out, "");
}

// Encodes a value of T as generic JSON with every number a double; optional fields are left
// out when empty. Fails on a non-finite number, which JSON cannot carry.
template <class T>
util::Status encode(const T& v, mcp::Json& out) {
  return detail::encodeValue(v, out);
}

}  // namespace larkhold::binding
