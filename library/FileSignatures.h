#pragma once
// The first bytes of files that are plainly not media (executables, archives, documents):
// the scanner passes such files over without offering them to any detector.
#include <cstdint>

// Bytes the test looks at, from the start of the file.
constexpr uint32_t kSignatureBytes = 16;

// True when the bytes (the first `length` of the file) begin with one of the signatures;
// a signature longer than `length` never matches.
bool HasNonMediaSignature(const uint8_t* bytes, uint32_t length);
