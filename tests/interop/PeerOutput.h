#pragma once
// Reading what a peer printed: one observation a line.
#include <cstddef>
#include <string>

// How often `what` occurs in the text (overlapping occurrences counted).
size_t CountIn(const std::string& text, const std::string& what);
// The rest of the first line that starts with `prefix` (the prefix may begin with the
// previous line's '\n'); "(none)" when there is none.
std::string LineValue(const std::string& text, const std::string& prefix);
