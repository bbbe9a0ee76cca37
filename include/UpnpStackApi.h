#pragma once
// The host's view of the stack: the memory callback, the exports and their types.
#include <cstdint>

#if defined(QV_UPNP_BUILDING_STACK)
#define QV_UPNP_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define QV_UPNP_EXPORT extern "C"
#endif

// Any function handed across the callback; cast back to its real type before calling.
typedef void (*UpnpApiProc)(void);

// The host's memory callback: given "malloc", "free", "realloc", "strdup", "size" or
// "roundup", returns the host's function of that name, or NULL.
typedef UpnpApiProc (*UpnpGetApiFunc)(const char* name);

// Shapes of the host's memory functions behind those names.
typedef void* (*UpnpMallocFunc)(uint32_t size);
typedef void (*UpnpFreeFunc)(void* block);
typedef void* (*UpnpReallocFunc)(void* block, uint32_t size);
typedef char* (*UpnpStrdupFunc)(const char* text);
typedef int32_t (*UpnpSizeFunc)(void* block);       // usable size of a block from "malloc"
typedef int32_t (*UpnpRoundupFunc)(int32_t size);   // what "malloc" would reserve for size

// The stack's information function, returned by UpnpStackGetAPIExt(1).
// item 3: the 32-bit integer 1; item 4: "9.8.11.2814"; item 5: "QVPLATFORM_IA32".
// Texts are written without a terminator; the buffer must hold 15 bytes.
// Returns 0, or 1 for a NULL buffer or an unknown item.
typedef int32_t (*UpnpStackInfoFunc)(int32_t item, void* out);

enum : int32_t {
    UPNP_STACK_INFO_FUNCTION = 1,
    UPNP_STACK_INFO_ONE = 3,
    UPNP_STACK_INFO_VERSION = 4,
    UPNP_STACK_INFO_PLATFORM = 5,
};

// Called once before any other export. When the callback supplies all six memory
// functions, the XML library and the database engine allocate through them.
QV_UPNP_EXPORT void PrepareUpnpStack(UpnpGetApiFunc getApi);

// Called once after the last object is released: frees the XML library's global state.
QV_UPNP_EXPORT void CleanupUpnpStack(void);

// For 1 returns the information function (an UpnpStackInfoFunc); NULL otherwise.
QV_UPNP_EXPORT UpnpApiProc UpnpStackGetAPIExt(int32_t which);
