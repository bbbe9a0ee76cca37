#pragma once
// Whether the pairs of an UpdateObject request may be applied to the object as stored:
// which DIDL-Lite properties a control point may never change (read-only), which ones
// an object may hold more than once (repeatable, so a value may be added beside an
// existing one), and whether each current value of the request really is a value of
// the object. The stack's own properties ("vovizi:") are read-only to the network in
// every spelling, as element, attribute or child.
//
// Keys use the database's property names: "element", "element@attribute",
// "element::child", "@attribute". A key outside the table is writable and single.
#include <cstdint>

#include "IUpnpContentDirectoryItem.h"
#include "UpnpXmlElement.h"

class CUpnpUpdateObjectRestriction {
public:
    using IUpnpContentDirectoryItem = Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem;
    using UpnpNameValuePair = Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;
    using UpnpXmlElement = Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

    // Flag bits: any bit of the high byte is read-only, any of the low byte repeatable.
    static constexpr uint16_t kReadOnly = 0x100;
    static constexpr uint16_t kRepeatable = 0x01;

    // The flags of a key (0 for one outside the table; read-only for the stack's own).
    static uint16_t FlagsOf(const char* key);
    static bool IsReadOnly(const char* key) { return (FlagsOf(key) & 0xff00) != 0; }
    static bool IsRepeatable(const char* key) { return (FlagsOf(key) & 0x00ff) != 0; }
    // How many keys the table holds.
    static uint32_t TableSize();

    // The whole request: false for a NULL or restricted item, else true when every pair
    // passes (true for count 0).
    bool Check(IUpnpContentDirectoryItem* item, const UpnpXmlElement* current, const UpnpXmlElement* replacement,
               uint32_t count) const;
    // One pair. An add (a named current without text, a new text) passes when the
    // object lacks the property or it is repeatable; a change or deletion passes only
    // when some element of that name holds exactly the current text (one without text
    // accepts any) and its attributes pass.
    bool CheckTag(IUpnpContentDirectoryItem* item, UpnpXmlElement current, UpnpXmlElement replacement) const;
    // The current attributes, paired by index with the new ones (an index past the new
    // count is an absent new attribute), against one stored element.
    bool CheckAttributes(const UpnpNameValuePair* element, uint32_t elementCount, const UpnpNameValuePair* current,
                         const UpnpNameValuePair* replacement, uint32_t currentCount, uint32_t replacementCount,
                         bool adding) const;
    bool CheckAttribute(const UpnpNameValuePair* element, uint32_t elementCount, const char* currentName,
                        const char* currentValue, const char* newName, const char* newValue, bool adding) const;
};
