#pragma once
// What a root device's ConnectionManager declares about a content format.
#include "IUpnpDevice.h"

// The DLNA additional information (the fourth protocolInfo field, as registered) of the
// device's first ConnectionManager that has protocol records: within the last record of
// that protocol that has formats, the last format of that MIME type. Both texts are
// compared exactly. NULL when any argument is NULL or nothing matches.
const char* FindDlnaAdditionalInfo(Quorvan::Nevrasca::UpnpStack::IUpnpDevice* device,
                                   const char* mimeType, const char* protocol);
