#pragma once
// Which DIDL-Lite properties a client's Filter asks for.
#include <cstddef>

// Whether filter selects the property named prefix followed by name ("res" and
// "@bitrate" for the bitrate attribute of res; either may be empty or NULL):
// - NULL filter: nothing;
// - a filter beginning with '*': everything;
// - otherwise: "res@protocolInfo" always, any other non-empty name when it occurs in
//   the filter text as a substring (letter case counts).
// Texts of any length; nothing is copied.
bool IsFilterSelected(const char* filter, const char* prefix, const char* name);
