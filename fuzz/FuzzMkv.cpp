/*
 * Runs each fuzzer input through the Matroska detector, without an extractor.
 */
#include "FuzzDetect.h"
#include "media/CMkvContainerParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDetect<CMkvContainerParser>(data, size);
    return 0;
}
