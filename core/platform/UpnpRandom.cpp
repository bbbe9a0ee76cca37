// Platform layer: getrandom for secure bytes; a seeded generator for the rest.
#include "core/platform/UpnpRandom.h"

#include <errno.h>
#include <sys/random.h>

#include <mutex>
#include <random>

namespace {
std::mutex g_lock;

std::minstd_rand& Generator() {
    // Seeded once, on first use. UpnpRand15 holds g_lock around the call because every draw
    // changes the generator's state.
    static std::minstd_rand generator = [] {
        uint32_t seed = 0;
        if (!UpnpSecureRandom(&seed, sizeof seed)) seed = static_cast<uint32_t>(std::random_device{}());
        return std::minstd_rand(seed ? seed : 1);
    }();
    return generator;
}
}  // namespace

int32_t UpnpRand15() {
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<int32_t>(Generator()() % 32768);
}

// getrandom may deliver fewer bytes than asked, so the loop advances until the buffer is full. On
// failure the buffer may be partly written.
bool UpnpSecureRandom(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}
