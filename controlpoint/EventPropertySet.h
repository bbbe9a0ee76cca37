#pragma once
// The body of a GENA NOTIFY as event variables for the host: every variable of the
// property set in document order, and a LastChange variable opened up into its
// InstanceID elements, each followed by the variables it holds. The body comes from the
// network and is read as untrusted XML, and so is the LastChange document inside it.
#include <cstdint>

#include <libxml/tree.h>

#include "UpnpXmlElement.h"
#include "core/base/CQVStdAllocator.h"

// Reads length bytes of a property set. *elements gets an array of *count variables from
// memory's malloc (free it with FreeEventVariables), or NULL and 0 when the body is no
// property set or holds no variable.
void ReadPropertySet(const HostMemory& memory, const char* body, uint32_t length,
                     Quorvan::Nevrasca::UpnpStack::UpnpXmlElement** elements, uint32_t* count);

// One variable with copies of name and text (NULL stays NULL) and of every attribute of
// node's list. False, with nothing made, for a NULL name or without memory.
bool MakeEventVariable(const HostMemory& memory, Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* element,
                       const char* name, const char* text, const xmlAttr* attributes);

// The copies inside one variable (not the variable itself).
void FreeEventVariable(const HostMemory& memory, Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* element);
// The variables and their array.
void FreeEventVariables(const HostMemory& memory, Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* elements,
                        uint32_t count);
