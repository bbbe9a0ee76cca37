#pragma once
// Comparisons that ignore ASCII case, the way UPnP and HTTP names are compared. The
// locale never takes part: "I" and "i" match on every machine, other bytes only
// themselves.
#include <cstddef>

char AsciiToLower(char c);

// Both NULL-free texts equal when case is ignored.
bool AsciiEqualsNoCase(const char* a, const char* b);

// The first `length` bytes of text begin with prefix (case ignored); false when the
// prefix is longer than that.
bool AsciiStartsWithNoCase(const char* text, size_t length, const char* prefix);

// The length of text, but never more than maxLength (no byte past it is read).
size_t BoundedLength(const char* text, size_t maxLength);
