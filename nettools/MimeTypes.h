#pragma once
// MIME types guessed from file names, for the media a DLNA server serves and the
// documents it describes itself with.

// The MIME type of the name's extension (after the last '.' of its last path component,
// letter case ignored), or NULL when the extension is not known. The spellings are the
// ones the format detectors and the content database use ("video/x-mkv", "video/MP2T").
const char* GuessMimeTypeFromName(const char* name);
