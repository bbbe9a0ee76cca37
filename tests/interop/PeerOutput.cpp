/*
 * Plain substring searches over a peer's captured output, which keep no state and report a miss
 * through their return value.
 */
#include "interop/PeerOutput.h"

size_t CountIn(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string LineValue(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return "(none)";
    const size_t start = at + prefix.size();
    // Without a final newline the count is still larger than what is left, so substr returns
    // everything to the end.
    return text.substr(start, text.find('\n', start) - start);
}

std::string MissingInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos) return line;
        at = found + line.size();
    }
    return "";
}
