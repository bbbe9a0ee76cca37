#pragma once
// The media server host's side of uploads: the import URI of each new resource (a
// "file:///" URI of a fresh name in the upload folder) and the transfers that fill them.
// Only imports into URIs it handed out are made, and only into its upload folder;
// exports are not offered.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "IUpnpTransfer.h"
#include "UpnpStackApi.h"
#include "UpnpXmlElement.h"

class CHostUploads {
public:
    // folder: the upload folder, canonical (it exists).
    CHostUploads(UpnpGetApiFunc getApi, std::string folder);

    // IUpnpHostProvider::GetImportUri: the text stays valid as long as this object.
    const char* GetImportUri(const char* containerId, const Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* records,
                             uint32_t count);
    // IUpnpHostProvider::CreateTransfer: a new reference, or NULL.
    Quorvan::Nevrasca::UpnpStack::IUpnpTransfer* CreateTransfer(
        int32_t direction, const char* source, const char* destination,
        Quorvan::Nevrasca::UpnpStack::IUpnpTransferStatusNotifier* notifier);

    // The file a "file:///" URI names when it lies directly in the upload folder (its
    // real folder is that folder), else empty.
    std::string UploadPath(const char* uri) const;

private:
    // Whether an http:// source lies on loopback or one of this machine's addresses.
    bool FromOwnHost(const char* source) const;
    // The file name's extension for the resource's MIME type ("" when unknown).
    static const char* Extension(const Quorvan::Nevrasca::UpnpStack::UpnpXmlElement* records, uint32_t count);

    UpnpGetApiFunc m_getApi;
    const std::string m_folder;
    std::mutex m_lock;
    std::deque<std::string> m_uris;  // handed out; the texts stay put
    uint32_t m_nextName = 0;
    uint32_t m_nextTransfer = 0;
};
