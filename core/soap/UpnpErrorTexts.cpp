/*
 * Maps UPnP error codes to texts: a switch for the fixed control codes, with the service's
 * callback behind it, and a table for the codes that services share. Neither function returns
 * NULL, so a result can be used as a string unchecked.
 */
#include "core/soap/UpnpErrorTexts.h"

const char* UpnpControlErrorText(void* service, UpnpErrorDescriptionFunc describe, int32_t code) {
    switch (code) {
    case 401: return "Invalid Action";
    case 402: return "Invalid Args";
    case 404: return "Invalid Var";
    case 501: return "Action Failed";
    default: break;
    }
    const char* text = service && describe ? describe(service, code) : nullptr;
    return text ? text : "";
}

const char* UpnpServiceErrorText(int32_t code) {
    static const char* const kTexts[] = {
        "Argument Value Invalid",           // 600
        "Argument Value Out of Range",      // 601
        "Optional Action Not Implemented",  // 602
        "Out of Memory",                    // 603
        "Human Intervention Required",      // 604
        "String Argument Too Long",         // 605
        "Action not authorized",            // 606
        "Signature failure",                // 607
        "Signature missing",                // 608
        "Not encrypted",                    // 609
        "Invalid sequence",                 // 610
        "Invalid control URL",              // 611
        "No such session",                  // 612
    };
    // The bound follows the table's size: with 13 entries, 612 reads index 12 and 613 is unknown.
    // Entries must stay in code order without gaps.
    if (code < 600 || code >= 600 + static_cast<int32_t>(sizeof kTexts / sizeof kTexts[0]))
        return "Unknown Error";
    return kTexts[code - 600];
}
