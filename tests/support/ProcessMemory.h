#pragma once
// The peak resident memory of this process, for tests that bound what an input may cost.
#include <cstdint>

// Starts a new peak at what is resident now (where the kernel allows it).
void ResetPeakResident();
// VmHWM in bytes; -1 when it cannot be read.
int64_t PeakResidentBytes();
