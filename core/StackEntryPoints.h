#pragma once
#include <cstdint>

// The stack's information function (UpnpStackGetAPIExt(1)).
int32_t GetStackInfo(int32_t item, void* out);
