/*
 * Copies, replaces and converts texts in blocks from the caller's HostMemory; the same record must
 * later free them.
 */
#include "core/base/HostStrings.h"

#include <cstring>

#include "core/base/TextConversion.h"

char* HostCopyText(const HostMemory& memory, const char* text, size_t length) {
    // The limit leaves room for the NUL in a 32-bit size.
    if (!text || length >= UINT32_MAX) return nullptr;
    auto* copy = static_cast<char*>(memory.malloc(static_cast<uint32_t>(length + 1)));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* HostCopyText(const HostMemory& memory, const char* text) {
    return text ? HostCopyText(memory, text, std::strlen(text)) : nullptr;
}

bool HostReplaceText(const HostMemory& memory, char** field, const char* text, size_t length) {
    char* copy = nullptr;
    if (text) {
        copy = HostCopyText(memory, text, length);
        if (!copy) return false;
    }
    // Freed only after copying, so text may point into the old *field.
    HostFreeText(memory, field);
    *field = copy;
    return true;
}

bool HostReplaceText(const HostMemory& memory, char** field, const char* text) {
    return HostReplaceText(memory, field, text, text ? std::strlen(text) : 0);
}

void HostFreeText(const HostMemory& memory, char** field) {
    if (*field) memory.free(*field);
    *field = nullptr;
}

char* HostUtf16ToUtf8(const HostMemory& memory, const char16_t* text) {
    if (!text) return nullptr;
    uint32_t units = 0;
    while (text[units]) ++units;
    // Counts the terminating NUL: one unit U+00E9 gives 3, for C3 A9 00.
    const uint32_t size = GetUtf8SizeOfUtf16(text);
    auto* out = static_cast<char*>(memory.malloc(size));
    if (!out) return nullptr;
    // The converter writes no NUL; the zeroed block supplies it.
    std::memset(out, 0, size);
    // An empty text skips conversion and yields "". An unpaired surrogate fails here, and the
    // block is given back.
    if (units && ConvertUtf16ToUtf8(text, reinterpret_cast<uint8_t*>(out), units, memory.malloc,
                                    memory.free) < 0) {
        memory.free(out);
        return nullptr;
    }
    return out;
}
