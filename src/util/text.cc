/*
 * Works on UTF-8 text one code point at a time. decodeUtf8 and appendUtf8 convert between bytes
 * and code points, and the White_Space test built on them drives trimming, splitting and quoting.
 * whiteSpaceAt reads a character forward from a lead byte, and whiteSpaceBefore finds one that
 * ends at a given offset by stepping back over continuation bytes. quote decodes each character
 * and picks a named escape, the character itself or a hex escape.
 */
#include "util/text.h"

#include <cstdio>

namespace larkhold::util {

bool isWhiteSpace(char32_t c) {
  // Below U+0021, only the blank and the controls from tab through carriage return count.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t decodeUtf8(std::string_view text, size_t pos, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  length = 1;
  if (b0 < 0x80) return b0;
  int extra;
  char32_t c;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { extra = 1; c = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { extra = 2; c = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { extra = 3; c = b0 & 0x07; min = 0x10000; }
  else return 0xFFFD;
  // extra counts the bytes after the lead, so the last one sits at pos + extra and must lie below
  // size. For example, a lead 0xE3 with only one byte after it returns U+FFFD.
  if (pos + extra >= text.size()) return 0xFFFD;  // truncated sequence
  for (int i = 1; i <= extra; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  // length stays 1 on every failure path above, so callers always advance by at least one byte.
  length = static_cast<size_t>(extra) + 1;
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Length in bytes of the White_Space character starting at pos, or 0.
size_t whiteSpaceAt(std::string_view text, size_t pos) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return isWhiteSpace(b) ? 1 : 0;
  size_t length;
  const char32_t c = decodeUtf8(text, pos, length);
  // U+FFFD with length 1 marks an undecodable byte, which never counts as white space.
  return (c != 0xFFFD || length > 1) && isWhiteSpace(c) ? length : 0;
}

// Length of the White_Space character that ends just before `end`, or 0. UTF-8 sequences are
// at most four bytes, so looking back that far is enough.
size_t whiteSpaceBefore(std::string_view text, size_t end) {
  for (size_t back = 1; back <= 4 && back <= end; ++back) {
    const size_t start = end - back;
    const unsigned char b = static_cast<unsigned char>(text[start]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking back
    const size_t length = whiteSpaceAt(text, start);
    // Example: U+3000 is E3 80 80. From its end, back reaches 3 at the lead E3, and whiteSpaceAt
    // returns 3, so the lengths match. A lead whose character does not end exactly at end gives 0.
    return length == back ? length : 0;
  }
  // Four continuation bytes in a row, or reaching the start of the text, give no character.
  return 0;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end) {
    const size_t n = whiteSpaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // The back scan stops at begin, so a text of only white space gives an empty view and the two
  // indexes never cross.
  while (end > begin) {
    const size_t n = whiteSpaceBefore(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitWhiteSpace(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  size_t field_start = std::string_view::npos;
  while (pos < text.size()) {
    // A continuation byte decodes as invalid and is never white space, so stepping one byte at a
    // time keeps a multi-byte character inside its field.
    const size_t n = whiteSpaceAt(text, pos);
    if (n > 0) {
      if (field_start != std::string_view::npos) {
        fields.push_back(text.substr(field_start, pos - field_start));
        field_start = std::string_view::npos;
      }
      pos += n;
    } else {
      if (field_start == std::string_view::npos) field_start = pos;
      ++pos;
    }
  }
  // A field that runs to the end of the text has no white space after it to close it.
  if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
  return fields;
}

namespace {

bool isPrintable(char32_t c) {
  // Control characters, the C1 range, unassigned surrogates and a few format characters
  // are escaped; everything else is shown as it is.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  if (c >= 0x200B && c <= 0x200F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return true;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  // Two quotes plus the bytes themselves is the size when nothing needs escaping.
  out.reserve(text.size() + 2);
  out += '"';
  char buf[16];
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    const char32_t c = decodeUtf8(text, pos, length);
    // Only an undecodable byte of 0x80 or more comes back as U+FFFD with length 1. A valid U+FFFD
    // in the text is three bytes long and is shown as it is.
    if (c == 0xFFFD && length == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[pos]));
      out += buf;
      ++pos;
      continue;
    }
    pos += length;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrintable(c)) {
      appendUtf8(out, c);
    } else if (c < 0x80) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string quoteList(const std::vector<std::string>& texts) {
  // An empty list gives [].
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    out += quote(texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace larkhold::util
