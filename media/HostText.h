#pragma once
// Texts in the host's memory: copies and UTF-16 to UTF-8 conversion. Every result is
// NUL-terminated, owned by the caller and freed with the same record's free; NULL when
// memory runs out or the text cannot be converted.
#include <cstddef>
#include <cstdint>

#include "core/CQVStdAllocator.h"

char* HostCopyText(const HostMemory& memory, const char* text);
char* HostCopyBytes(const HostMemory& memory, const char* bytes, size_t length);
// A NUL-terminated UTF-16 text as UTF-8.
char* HostUtf16ToUtf8(const HostMemory& memory, const char16_t* text);
