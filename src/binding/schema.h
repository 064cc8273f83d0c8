// Schemas derived from record descriptions: the in-memory form used for validation and the
// wire form clients see in tools/list.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "binding/fields.h"
#include "binding/kinds.h"
#include "mcp/json.h"
#include "util/error.h"
#include "util/text.h"

namespace larkhold::binding {

// One JSON Schema object restricted to the keywords our records need. Children are owned,
// so the sub-schemas always form a tree.
struct Schema {
  enum class Additional { kUnset, kFalse, kSchema };

  bool accepts_anything = false;   // the empty schema, written as the literal true
  std::vector<std::string> types;  // one type, or "null" followed by one type
  std::optional<std::string> description;
  std::unique_ptr<Schema> items;
  std::optional<size_t> min_items;
  std::optional<size_t> max_items;
  std::vector<std::string> required;  // in field order
  std::map<std::string, std::unique_ptr<Schema>, std::less<>> properties;
  Additional additional = Additional::kUnset;
  std::unique_ptr<Schema> additional_schema;  // set when additional is kSchema
  std::string path;  // "root", "/properties/tags", ...; filled in by prepareSchema

  static Schema ofType(std::string type) {
    Schema s;
    s.types.push_back(std::move(type));
    return s;
  }
};

// A schema ready for validation: every sub-schema knows its path for messages.
// Immutable once built; safe to share between threads.
class PreparedSchema {
 public:
  explicit PreparedSchema(Schema root);
  const Schema& root() const { return root_; }

 private:
  Schema root_;
};

// The compact wire form, keys in the order type, description, items, minItems, maxItems,
// required, properties (by byte order of key), additionalProperties.
mcp::OrderedJson toWire(const Schema& schema);

// Refuses an empty description and one whose first word holds an equals sign, which reads
// as a key=value setting rather than prose.
util::Status checkDescription(std::string_view description);

namespace detail {

struct DeriveState {
  std::vector<const void*> building;  // records whose schema is being built, outermost first
};

template <class T>
util::Result<Schema> deriveValue(DeriveState& state);

template <class T>
util::Result<Schema> deriveList(DeriveState& state) {
  util::Result<Schema> element = deriveValue<T>(state);
  if (!element) return element;
  Schema s = Schema::ofType("array");
  s.items = std::make_unique<Schema>(std::move(element).value());
  return s;
}

template <class F>
util::Status addField(Schema& record, const F& f, DeriveState& state) {
  using M = std::remove_cvref_t<typename F::Member>;
  const std::string key(f.key);
  util::Result<Schema> value = deriveValue<M>(state);
  if (!value) return value.error().wrap("field " + util::quote(key));
  if (f.description != nullptr) {
    if (util::Status ok = checkDescription(f.description); !ok) {
      return ok.error().wrap("field " + util::quote(key));
    }
    value->description = f.description;
  }
  if (record.properties.contains(key)) {
    return util::Error("field " + util::quote(key) + ": key used twice");
  }
  if (!f.optional) record.required.push_back(key);
  record.properties.emplace(key, std::make_unique<Schema>(std::move(value).value()));
  return {};
}

template <DescribedRecord R>
util::Result<Schema> deriveRecord(DeriveState& state) {
  const auto& description = Describe<R>::kDescription;
  const void* identity = &description;
  for (const void* open : state.building) {
    if (open == identity) {
      return util::Error("record " + util::quote(description.name) + " contains itself");
    }
  }
  state.building.push_back(identity);
  Schema s = Schema::ofType("object");
  s.additional = Schema::Additional::kFalse;
  util::Status status;
  forEachField<R>([&](const auto& f) {
    status = addField(s, f, state);
    return status.has_value();
  });
  state.building.pop_back();
  if (!status) return status.error();
  return s;
}

template <class T>
util::Result<Schema> deriveValue(DeriveState& state) {
  if constexpr (kinds::NullableOf<T>::value) {
    util::Result<Schema> inner = deriveValue<typename kinds::NullableOf<T>::Value>(state);
    if (inner && inner->types.size() == 1) inner->types.insert(inner->types.begin(), "null");
    return inner;
  } else if constexpr (kinds::kIsText<T>) {
    return Schema::ofType("string");
  } else if constexpr (kinds::kIsBool<T>) {
    return Schema::ofType("boolean");
  } else if constexpr (kinds::kIsInteger<T>) {
    return Schema::ofType("integer");
  } else if constexpr (kinds::kIsNumber<T>) {
    return Schema::ofType("number");
  } else if constexpr (kinds::VectorOf<T>::value) {
    return deriveList<typename kinds::VectorOf<T>::Element>(state);
  } else if constexpr (kinds::OptionalVectorOf<T>::value) {
    // Absent is told apart from empty by the decoder; the schema itself does not admit null.
    return deriveList<typename kinds::OptionalVectorOf<T>::Element>(state);
  } else if constexpr (kinds::ArrayOf<T>::value) {
    util::Result<Schema> s = deriveList<typename kinds::ArrayOf<T>::Element>(state);
    if (s) s->min_items = s->max_items = kinds::ArrayOf<T>::kSize;
    return s;
  } else if constexpr (kinds::TextMapOf<T>::value) {
    util::Result<Schema> value = deriveValue<typename kinds::TextMapOf<T>::Value>(state);
    if (!value) return value;
    Schema s = Schema::ofType("object");
    s.additional = Schema::Additional::kSchema;
    s.additional_schema = std::make_unique<Schema>(std::move(value).value());
    return s;
  } else if constexpr (kinds::kIsAny<T>) {
    Schema s;
    s.accepts_anything = true;
    return s;
  } else if constexpr (DescribedRecord<T>) {
    return deriveRecord<T>(state);
  } else {
    return util::Error(std::string("no schema for ") + kinds::unsupportedKindName<T>());
  }
}

}  // namespace detail

// The schema of T: a described record, or any other value kind.
template <class T>
util::Result<Schema> deriveSchema() {
  detail::DeriveState state;
  return detail::deriveValue<T>(state);
}

// Derives T's schema and prepares it for validation.
template <class T>
util::Result<PreparedSchema> prepareSchema() {
  util::Result<Schema> s = deriveSchema<T>();
  if (!s) return s.error();
  return PreparedSchema(std::move(s).value());
}

}  // namespace larkhold::binding
