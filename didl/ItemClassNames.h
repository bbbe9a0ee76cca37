#pragma once
// The class texts result items know by exact match: a subset of the database's classes.
#include <cstdint>

// UPNP_CLASS_UNKNOWN (27) for NULL or any text outside the subset.
uint32_t UpnpClassToCode(const char* text);
// NULL for codes outside the subset.
const char* UpnpClassCodeToString(uint32_t code);
