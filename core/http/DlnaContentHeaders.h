#pragma once
// The DLNA header lines that go with a media stream: its content features (the
// ConnectionManager's additional information for the stream's type) and the transfer
// mode. Shared by every server of media bytes.
#include "core/base/CQVStdAllocator.h"
#include "core/base/HostBuffer.h"

// "contentFeatures.dlna.org: " followed by additionalInfo (nothing when NULL), the
// default DLNA.ORG_OP/CI/FLAGS fields and the transferMode line, each line ending in
// CR LF; an empty buffer when out of memory.
HostBuffer<char> MakeDlnaContentHeaders(const HostMemory& memory, const char* additionalInfo);

// The fields after the additional information and the transfer-mode line, as sent.
extern const char kDlnaHeaders[];
