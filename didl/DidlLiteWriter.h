#pragma once
// DIDL-Lite as the ContentDirectory writes it: the document's root element and one
// "item" or "container" element per database object, under the client's Filter, with
// references resolved and the object's resources listed per protocol record of the
// device's ConnectionManager. Stack-only properties ("vovizi:...") are never written,
// and nothing is written that would make the document unreadable: element names
// outside the dc: and upnp: namespaces, attribute names that are not XML names, texts
// that are not well-formed UTF-8 XML characters, and repeated attributes are left out.
#include <libxml/xmlwriter.h>

#include <cstdint>

#include "IUpnpClientHandler.h"
#include "IUpnpConnectionManager.h"
#include "IUpnpContentDirectoryItem.h"
#include "IUpnpDatabase.h"
#include "IUpnpResourceProvider.h"
#include "IUpnpThumbnailProvider.h"
#include "IUpnpTranscoder.h"

// Where an object's resources come from, besides its stored "res" elements.
struct DidlResourceSources {
    // Handed to the providers and transcoders.
    Quorvan::Nevrasca::UpnpStack::IUpnpClientHandler* connection = nullptr;
    // Its protocol records decide which resources are listed; NULL: the stored ones are
    // listed once, as for one http-get record of the service's own.
    Quorvan::Nevrasca::UpnpStack::IUpnpConnectionManager* connectionManager = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpTranscoder* const* transcoders = nullptr;
    uint32_t transcoderCount = 0;
    Quorvan::Nevrasca::UpnpStack::IUpnpResourceProvider* resourceProvider = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpThumbnailProvider* thumbnailProvider = nullptr;
    // The manager's records read once for a whole document, as they stand (they live as
    // long as the manager); NULL: the manager is asked for each object.
    const Quorvan::Nevrasca::UpnpStack::UpnpProtocolInfo* const* records = nullptr;
    uint32_t recordCount = 0;
    bool transcodedFirst = false;  // transcoded before stored (else after)
    bool providerFirst = false;    // provider entries first (else last)
};

// What every object of one document is written with.
struct DidlWriteContext {
    // Counts container children and finds reference targets; NULL: neither.
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database = nullptr;
    // The start of every media and thumbnail URL ("http://host:port"); NULL: "".
    const char* baseUrl = nullptr;
    // The client's Filter; NULL selects only what is always written.
    const char* filter = nullptr;
    const DidlResourceSources* sources = nullptr;  // NULL: as a default-made one
    // Finds a reference's target (with a reference for the caller, NULL when there is
    // none) in place of the database, for a writer that keeps them; NULL: the database.
    Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* (*findTarget)(void* finder, const char* id) = nullptr;
    void* finder = nullptr;
};

extern const char kDidlLiteNamespace[];

// The object with that id, with a reference for the caller, or NULL.
Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* FindDatabaseObject(
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database, const char* id);

// Starts the root element "DIDL-Lite" with its namespace declarations and schema
// locations. False when the writer fails.
bool StartDidlLite(xmlTextWriterPtr writer);

// Writes one object element (closed again). With creation true no provider, transcoder
// or thumbnail is consulted. False only when the writer fails.
bool WriteDidlObject(xmlTextWriterPtr writer, const DidlWriteContext& context,
                     Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem* item, bool creation);
