#pragma once
// Reading what a peer printed: one observation a line.
#include <cstddef>
#include <string>
#include <vector>

// How often `what` occurs in the text (overlapping occurrences counted).
size_t CountIn(const std::string& text, const std::string& what);
// The rest of the first line that starts with `prefix` (the prefix may begin with the
// previous line's '\n'); "(none)" when there is none.
std::string LineValue(const std::string& text, const std::string& prefix);
// The first of `lines` that does not occur in the text after the ones before it, or
// "" when all occur in this order.
std::string MissingInOrder(const std::string& text, const std::vector<std::string>& lines);
