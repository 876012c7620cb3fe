// platform/text.h: Unicode text operations on UTF-8 strings, on ICU. Lengths and cuts count
// user-perceived characters (extended grapheme clusters); lower-casing uses no locale.
// Every function accepts invalid UTF-8 (treated as U+FFFD) and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nodrel::platform {

bool isValidUtf8(std::string_view text);
// Invalid sequences replaced by U+FFFD; valid text comes back unchanged.
std::string repairUtf8(std::string_view text);

std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters (the whole text when it has no more).
std::string graphemePrefix(std::string_view text, std::size_t count);
// The tokens a language model would read in the text, estimated: a quarter of its characters
// (grapheme clusters), at least 1.
std::int64_t tokenEstimate(std::string_view text);

// Full Unicode lower-casing with the root locale.
std::string lowercase(std::string_view text);
// ASCII-only lower-casing, for code-like tokens on hot paths.
std::string asciiLowercase(std::string_view text);

// Trims Unicode whitespace and newlines (Zs, Zl, Zp, U+0009-U+000D, U+0085) at both ends.
std::string trimWhitespace(std::string_view text);
// True when the code point is one that trimWhitespace removes.
bool isUnicodeWhitespace(char32_t c);
// Lower-cased, each run of white space one space, none at either end.
std::string lowercaseOneSpaced(std::string_view text);

// The runs of word characters (letters, marks and numbers of any script, and "_"), in order: a
// combining accent belongs to its word, so a decomposed "não" is one word.
std::vector<std::string> splitWords(std::string_view text);

std::string nfc(std::string_view text);

// Decodes UTF-8 into code points (invalid bytes become U+FFFD) and back.
std::u32string toCodePoints(std::string_view text);
std::string fromCodePoints(std::u32string_view codePoints);
void appendUtf8(std::string& out, char32_t c);

}  // namespace nodrel::platform
