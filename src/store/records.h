// The input and output records of the store's tools. Field names are the JSON keys.
//
// Lists: std::vector<T> is a list whose absence cannot be told from an empty one;
// std::optional<std::vector<T>> is a list that may be absent, which differs from an empty one
// (an empty list clears, an absent one keeps). util::Nullable<T> admits JSON null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/nullable.h"

namespace larkhold::store {

struct AddTextInput {
  std::string title;
  std::string text;
  std::string source;             // optional
  std::vector<std::string> tags;  // optional
};

struct AddTextOutput {
  int64_t id = 0;
  bool already_exists = false;
  std::string message;  // left out when empty
};

struct AddFactInput {
  std::string subject;
  std::string predicate;
  std::string value;
  std::string source;             // optional
  double confidence = 0;          // optional; 0 means "not given" and becomes 1
  std::vector<std::string> tags;  // optional
};

struct AddFactOutput {
  int64_t id = 0;
  bool already_exists = false;
  std::string message;  // left out when empty
};

struct UpdateInput {
  int64_t id = 0;
  util::Nullable<std::string> title;
  util::Nullable<std::string> content;
  std::optional<std::vector<std::string>> tags;  // present, even empty, replaces the tags
};

struct UpdateOutput {
  bool updated = false;
};

struct DeleteInput {
  std::string kind;  // "text" or "fact", byte for byte
  int64_t id = 0;
};

struct DeleteOutput {
  bool deleted = false;
};

struct StatsInput {};

struct StatsOutput {
  int64_t text_items = 0;
  int64_t facts = 0;
  std::string db_path;
};

}  // namespace larkhold::store
