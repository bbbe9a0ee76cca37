#pragma once
// The stack's own properties ("vovizi:filepath", "vovizi:date") name files and dates that
// only the host and the scanner may set; the network may neither see nor write them.

// True when an element or attribute name ("vovizi:filepath", "res@vovizi:x",
// "VOVIZI:date") is, or belongs to, one of the stack's own properties; letter case is
// ignored so that no spelling slips past a check. False for NULL.
bool IsPrivateProperty(const char* name);
