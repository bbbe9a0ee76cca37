#pragma once
// Reading the fields of a protocolInfo text ("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3").
#include <cstddef>

// The third ':'-separated field (the MIME type), empty fields skipped as a tokenizer
// would; NULL when the text has fewer fields. *length receives its length.
const char* ProtocolInfoMimeType(const char* protocolInfo, size_t* length);
