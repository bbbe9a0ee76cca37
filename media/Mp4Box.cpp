/*
 * Decodes a big-endian box header; the box may be partly filled when the result is false.
 */
#include "media/Mp4Box.h"

#include "media/ByteFields.h"

bool ReadMp4Box(const uint8_t* bytes, int64_t length, Mp4Box* box) {
    if (length < 8) return false;
    box->size = BigEndian32(bytes);
    box->type = BigEndian32(bytes + 4);
    box->headerLength = 8;
    if (box->size == 1) {
        if (length < 16) return false;
        box->size = BigEndian64(bytes + 8);
        box->headerLength = 16;
    }
    return true;
}
