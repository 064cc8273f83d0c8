/*
 * Turns JSON values into compact text, and parses text without exceptions. write walks a value
 * recursively, sending strings through appendJsonString and doubles through appendJsonNumber. For
 * a value JSON cannot carry it still emits null but reports false: writeJson and toJsonText ignore
 * that flag, while encode uses it to refuse the value. Json and OrderedJson share the one
 * template, so object members go out in whatever order the value's own type iterates them.
 */
#include "mcp/json.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <optional>

#include "util/text.h"

namespace larkhold::mcp {

Json parseJson(std::string_view text) {
  // With exceptions off, the library returns a discarded value on bad input, and write later
  // prints such a value as null.
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

namespace {

// For each byte: 0 when it goes out as it is, 1 when it needs a look (escapes, and the lead and
// continuation bytes of UTF-8 sequences, which must be checked).
constexpr auto kNeedsLook = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = b < 0x20 || b >= 0x80 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&';
  }
  return table;
}();

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Input length plus two quotes covers the usual case of text that needs no escapes.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t plain_start = 0;
  // Unchanged bytes are not copied one by one: flush appends the pending run from plain_start up
  // to end in a single call.
  const auto flush = [&](size_t end) { out.append(text.data() + plain_start, end - plain_start); };
  const size_t size = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t pos = 0; pos < size;) {
    // Plain bytes stay in the pending run; only flagged ASCII bytes and bytes from 0x80 up reach
    // the code below.
    if (!kNeedsLook[bytes[pos]]) {
      ++pos;
      continue;
    }
    const unsigned char b = bytes[pos];
    if (b < 0x80) {
      flush(pos);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:  // other control characters and the three HTML-sensitive ones
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      ++pos;
      plain_start = pos;
      continue;
    }
    size_t length;
    // A valid character other than U+2028 or U+2029 is only skipped over by its length, so it
    // stays in the plain run.
    const char32_t c = util::decodeUtf8(text, pos, length);
    // A replacement result that consumed one byte is taken as a bad byte; a real U+FFFD in the
    // text is three bytes long and passes unchanged.
    if (c == 0xFFFD && length == 1) {
      flush(pos);
      out += "\\ufffd";
      plain_start = pos + 1;
    } else if (c == 0x2028 || c == 0x2029) {
      flush(pos);
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
      plain_start = pos + length;
    }
    pos += length;
  }
  flush(size);
  out += '"';
}

void appendJsonNumber(std::string& out, double value) {
  char buf[64];
  const double magnitude = std::fabs(value);
  // Zero, and magnitudes from 1e-6 up to below 1e21, use fixed notation, so 100.0 is written as
  // 100 and 0.5 as 0.5; all others use scientific notation.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  const auto [end, ec] = std::to_chars(
      buf, buf + sizeof buf, value,
      exponent ? std::chars_format::scientific : std::chars_format::fixed);
  (void)ec;  // 64 bytes hold any shortest form
  std::string_view text(buf, static_cast<size_t>(end - buf));
  // A two-digit negative exponent loses its leading zero: 1e-07 becomes 1e-7.
  const size_t n = text.size();
  // Requiring 'e' four places from the end limits this to exactly two exponent digits, and the '-'
  // test leaves a positive exponent such as 1e+21 alone.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out += text[n - 1];
    return;
  }
  out.append(text);
}

namespace {

// Returns false when some part, a non-finite double or a binary value, could not be written as
// JSON, after writing null in its place.
template <typename J>
bool write(std::string& out, const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return true;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return true;
    case nlohmann::json::value_t::number_integer: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, value.template get<int64_t>());
      out.append(buf, r.ptr);
      return true;
    }
    case nlohmann::json::value_t::number_unsigned: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, value.template get<uint64_t>());
      out.append(buf, r.ptr);
      return true;
    }
    case nlohmann::json::value_t::number_float: {
      const double d = value.template get<double>();
      if (!std::isfinite(d)) {
        out += "null";
        return false;
      }
      appendJsonNumber(out, d);
      return true;
    }
    case nlohmann::json::value_t::string:
      appendJsonString(out, value.template get_ref<const std::string&>());
      return true;
    case nlohmann::json::value_t::binary:
      out += "null";
      return false;
    case nlohmann::json::value_t::array: {
      bool ok = true;
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        // The recursive call comes first, so a failed element never stops the rest from being
        // written.
        ok = write(out, element) && ok;
      }
      out += ']';
      return ok;
    }
    case nlohmann::json::value_t::object: {
      bool ok = true;
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, it.key());
        out += ':';
        ok = write(out, it.value()) && ok;
      }
      out += '}';
      return ok;
    }
  }
  return true;
}

// The first non-finite number in a value, for the writer's error message.
template <typename J>
std::optional<double> firstNonFinite(const J& value) {
  if (value.is_number_float()) {
    const double d = value.template get<double>();
    if (!std::isfinite(d)) return d;
  } else if (value.is_structured()) {
    for (const auto& element : value) {
      if (auto bad = firstNonFinite(element)) return bad;
    }
  }
  return std::nullopt;
}

template <typename J>
util::Result<std::string> encode(const J& value) {
  std::string out;
  if (write(out, value)) return out;
  // write failed, so the cause is a non-finite number or, when none is found, a binary value;
  // {"a":[1,NaN]} gives "json: unsupported value: NaN".
  const std::optional<double> bad = firstNonFinite(value);
  const char* name = !bad ? "binary" : std::isnan(*bad) ? "NaN" : *bad > 0 ? "+Inf" : "-Inf";
  return util::Error(std::string("json: unsupported value: ") + name);
}

}  // namespace

void writeJson(std::string& out, const Json& value) { write(out, value); }
void writeJson(std::string& out, const OrderedJson& value) { write(out, value); }

std::string toJsonText(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}
std::string toJsonText(const OrderedJson& value) {
  std::string out;
  write(out, value);
  return out;
}

util::Result<std::string> encodeJson(const Json& value) { return encode(value); }
util::Result<std::string> encodeJson(const OrderedJson& value) { return encode(value); }

}  // namespace larkhold::mcp
