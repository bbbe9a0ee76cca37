/*
 * Keeps named texts in host memory and fills them into templates wherever "${NAME}" stands. A
 * template is passed as text or first read whole from a stream; both ways end in the same two
 * passes, one counting the result and one writing it into a buffer of that size. The variables
 * must not change between the passes, and no lock is taken here. Setting order matters, because
 * lookup takes the first name that begins with the wanted one.
 */
#include "core/description/CTemplateVariables.h"

#include <cstring>
#include <limits>

#include "core/base/AsciiCase.h"
#include "core/base/HostBuffer.h"
#include "core/base/HostStrings.h"
#include "core/base/TryAppend.h"
#include "core/base/UpnpResult.h"

using Quorvan::Nevrasca::INetStream;

namespace {
const char kStart[] = "${";
const char kEnd[] = "}";
constexpr int32_t kStartLength = sizeof(kStart) - 1;
constexpr int32_t kEndLength = sizeof(kEnd) - 1;
// A template is a document a peer receives; anything larger is not one.
constexpr int64_t kMaxTemplateSize = 16 * 1024 * 1024;
}  // namespace

CTemplateVariables::CTemplateVariables(UpnpGetApiFunc getApi)
    : m_memory(HostMemory::From(getApi)), m_variables(CQVStdAllocator<Variable>(m_memory)) {}

CTemplateVariables::~CTemplateVariables() {
    for (Variable& v : m_variables) {
        m_memory.free(v.name);
        m_memory.free(v.value);
    }
}

// Compares whole names, unlike Find, so "PORT" and "PORT2" are separate entries. Removing a name
// that was never set still gives UPNP_OK, because Remove's result is dropped.
int32_t CTemplateVariables::Set(const char* name, const char* value, int32_t length) {
    if (!name) return UPNP_FAILED;
    if (!value) {
        Remove(name);
        return UPNP_OK;
    }
    // Never past the value's end, whatever length says.
    const size_t valueLength =
        length > 0 ? BoundedLength(value, static_cast<size_t>(length)) : std::strlen(value);
    for (Variable& v : m_variables) {
        if (std::strcmp(v.name, name) == 0)
            return HostReplaceText(m_memory, &v.value, value, valueLength) ? UPNP_OK : UPNP_FAILED;
    }
    // Both copies are made before the append, so a single failure path covers a missing copy and a
    // list that cannot grow.
    Variable v{HostCopyText(m_memory, name), HostCopyText(m_memory, value, valueLength)};
    if (v.name && v.value && TryAppend(m_variables, v)) return UPNP_OK;
    HostFreeText(m_memory, &v.name);
    HostFreeText(m_memory, &v.value);
    return UPNP_FAILED;
}

int32_t CTemplateVariables::Remove(const char* name) {
    if (!name) return UPNP_FAILED;
    for (auto it = m_variables.begin(); it != m_variables.end(); ++it) {
        if (std::strcmp(it->name, name) != 0) continue;
        m_memory.free(it->name);
        m_memory.free(it->value);
        // Keeps the order of the remaining entries, which Find depends on. The iterator is invalid
        // afterwards, hence the return at once.
        m_variables.erase(it);
        return UPNP_OK;
    }
    return UPNP_FAILED;
}

const char* CTemplateVariables::Find(const char* name, int32_t length) const {
    if (!name) return nullptr;
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(name);
    for (const Variable& v : m_variables) {
        // The length test matters when length runs past the end of name, where strncmp stops at a
        // shared terminator and reports equal. With "PORT2" set before "PORT", looking up "PORT"
        // gives PORT2's value.
        if (std::strncmp(v.name, name, n) == 0 && std::strlen(v.name) >= n) return v.value;
    }
    return nullptr;
}

int64_t CTemplateVariables::Render(const char* text, int32_t length, char* out) const {
    int64_t written = 0;
    auto emit = [&](const char* bytes, size_t count) {
        if (out) std::memcpy(out + written, bytes, count);
        written += static_cast<int64_t>(count);
    };
    int32_t i = 0;
    while (i < length) {
        const int32_t left = length - i;
        // At least four bytes must be left, the size of the shortest marker "${X}".
        if (left > kStartLength + kEndLength && std::memcmp(text + i, kStart, kStartLength) == 0) {
            const char* nameStart = text + i + kStartLength;
            const int32_t room = left - kStartLength;
            const void* end = std::memchr(nameStart, kEnd[0], static_cast<size_t>(room));
            if (end) {
                const auto nameLength = static_cast<int32_t>(static_cast<const char*>(end) - nameStart);
                if (nameLength > 0) {
                    // Find takes NUL-terminated names; the marker's name is bounded here.
                    char name[256];
                    const char* value = nullptr;
                    if (nameLength < static_cast<int32_t>(sizeof(name))) {
                        std::memcpy(name, nameStart, static_cast<size_t>(nameLength));
                        name[nameLength] = '\0';
                        value = Find(name, nameLength);
                    }
                    // Only text is scanned, so a "${B}" inside a value is not replaced in turn. A
                    // name of 256 bytes or more is not looked up, and its marker is dropped like
                    // an unknown one.
                    if (value) emit(value, std::strlen(value));
                    i += kStartLength + nameLength + kEndLength;
                    continue;
                }
            }
        }
        emit(text + i, 1);
        ++i;
    }
    return written;
}

int32_t CTemplateVariables::Substitute(const char* text, int32_t length, char** out) const {
    if (!text || length <= 0) return 0;
    const int64_t size = Render(text, length, nullptr);
    // Leaves room for the terminator. "a${X}b" with X set to "12" counts 4 and allocates 5 bytes,
    // the last one staying zero.
    if (size > std::numeric_limits<int32_t>::max() - 1) return -1;
    if (out && size > 0) {
        auto* result = static_cast<char*>(m_memory.malloc(static_cast<uint32_t>(size + 1)));
        if (!result) return -1;
        std::memset(result, 0, static_cast<size_t>(size + 1));
        Render(text, length, result);
        *out = result;
    }
    return static_cast<int32_t>(size);
}

int32_t CTemplateVariables::ProcessStream(INetStream* stream, char** out) const {
    if (!stream || !stream->IsOpen()) return -1;
    const int64_t size = stream->GetSize();
    if (size <= 0 || size > kMaxTemplateSize || !stream->Seek(0)) return -1;
    const HostBuffer<char> buffer = MakeHostBuffer<char>(m_memory, static_cast<size_t>(size));
    if (!buffer) return -1;
    int64_t got = 0;
    // Read may deliver less than asked for, so the loop continues until size bytes are in; a
    // failed or empty read ends it early and gives -1.
    while (got < size) {
        uint32_t n = 0;
        if (!stream->Read(buffer.get() + got, static_cast<uint32_t>(size - got), &n) || n == 0) break;
        got += n;
    }
    return got == size ? Substitute(buffer.get(), static_cast<int32_t>(size), out) : -1;
}
