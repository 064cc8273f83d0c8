// Text helpers shared by every layer: Unicode White_Space, trimming, UTF-8 and quoting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace larkhold::util {

// True for the code points with the Unicode White_Space property: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
// U+200B and U+FEFF are deliberately not white space.
bool isWhiteSpace(char32_t c);

// Decodes the UTF-8 sequence at text[pos]. Sets `length` to the bytes consumed (at least 1).
// An invalid or truncated sequence yields U+FFFD with length 1.
char32_t decodeUtf8(std::string_view text, size_t pos, size_t& length);

// Appends the UTF-8 encoding of c.
void appendUtf8(std::string& out, char32_t c);

// Removes White_Space characters from both ends.
std::string_view trimWhiteSpace(std::string_view text);

// Splits at every run of White_Space; leading and trailing runs give no empty field.
std::vector<std::string_view> splitWhiteSpace(std::string_view text);

// Double-quotes a text with special characters escaped, the form error messages use for
// names and values ("method \"x\" ..."): \" \\ \a \b \f \n \r \t \v, other control and
// invalid bytes as \xNN, non-printable code points as \uNNNN.
std::string quote(std::string_view text);

// A list of texts as quoted texts separated by blanks within square brackets: ["a" "b"].
std::string quoteList(const std::vector<std::string>& texts);

}  // namespace larkhold::util
