#include "retrieval/fts_query.h"

#include "util/text.h"

namespace larkhold::retrieval {

std::string ftsQuery(std::string_view query) {
  std::string expression;
  expression.reserve(query.size() + 8);
  size_t pos = 0;
  while (pos < query.size()) {
    // Skip white space up to the next field.
    size_t length = 0;
    const char32_t c = util::decodeUtf8(query, pos, length);
    if (util::isWhiteSpace(c)) {
      pos += length;
      continue;
    }
    size_t end = pos + length;
    while (end < query.size()) {
      const char32_t next = util::decodeUtf8(query, end, length);
      if (util::isWhiteSpace(next)) break;
      end += length;
    }
    const std::string_view field = query.substr(pos, end - pos);
    pos = end;

    // Quotes go without a trace and the parts close up. What is left cannot start or end
    // with white space: the field held none and deleting quotes adds none.
    const size_t mark = expression.size();
    if (mark > 0) expression += " OR ";
    const size_t open = expression.size();
    expression += '"';
    for (const char ch : field) {
      if (ch != '"') expression += ch;
    }
    if (expression.size() == open + 1) {
      expression.resize(mark);  // nothing but quotes
      continue;
    }
    expression += '"';
  }
  return expression;
}

}  // namespace larkhold::retrieval
