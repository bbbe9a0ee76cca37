#pragma once
// Service URLs of a device description, made absolute the way RFC 3986 resolves a
// reference against a base URL.
#include <cstdint>

#include "core/base/CQVStdAllocator.h"

// The reference resolved against base (an absolute URL with a scheme): an absolute
// reference is kept as it is; "//host/p", "/p", "p", "?q" and "" take what they lack
// from base, and "." and ".." segments are removed. A copy in memory's malloc; NULL
// for a NULL argument, a base without scheme and authority, or when memory runs out.
char* ResolveServiceUrl(const HostMemory& memory, const char* base, const char* reference);

// True when text starts with a URL scheme and ':' (RFC 3986: a letter, then letters,
// digits, '+', '-' or '.').
bool HasUrlScheme(const char* text);
