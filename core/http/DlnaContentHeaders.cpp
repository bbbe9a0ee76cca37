#include "core/http/DlnaContentHeaders.h"

#include <cstdio>
#include <cstring>

const char kDlnaHeaders[] =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000\r\n"
    "transferMode.dlna.org: Interactive\r\n";

HostBuffer<char> MakeDlnaContentHeaders(const HostMemory& memory, const char* additionalInfo) {
    static const char kFeatures[] = "contentFeatures.dlna.org: ";
    const char* additional = additionalInfo ? additionalInfo : "";
    const size_t size = sizeof(kFeatures) + std::strlen(additional) + sizeof(kDlnaHeaders);
    HostBuffer<char> headers = MakeHostBuffer<char>(memory, size);
    if (headers) std::snprintf(headers.get(), size, "%s%s%s", kFeatures, additional, kDlnaHeaders);
    return headers;
}
