/*
 * Scans the caller's text in place, so the result points into it and ends at *length.
 */
#include "database/ProtocolInfoFields.h"

#include <cstring>

const char* ProtocolInfoMimeType(const char* protocolInfo, size_t* length) {
    const char* field = protocolInfo;
    for (int index = 0; field; ++index) {
        while (*field == ':') ++field;
        // In "a::b:c" the doubled colon is skipped and "c" is returned.
        if (!*field) return nullptr;
        const char* end = std::strchr(field, ':');
        *length = end ? static_cast<size_t>(end - field) : std::strlen(field);
        if (index == 2) return field;
        field += *length;
    }
    return nullptr;
}
