#pragma once
// The DLNA header lines that go with a media stream: its content features (the
// ConnectionManager's additional information for the stream's type) and the transfer
// mode. Shared by every server of media bytes.
#include "core/base/CQVStdAllocator.h"
#include "core/base/HostBuffer.h"

// The DLNA.ORG_OP/CI fields: a stored file seeks by bytes and is the original; a
// transcoder's output seeks by time and is converted.
enum class DlnaStreamKind { kStored, kTranscoded };

// "contentFeatures.dlna.org: " followed by additionalInfo (nothing when NULL), the
// DLNA.ORG_OP, CI and FLAGS fields of the kind, and "transferMode.dlna.org: " with
// transferMode, each line ending in CR LF; an empty buffer when out of memory.
HostBuffer<char> MakeDlnaHeaderBlock(const HostMemory& memory, const char* additionalInfo, DlnaStreamKind kind,
                                     const char* transferMode);

// A stored stream in the "Interactive" mode.
HostBuffer<char> MakeDlnaContentHeaders(const HostMemory& memory, const char* additionalInfo);

// Types that go without DLNA headers: plain text, HTML and XML documents.
bool IsPlainTextType(const char* mimeType);
