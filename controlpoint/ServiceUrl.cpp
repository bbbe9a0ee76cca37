/*
 * Takes base and reference apart, fills what the reference lacks from the base, removes dot
 * segments and joins the parts again. An absolute reference skips all of this and is copied as it
 * stands. The work is done in std::string, and only the finished URL goes into the caller's
 * memory. Running out of memory on the way ends as NULL, not as an exception.
 */
#include "controlpoint/ServiceUrl.h"

#include <cstring>
#include <new>
#include <string>

#include "core/base/HostStrings.h"

namespace {

// Working texts only: the result is copied into the caller's memory.
using WorkText = std::string;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length without the colon, or 0 when there is no scheme: "http:" gives 4, while "a/b:c" gives
// 0 because the scan stops at the slash.
size_t SchemeLength(const char* text) {
    if (!IsAlpha(text[0])) return 0;
    size_t i = 1;
    while (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.') ++i;
    return text[i] == ':' ? i : 0;
}

// RFC 3986 section 5.2.4.
WorkText RemoveDotSegments(const WorkText& path) {
    // Each pass shortens input, so the loop ends. "/a/b/../c" moves "/a" and "/b" to output, then
    // "/../c" turns into "/c" and takes "/b" back, which leaves "/a/c".
    WorkText input = path;
    WorkText output;
    while (!input.empty()) {
        if (input.compare(0, 3, "../") == 0) {
            input.erase(0, 3);
        } else if (input.compare(0, 2, "./") == 0) {
            input.erase(0, 2);
        } else if (input.compare(0, 3, "/./") == 0) {
            // Only two of the three characters go; the second slash has to stay as the start of
            // the next segment.
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.compare(0, 4, "/../") == 0 || input == "/..") {
            // A size of 3 means exactly "/..", which leaves "/"; otherwise the slash after the
            // dots is kept, so "/../x" becomes "/x".
            input = input.size() == 3 ? WorkText("/") : input.substr(3);
            const size_t slash = output.rfind('/');
            // Drops the last segment with its slash. With no slash left everything goes, so ".."
            // cannot climb above the root.
            output.erase(slash == WorkText::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // A leading slash belongs to the segment being moved, so the search starts behind it.
            const size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next == WorkText::npos ? input.size() : next);
        }
    }
    return output;
}

// The flags tell an empty part from an absent one: "p?" has an empty query and keeps its '?'.
struct UrlParts {
    WorkText scheme, authority, path, query;
    bool hasAuthority = false, hasQuery = false;
};

// Splits at the first of the characters in stops (the end when none).
size_t Span(const WorkText& text, size_t from, const char* stops) {
    const size_t at = text.find_first_of(stops, from);
    return at == WorkText::npos ? text.size() : at;
}

// Scheme, authority, path and query of a reference; the fragment is dropped.
UrlParts Split(const WorkText& text) {
    UrlParts parts;
    // The fragment goes first, because it may itself hold '/' or '?': "p#a?b" has no query.
    WorkText rest = text.substr(0, Span(text, 0, "#"));
    const size_t scheme = SchemeLength(rest.c_str());
    if (scheme) {
        parts.scheme = rest.substr(0, scheme);
        rest.erase(0, scheme + 1);
    }
    size_t at = 0;
    if (rest.compare(0, 2, "//") == 0) {
        // The authority also ends at '?', so "//host?q" has an empty path and the query "q".
        const size_t end = Span(rest, 2, "/?");
        parts.authority = rest.substr(2, end - 2);
        parts.hasAuthority = true;
        at = end;
    }
    const size_t pathEnd = Span(rest, at, "?");
    parts.path = rest.substr(at, pathEnd - at);
    if (pathEnd < rest.size()) {
        parts.hasQuery = true;
        parts.query = rest.substr(pathEnd + 1);
    }
    return parts;
}

}  // namespace

bool HasUrlScheme(const char* text) { return text && SchemeLength(text) > 0; }

char* ResolveServiceUrl(const HostMemory& memory, const char* base, const char* reference) {
    if (!base || !reference || !HasUrlScheme(base)) return nullptr;
    // Copied byte for byte: dot segments and a fragment stay in.
    if (HasUrlScheme(reference)) return HostCopyText(memory, reference);
    // The string work below can throw when memory runs out.
    try {
        const UrlParts b = Split(WorkText(base));
        if (!b.hasAuthority) return nullptr;
        const UrlParts r = Split(WorkText(reference));
        UrlParts t;
        if (r.hasAuthority) {
            t.authority = r.authority;
            t.path = RemoveDotSegments(r.path);
            t.query = r.query;
            t.hasQuery = r.hasQuery;
        } else {
            t.authority = b.authority;
            // With the base path "/d?x", the reference "?y" gives "/d?y" and an empty one gives
            // "/d?x". The base's path is taken over without removing dot segments.
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.hasQuery ? r.query : b.query;
                t.hasQuery = r.hasQuery || b.hasQuery;
            } else {
                if (r.path[0] == '/') {
                    t.path = RemoveDotSegments(r.path);
                } else {
                    // Merge (section 5.2.3): the base path up to its last '/', or "/"
                    // when the base has an authority and no path.
                    WorkText merged;
                    if (b.hasAuthority && b.path.empty()) {
                        merged = "/";
                    } else {
                        // The base "/dev/desc.xml" and the reference "ctl/cd" merge into
                        // "/dev/ctl/cd".
                        const size_t slash = b.path.rfind('/');
                        if (slash != WorkText::npos) merged = b.path.substr(0, slash + 1);
                    }
                    merged += r.path;
                    t.path = RemoveDotSegments(merged);
                }
                t.query = r.query;
                t.hasQuery = r.hasQuery;
            }
        }
        WorkText out = b.scheme;
        out += "://";
        out += t.authority;
        out += t.path;
        if (t.hasQuery) {
            out += '?';
            out += t.query;
        }
        return HostCopyText(memory, out.data(), out.size());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
