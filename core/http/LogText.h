#pragma once
// Log lines carry texts from the network (request lines, headers, URIs, bodies). Their
// control characters are written as escapes, so that no peer can start a line of its
// own in a host's log or send commands to the terminal that shows it.
#include <cstdarg>
#include <cstddef>

// text[0..length) into out with CR, LF and TAB as \r, \n and \t and every other control
// character (below 0x20, and 0x7F) as \xNN; cut where out (size bytes) is full, never in
// the middle of an escape. out is NUL-terminated when size > 0. Returns the bytes written.
size_t EscapeControlCharacters(const char* text, size_t length, char* out, size_t size);

// vsnprintf into out for a log line: every %s argument is escaped as above, the format's
// own text (its line ends among it) is kept. A conversion it does not know (%n among
// them) ends the line there.
void FormatLogLine(char* out, size_t size, const char* format, va_list args);
