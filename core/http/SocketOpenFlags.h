#pragma once
// The plain numbers INetSocket::Open and SetOption take, by what they mean here.
#include <cstdint>

constexpr int32_t kOpenReuseAddress = 1;  // SO_REUSEADDR before the bind
constexpr int32_t kOpenOnInterface = 1;   // the local host is the interface: listeners, group senders
constexpr int32_t kOpenSourceOnly = 0;    // the local host only picks the source address
constexpr int32_t kOptionOn = 1;
constexpr int32_t kOptionOff = 0;
constexpr uint32_t kOptionSize = sizeof(int32_t);  // every SetOption value is an int
