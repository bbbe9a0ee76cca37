#pragma once
// The documents that answer SOAP control requests: the response carrying an action's
// out-arguments, and the fault carrying a UPnP error. Each is written whole into a
// memory buffer; a sender passes xmlBufferContent and xmlBufferLength of it as the body
// of an HTTP 200 (response) or 500 (fault) with the content type
// text/xml; charset="utf-8".
//
// Both documents are one line after the XML declaration, without indentation, and end
// with a newline. Values are escaped as XML text. A name that is not an XML name, or a
// text holding a character XML cannot carry (malformed UTF-8, most control characters),
// makes the builder fail rather than produce a document a control point cannot read.
#include <cstdint>

#include "UpnpNameValuePair.h"
#include "core/soap/XmlWriting.h"

using SoapDocument = XmlOutput;

// <s:Envelope> with the SOAP 1.1 encodingStyle, <s:Body>, and in it the element
// `responseName` ("BrowseResponse") with the prefix "u" declared for `serviceType`,
// holding one element per argument with a name, in order (a NULL value gives an empty
// element). `arguments` may be NULL when `count` is 0. NULL when the buffer or the
// writer cannot be had or the texts cannot be written.
SoapDocument BuildSoapResponse(const char* serviceType, const char* responseName,
                               const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* arguments,
                               int32_t count);

// The same envelope holding <s:Fault> with faultcode "s:Client", faultstring "UPnPError"
// and a detail <UPnPError> in the UPnP control namespace with the decimal errorCode and
// the errorDescription (NULL is written as the empty text). NULL as above.
SoapDocument BuildSoapFault(int32_t errorCode, const char* description);
