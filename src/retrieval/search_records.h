// The input and output records of knowledge_search. Field names are the JSON keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkhold::retrieval {

struct SearchInput {
  std::string query;
  int64_t limit = 0;  // optional; 0 or less means 5, above 50 means 50
};

// One hit. A fact shows its subject as the title and "predicate: value" as the content.
struct SearchItem {
  std::string kind;  // "text" or "fact"
  int64_t id = 0;
  std::string title;    // left out when empty
  std::string content;  // always written
  std::string source;   // left out when empty
  std::string tags;     // the stored tag list as one text; left out when empty
};

struct SearchOutput {
  std::vector<SearchItem> results;  // always written, [] when nothing matched
};

}  // namespace larkhold::retrieval
