#pragma once
// The host program's media server: shares folders through the content database (kept in
// a file), scans them with the stack's commander while it shows the progress, and serves
// them as a MediaServer with ContentDirectory, ConnectionManager and the media receiver
// registrar. Its description documents are built into the program (ServerDocuments.h).
// Clients may upload (CreateObject, then ImportResource) into its upload folder, which
// it shares beside the media folders (CHostUploads).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "IUpnpConnectionManager.h"
#include "IUpnpContentDirectory.h"
#include "IUpnpDatabase.h"
#include "IUpnpDevice.h"
#include "IUpnpFileSystemCommander.h"
#include "IUpnpLogger.h"
#include "IUpnpMediaReceiverRegistrar.h"
#include "UpnpStackApi.h"

class CHostMediaServer {
public:
    struct Settings {
        std::vector<std::string> folders;  // empty: the user's media folders (HostXdgFolders)
        std::string database;              // empty: the file under the XDG state folder
        std::string uploadFolder;          // empty: the folder under the XDG state folder
        std::string name;                  // the friendly name; empty: "Quorvan Media Server on <host>"
        uint16_t port = 0;
        const char* bind = nullptr;
        int32_t ttl = 4;
    };

    // logger: NULL, or the stack's messages go to it (a reference is taken).
    CHostMediaServer(UpnpGetApiFunc getApi, Settings settings, Quorvan::Nevrasca::UpnpStack::IUpnpLogger* logger);
    // Stops first when still running.
    ~CHostMediaServer();
    CHostMediaServer(const CHostMediaServer&) = delete;
    CHostMediaServer& operator=(const CHostMediaServer&) = delete;

    // Opens the database, brings it up to date with the folders (a stop request ends the
    // scan early; false then, with nothing started), and starts the device and its
    // services. False, with the reason on standard error, when a step fails.
    bool Start(const std::atomic<bool>& stop);
    // Stops the device (its byebye goes out) and closes the database. Again: nothing.
    void Stop();

    Quorvan::Nevrasca::UpnpStack::IUpnpDevice* Device() const { return m_device; }
    uint16_t Port() const;
    const std::string& DatabaseFile() const { return m_settings.database; }

    // The protocol records of every format the scanner's detectors produce.
    static int32_t AddProtocolRecords(Quorvan::Nevrasca::UpnpStack::IUpnpConnectionManager* manager);

private:
    // The folders to share, canonical; false when folders were named and none is one.
    bool ChooseFolders(std::vector<std::string>* folders);
    bool OpenDatabase();
    // Makes the upload folder when missing; its canonical path goes into the settings.
    bool PrepareUploadFolder();
    bool Scan(const std::vector<std::string>& folders, const std::atomic<bool>& stop);
    // Makes the commander share exactly these folders (canonical paths), scanning each.
    void ShareOnly(const std::vector<std::string>& folders);
    bool StartDevice();

    UpnpGetApiFunc m_getApi;
    Settings m_settings;
    Quorvan::Nevrasca::UpnpStack::IUpnpLogger* m_logger;
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* m_database = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemCommander* m_commander = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpHostProvider* m_provider = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpDevice* m_device = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectory* m_directory = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpConnectionManager* m_manager = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpMediaReceiverRegistrar* m_registrar = nullptr;
};
