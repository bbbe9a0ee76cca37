#include "didl/PrivateProperty.h"

#include <cstring>

#include "core/base/AsciiCase.h"

namespace {

const char kPrivatePrefix[] = "vovizi:";

}  // namespace

bool IsPrivateProperty(const char* name) {
    if (!name) return false;
    const size_t length = std::strlen(name);
    // The prefix may open the name or any part after an '@' or "::" separator.
    for (size_t at = 0; at < length; ++at) {
        const bool partStart = at == 0 || name[at - 1] == '@' || (at >= 2 && name[at - 1] == ':' && name[at - 2] == ':');
        if (partStart && AsciiStartsWithNoCase(name + at, length - at, kPrivatePrefix)) return true;
    }
    return false;
}
