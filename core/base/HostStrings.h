#pragma once
// Texts kept in the host's memory: copies made with an object's malloc and returned
// with its free.
#include <cstddef>

#include "core/base/CQVStdAllocator.h"
#include "core/base/TryAppend.h"

// A NUL-terminated copy of the first length bytes of text; NULL when out of memory.
char* HostCopyText(const HostMemory& memory, const char* text, size_t length);
// A copy of the whole text; NULL for a NULL text or when out of memory.
char* HostCopyText(const HostMemory& memory, const char* text);

// A NUL-terminated UTF-16 text as UTF-8; NULL for a NULL text, when out of memory, or
// when the text does not convert.
char* HostUtf16ToUtf8(const HostMemory& memory, const char16_t* text);

// Replaces *field with a copy of text (NULL text: the field is freed and cleared).
// False, with the field unchanged, when the copy cannot be made.
bool HostReplaceText(const HostMemory& memory, char** field, const char* text);
bool HostReplaceText(const HostMemory& memory, char** field, const char* text, size_t length);

// Frees *field (when set) and clears it.
void HostFreeText(const HostMemory& memory, char** field);

// Appends a copy of the first length bytes of text to a list of texts; false (nothing
// appended) when out of memory.
template <class TextList>
bool HostAppendText(const HostMemory& memory, TextList& list, const char* text, size_t length) {
    char* copy = HostCopyText(memory, text, length);
    if (!copy) return false;
    if (TryAppend(list, copy)) return true;
    memory.free(copy);
    return false;
}
