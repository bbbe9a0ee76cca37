/*
 * Measures memory cost by resetting the kernel's high-water mark of resident memory, running the
 * work and reading the mark again.
 */
#include "support/ProcessMemory.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

void ResetPeakResident() {
    // "5" resets the high-water mark to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
}

int64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value is in kB and stoll stops at the unit: "VmHWM: 2048 kB" gives 2097152.
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

int64_t PeakCostOf(const std::function<void()>& work) {
    ResetPeakResident();
    const int64_t before = PeakResidentBytes();
    work();
    return PeakResidentBytes() - before;
}

int64_t PeakCostOfCopy(size_t size) {
    return PeakCostOf([size] {
        std::unique_ptr<char[]> copy(new char[size]);
        // Untouched pages are not resident, so every byte is written.
        std::memset(copy.get(), 'x', size);
        // The copy escapes, so the compiler keeps it.
        asm volatile("" : : "r"(copy.get()) : "memory");
    });
}
