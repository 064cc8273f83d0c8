// Recognises the C++ types that stand for each JSON value kind.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "mcp/json.h"
#include "util/nullable.h"

namespace larkhold::binding::kinds {

// Each trait is a false primary template plus a partial specialisation for one container; the
// specialisation exposes the element or value type that decodeValue and encodeValue recurse into.
template <class T>
struct VectorOf : std::false_type {};
template <class T, class A>
struct VectorOf<std::vector<T, A>> : std::true_type {
  using Element = T;
};

// A list that may be absent, which differs from an empty one.
template <class T>
struct OptionalVectorOf : std::false_type {};
// Only an optional holding a vector matches; any other std::optional falls to OptionalOf and is
// refused with the message below.
template <class T, class A>
struct OptionalVectorOf<std::optional<std::vector<T, A>>> : std::true_type {
  using Element = T;
};

template <class T>
struct ArrayOf : std::false_type {};
template <class T, size_t N>
struct ArrayOf<std::array<T, N>> : std::true_type {
  using Element = T;
  // isEmpty reads kSize, so only a zero-length array counts as empty, whatever its elements hold.
  static constexpr size_t kSize = N;
};

template <class T>
struct MapOf : std::false_type {};
// Any key type matches, so isEmpty can test every map, while only TextMapOf maps get decoded or
// encoded.
template <class K, class V, class C, class A>
struct MapOf<std::map<K, V, C, A>> : std::true_type {
  using Key = K;
  using Value = V;
};

// A map that has a schema: its keys are text.
template <class T>
struct TextMapOf : std::false_type {};
// The key must be exactly std::string; a map keyed by any other type falls to "a map whose key is
// not text".
template <class V, class C, class A>
struct TextMapOf<std::map<std::string, V, C, A>> : std::true_type {
  using Value = V;
};

template <class T>
struct NullableOf : std::false_type {};
// decodeValue and encodeValue test this before the other kinds, so a Nullable<T> is unwrapped to T
// first.
template <class T>
struct NullableOf<util::Nullable<T>> : std::true_type {
  using Value = T;
};

template <class T>
struct OptionalOf : std::false_type {};
template <class T>
struct OptionalOf<std::optional<T>> : std::true_type {};

template <class T>
struct ComplexOf : std::false_type {};
template <class T>
struct ComplexOf<std::complex<T>> : std::true_type {};

template <class T>
inline constexpr bool kIsText = std::is_same_v<T, std::string>;
template <class T>
inline constexpr bool kIsBool = std::is_same_v<T, bool>;
// bool is an integral type in C++, so it is excluded here to stay the boolean kind rather than
// become a number.
template <class T>
inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <class T>
inline constexpr bool kIsNumber = std::is_floating_point_v<T>;
template <class T>
inline constexpr bool kIsAny = std::is_same_v<T, mcp::Json>;

// What a type without a schema is, for the derivation's message.
template <class T>
constexpr const char* unsupportedKindName() {
  // A single pointer is stripped first, so both a function and a pointer to one are named "a
  // function" before the raw pointer branch is reached.
  if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
    return "a function";
  } else if constexpr (std::is_member_pointer_v<T>) {
    return "a member pointer";
  } else if constexpr (std::is_pointer_v<T>) {
    return "a raw pointer";
  } else if constexpr (ComplexOf<T>::value) {
    return "a complex number";
  } else if constexpr (OptionalOf<T>::value) {
    return "an optional other than a list (use util::Nullable for a value that may be null)";
  } else if constexpr (MapOf<T>::value) {
    return "a map whose key is not text";
  } else {
    return "a type that is neither a JSON value kind nor a described record";
  }
}

}  // namespace larkhold::binding::kinds
