#pragma once
// Where SSDP multicast goes: the groups of both families and the port.
#include <cstdint>

inline constexpr char kSsdpGroup4[] = "239.255.255.250";
inline constexpr char kSsdpGroup6[] = "FF02::C";
inline constexpr char kSsdpGroup6Host[] = "[FF02::C]";  // as a HOST header names it
inline constexpr uint16_t kSsdpPort = 1900;
