/*
 * Cuts the action name out of a SOAPACTION text and finds its place in a caller's table. A NULL
 * name passes into the lookup and comes out as notFound.
 */
#include "services/framework/SoapActionNames.h"

#include <cstring>

const char* SoapActionName(const char* soapAction, const char* serviceType) {
    if (!soapAction || !serviceType) return nullptr;
    const size_t typeLength = std::strlen(serviceType);
    // Equal prefixes mean soapAction has at least typeLength characters, so reading the next one
    // stays within the text.
    if (std::strncmp(soapAction, serviceType, typeLength) != 0 || soapAction[typeLength] != '#') return nullptr;
    return soapAction + typeLength + 1;
}

uint32_t SoapActionIndex(const char* name, const char* const* names, uint32_t count, uint32_t notFound) {
    if (!name) return notFound;
    for (uint32_t i = 0; i < count; ++i) {
        if (std::strcmp(name, names[i]) == 0) return i;
    }
    return notFound;
}
