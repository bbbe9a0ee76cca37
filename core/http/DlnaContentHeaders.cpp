/*
 * Formats two DLNA header lines into one buffer of the host's memory, sized before it is written.
 */
#include "core/http/DlnaContentHeaders.h"

#include <cstdio>
#include <cstring>

HostBuffer<char> MakeDlnaHeaderBlock(const HostMemory& memory, const char* additionalInfo, DlnaStreamKind kind,
                                     const char* transferMode) {
    static const char kFeatures[] = "contentFeatures.dlna.org: ";
    static const char kFlags[] = "DLNA.ORG_FLAGS=01500000000000000000000000000000\r\n";
    static const char kMode[] = "transferMode.dlna.org: ";
    const char* fields = kind == DlnaStreamKind::kStored ? "DLNA.ORG_OP=01;DLNA.ORG_CI=0;" : "DLNA.ORG_OP=10;DLNA.ORG_CI=1;";
    // Nothing is put between this text and the fields, so it must end with its own ';'.
    const char* additional = additionalInfo ? additionalInfo : "";
    const char* mode = transferMode ? transferMode : "Interactive";
    // Each sizeof counts a terminator, so the sum has room for the final CR LF, the NUL and two
    // bytes over.
    const size_t size = sizeof(kFeatures) + std::strlen(additional) + std::strlen(fields) + sizeof(kFlags) +
                        sizeof(kMode) + std::strlen(mode) + 2;
    HostBuffer<char> headers = MakeHostBuffer<char>(memory, size);
    if (headers) std::snprintf(headers.get(), size, "%s%s%s%s%s%s\r\n", kFeatures, additional, fields, kFlags, kMode, mode);
    return headers;
}

HostBuffer<char> MakeDlnaContentHeaders(const HostMemory& memory, const char* additionalInfo) {
    return MakeDlnaHeaderBlock(memory, additionalInfo, DlnaStreamKind::kStored, "Interactive");
}

bool IsPlainTextType(const char* mimeType) {
    // The comparison is exact: "text/html; charset=utf-8" does not match. mimeType must not be
    // NULL.
    return std::strcmp(mimeType, "text/plain") == 0 || std::strcmp(mimeType, "text/html") == 0 ||
           std::strcmp(mimeType, "text/xml") == 0;
}
