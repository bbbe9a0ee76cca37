#pragma once
// The library's own strict UTF-16 to UTF-8 conversion (it does not link the stack's).
#include <cstddef>

#include "NetMemory.h"

// A NUL-terminated UTF-8 copy of a NUL-terminated UTF-16 text, allocated with memory's
// malloc (the caller frees it with memory's free). NULL for a NULL text, an unpaired
// surrogate, or when the memory is not there.
char* Utf16ToUtf8(const char16_t* text, const NetMemory& memory);
