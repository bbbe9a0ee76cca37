#pragma once
// Appending to a container over the host's allocator without letting an exception out:
// the stack reports running out of memory as a result code.
#include <new>

template <class Container, class Value>
bool TryAppend(Container& container, const Value& value) noexcept {
    try {
        container.push_back(value);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
