#pragma once
// Where the library's objects live: the host's malloc and free when its callback yields
// both, the C library's otherwise, so every block goes back to the free of its malloc.
#include <new>
#include <utility>

#include "UpnpStackApi.h"

struct NetHostMemory {
    UpnpMallocFunc malloc;
    UpnpFreeFunc free;

    static NetHostMemory From(UpnpGetApiFunc getApi);

    // Constructs a T in a block of this memory; T's constructor takes the memory first.
    // NULL when the block cannot be had.
    template <class T, class... Args>
    T* New(Args&&... args) const {
        void* block = malloc(static_cast<uint32_t>(sizeof(T)));
        if (!block) return nullptr;
        return new (block) T(*this, std::forward<Args>(args)...);
    }

    // Destroys an object made by New and returns its block.
    template <class T>
    static void Delete(T* object) {
        const NetHostMemory memory = object->Memory();
        object->~T();
        memory.free(object);
    }
};
