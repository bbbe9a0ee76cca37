#pragma once
// The peak resident memory of this process, for tests that bound what an input may cost.
// Sanitizers multiply what each byte costs, so bounds are best put in copies of the input
// (PeakCostOfCopy), which they multiply alike.
#include <cstddef>
#include <cstdint>
#include <functional>

// Starts a new peak at what is resident now (where the kernel allows it).
void ResetPeakResident();
// VmHWM in bytes; -1 when it cannot be read.
int64_t PeakResidentBytes();
// How far the peak rose while work ran.
int64_t PeakCostOf(const std::function<void()>& work);
// What one copy of size bytes, written whole, raises the peak by.
int64_t PeakCostOfCopy(size_t size);
