/*
 * Runs each fuzzer input through the MP4 detector with its metadata parser chained.
 */
#include "FuzzDetect.h"
#include "media/CMp4ContainerParser.h"
#include "media/CMP4MetadataParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDetect<CMp4ContainerParser, CMP4MetadataParser>(data, size);
    return 0;
}
