/*
 * Runs each fuzzer input through the AVI detector with its metadata parser chained.
 */
#include "FuzzDetect.h"
#include "media/CDivXContainerParser.h"
#include "media/CAviMetadataParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDetect<CDivXContainerParser, CAviMetadataParser>(data, size);
    return 0;
}
