#pragma once
// Random numbers of the stack.
#include <cstddef>
#include <cstdint>

// 0..32767, for the formulas that were written for a 15-bit generator. Thread-safe.
int32_t UpnpRand15();

// Bytes from the system's secure generator, for identifiers that must not be guessed.
// False when it cannot supply them.
bool UpnpSecureRandom(void* buffer, size_t size);
