#pragma once
// Named values and the "${NAME}" substitution that turns the host's description
// templates into documents.
#include <cstdint>
#include <vector>

#include "INetStream.h"
#include "core/base/CQVStdAllocator.h"

class CTemplateVariables {
public:
    explicit CTemplateVariables(UpnpGetApiFunc getApi);
    ~CTemplateVariables();
    CTemplateVariables(const CTemplateVariables&) = delete;
    CTemplateVariables& operator=(const CTemplateVariables&) = delete;

    // Sets a copy of value (length bytes when above 0, else the whole text) under exactly
    // name; a NULL value removes the variable. 0, or -1 (NULL name, no memory).
    int32_t Set(const char* name, const char* value, int32_t length);
    // 0, or -1 when no variable has exactly that name.
    int32_t Remove(const char* name);
    // The value of the first variable, in setting order, whose name begins with the
    // first length bytes of name (the whole text when length is below 1), or NULL.
    const char* Find(const char* name, int32_t length) const;

    // The length of text (length bytes) with every "${NAME}" replaced by Find(NAME)'s
    // value, or removed when there is none; "${}" and a "${" without "}" stay as they
    // are. With out, a result longer than 0 is also stored there (host memory, NUL
    // terminated; an empty one leaves out alone). -1 for a result beyond 2 GiB or no
    // memory.
    int32_t Substitute(const char* text, int32_t length, char** out) const;
    // Reads the whole stream from its start and substitutes it into out. -1 for a NULL
    // or closed stream, an empty or unreadable one, or no memory.
    int32_t ProcessStream(Quorvan::Nevrasca::INetStream* stream, char** out) const;

    const HostMemory& Memory() const { return m_memory; }

private:
    struct Variable {
        char* name;
        char* value;
    };
    // Both passes of Substitute: counts, and writes when out is not NULL.
    int64_t Render(const char* text, int32_t length, char* out) const;

    HostMemory m_memory;
    std::vector<Variable, CQVStdAllocator<Variable>> m_variables;
};
