#pragma once
// Locale-free ASCII helpers of the protocol parsers: protocol names and numbers are ASCII
// whatever the machine's locale says.
#include <cstddef>
#include <cstdint>

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline bool AsciiIsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool AsciiIsBlank(char c) { return c == ' ' || c == '\t'; }

// NUL-terminated texts equal without regard to ASCII case.
bool AsciiEqualNoCase(const char* a, const char* b);
// The first n bytes of text equal prefix (n = its length) without regard to case.
bool AsciiStartsWithNoCase(const char* text, size_t n, const char* prefix);

// Reads the decimal digits at text[*pos..end) into *value; at least one digit is needed.
// Returns false without digits or when the value would exceed max; *pos moves past the
// digits that were read.
bool AsciiParseDecimal(const char* text, size_t end, size_t* pos, int64_t max, int64_t* value);
