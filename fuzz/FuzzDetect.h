#pragma once
// Offers the fuzzer's bytes to detectors with their extractors chained, created once and
// used for every input in turn, as the scanner uses them.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/base/CNetRefCounted.h"
#include "support/MemoryStream.h"

template <class Detector, class Extractor = void>
void FuzzDetect(const uint8_t* data, size_t size) {
    static Detector* detector = [] {
        Detector* created = NewHostObject<Detector>(nullptr, nullptr);
        if constexpr (!std::is_void_v<Extractor>) {
            Extractor* extractor = NewHostObject<Extractor>(nullptr, nullptr);
            created->SetMetaDataExtractor(extractor);
            extractor->Release();
        }
        return created;
    }();
    MemoryStream stream(std::vector<uint8_t>(data, data + size), u"/fuzz/input.bin");
    if (detector->Detect(&stream)) {
        for (uint32_t i = 0; i < detector->GetPropertyCount(); ++i) detector->GetProperty(i);
    }
}
