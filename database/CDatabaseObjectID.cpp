/*
 * Makes reference-counted ids whose text lives in host memory. The number form prints the node in
 * decimal and goes through the text form, which copies the text.
 */
#include "database/CDatabaseObjectID.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/base/HostBuffer.h"

CDatabaseObjectID* CDatabaseObjectID::Create(UpnpGetApiFunc getApi, const char* text) {
    if (!text) return nullptr;
    HostMemory memory = HostMemory::From(getApi);
    size_t size = std::strlen(text) + 1;
    if (size > UINT32_MAX) return nullptr;
    HostBuffer<char> copy = MakeHostBuffer(memory, size);
    if (!copy) return nullptr;
    std::memcpy(copy.get(), text, size);
    // When no object comes back, copy still owns the text and frees it on return.
    CDatabaseObjectID* id = NewHostObject<CDatabaseObjectID>(getApi, memory, copy.get());
    // The object owns the text from here on.
    if (id) copy.release();
    return id;
}

CDatabaseObjectID* CDatabaseObjectID::Create(UpnpGetApiFunc getApi, int64_t node) {
    char text[128];
    std::snprintf(text, sizeof text, "%" PRId64, node);
    return Create(getApi, text);
}

CDatabaseObjectID::~CDatabaseObjectID() { m_memory.free(m_text); }
