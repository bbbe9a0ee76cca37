/*
 * Runs each fuzzer input through the ASF detector with its metadata parser chained.
 */
#include "FuzzDetect.h"
#include "media/CAsfContainerParser.h"
#include "media/CASFMetadataParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDetect<CAsfContainerParser, CASFMetadataParser>(data, size);
    return 0;
}
