#pragma once
// The host program's conversions between the UTF-8 of its command line and terminal and
// the UTF-16 paths of the stack's interfaces, and the %-escapes of the URLs it writes.
#include <string>

// Malformed bytes are taken one at a time, as the code points of their values.
std::u16string ToUtf16(const std::string& text);
// An unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const char16_t* text);
// Every byte for which kept is false written as "%XX" (upper-case hexadecimal).
std::string PercentEscaped(const std::string& text, bool (*kept)(unsigned char));
// A URL as a request line may carry it: what a URL may not hold as it is (blanks,
// quotes, bytes beyond ASCII) %-escaped; escapes already there stay.
std::string EscapedUrl(const std::string& url);
