#pragma once
// Framing of HTTP/1.x header blocks, shared by the completeness test and the parser.
#include <cstddef>
#include <cstdint>

// Empty lines (CRLF) that precede a request line are skipped, as HTTP allows; returns the
// offset where the start line begins.
size_t HttpSkipLeadingEmptyLines(const char* data, size_t length);

// The offset just past the CRLF CRLF that ends the header block, or 0 while the block is
// incomplete.
size_t HttpFindHeaderBlockEnd(const char* data, size_t length);
