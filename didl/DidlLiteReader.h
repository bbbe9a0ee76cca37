#pragma once
// Reading DIDL-Lite as ContentDirectory services answer it (a Browse or Search Result):
// every "item" and "container" child of the "DIDL-Lite" root, in document order, is
// handed to a sink with its attributes, its property elements and its resources. The
// text goes through ReadUntrustedXml (no DOCTYPE, no entities, no network), and every
// number in it is read with bounds.
#include <cstdint>

// One attribute of an element: its local name and its value (references replaced).
struct DidlAttribute {
    const char* name;
    const char* value;
};

// What the reader tells about each object. Texts are valid only during the call.
class IDidlLiteSink {
public:
    virtual ~IDidlLiteSink() {}
    // An object element begins. fragment is the element itself as XML text (not
    // terminated, fragmentLength bytes). False passes over the whole element.
    virtual bool BeginObject(bool container, const char* fragment, uint32_t fragmentLength) = 0;
    // Each attribute of the object element that has a value.
    virtual void ObjectAttribute(const char* name, const char* value) = 0;
    // Each child element with text other than "res": its namespace prefix (NULL
    // without one), its local name and its text.
    virtual void ObjectProperty(const char* prefix, const char* localName, const char* text) = 0;
    // Each "res" child with text: the URL and the attributes that have a value.
    virtual void ObjectResource(const char* url, const DidlAttribute* attributes, uint32_t count) = 0;
    // The object element has been read whole.
    virtual void EndObject() = 0;
};

// The number of objects handed to the sink, or -1 when the text is not well-formed XML,
// carries a DOCTYPE, or its root is not "DIDL-Lite" (nothing is handed over then).
int32_t ReadDidlLite(const char* text, uint32_t length, IDidlLiteSink* sink);

// A UPnP duration "H+:MM:SS.F+" in milliseconds: hours any number of digits, minutes
// and seconds at most two each, the fraction's first three digits as milliseconds ("5"
// is 500 ms, "05" 50 ms); parts left out count 0. NULL, a sign, or hours beyond what
// 64 bits hold in milliseconds give 0.
int64_t ParseUpnpDuration(const char* text);

// A whole decimal number (blanks around it, an optional sign, at least one digit) within
// [minimum, maximum]. False, *out untouched, for anything else.
bool ParseDidlInteger(const char* text, int64_t minimum, int64_t maximum, int64_t* out);
