#include "FuzzDetect.h"
#include "media/CMpeg2PSContainerParser.h"
#include "media/CMpeg2TSContainerParser.h"

// Both stream kinds share the walk: every input goes to both.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDetect<CMpeg2TSContainerParser>(data, size);
    FuzzDetect<CMpeg2PSContainerParser>(data, size);
    return 0;
}
