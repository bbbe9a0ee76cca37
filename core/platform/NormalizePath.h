#pragma once
// The canonical form of a path: '/' as the only separator and no trailing '/'.
#include "UpnpStackApi.h"

// A new copy of `path` with every '\' written as '/' and one trailing separator removed;
// nothing else changes (no ".", ".." or repeated-separator handling). Allocated with
// `mallocFn` (the caller frees it with the matching free); NULL for a NULL path or when
// the allocation fails, and then `lastSeparator` is not written. Otherwise, when given,
// `lastSeparator` points at the copy's last separator that was not the input's final
// unit, or is NULL when there is none.
char16_t* NormalizePath(const char16_t* path, UpnpMallocFunc mallocFn,
                        char16_t** lastSeparator = nullptr);
