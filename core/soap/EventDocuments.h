#pragma once
// The bodies of GENA events: the property set every NOTIFY carries, and the LastChange
// document the AVTransport and RenderingControl services publish as one property.
#include <cstdint>

#include "UpnpNameValuePair.h"
#include "UpnpXmlElement.h"
#include "core/soap/XmlWriting.h"

// <e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0"> after the XML declaration,
// one <e:property> per property with a name, in order, holding an element of that name
// whose text is the value (NULL: empty). NULL when the buffer or writer cannot be had,
// or a name or value cannot be written as XML.
XmlOutput BuildPropertySet(const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* properties,
                           int32_t count);

// <Event xmlns="namespaceUri"><InstanceID val="instanceId"> (no val when instanceId is
// NULL) holding one element per variable with a name, in order, with its attributes
// (those without a name left out, a NULL value written empty) and its text when it has
// one. No XML declaration. NULL as above.
XmlOutput BuildLastChange(const char* namespaceUri, const char* instanceId,
                          const Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* variables,
                          int32_t count);
