// A record lists its fields once, in order; schema derivation, decoding of arguments and
// encoding of output all read that one list, so the three cannot drift apart.
//
//   template <>
//   struct Describe<AddTextInput> {
//     static constexpr auto kDescription = record<AddTextInput>(
//         "AddTextInput",
//         field("title", &AddTextInput::title, "short title for the knowledge item"),
//         optional("tags", &AddTextInput::tags, "optional tags"));
//   };
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

namespace larkhold::binding {

// One field: its JSON key, the member it reads and writes, whether it may be left out, and
// the text clients see as its schema description (nullptr for none).
template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;

  std::string_view key;
  M R::*member;
  bool optional;
  const char* description;
};

// A required field: it is listed in the schema's "required" and always written on output.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, const char* description = nullptr) {
  return {key, member, false, description};
}

// A field that may be absent from the arguments and is left out of output when empty
// (empty text, false, 0, an empty or absent list, an absent value).
template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*member,
                               const char* description = nullptr) {
  return {key, member, true, description};
}

template <class R, class... Fs>
struct RecordDescription {
  using Record = R;

  std::string_view name;  // for messages about the record itself, such as a cycle
  std::tuple<Fs...> fields;
};

template <class R, class... Fs>
constexpr RecordDescription<R, Fs...> record(std::string_view name, Fs... fields) {
  // A member of a base class counts as a member of R.
  static_assert((std::is_base_of_v<typename Fs::Record, R> && ...),
                "every field must belong to the described record");
  return {name, std::tuple<Fs...>(fields...)};
}

// Specialise for each record with a `static constexpr auto kDescription = record<R>(...)`.
template <class R>
struct Describe;

template <class T>
concept DescribedRecord = requires {
  Describe<T>::kDescription;
};

// Calls fn(field) for each field of R's description in order, until fn returns false.
template <DescribedRecord R, class Fn>
constexpr bool forEachField(Fn&& fn) {
  return std::apply([&](const auto&... f) { return (fn(f) && ...); },
                    Describe<R>::kDescription.fields);
}

}  // namespace larkhold::binding
