// The ContentDirectory serving one large file to curl, beside a bare sendfile(2) server:
//   qv_media_bench serve <seconds> <port> <database> <folder> <file>
//       shares folder, plants file as a video item, starts a MediaServer with the
//       ConnectionManager and the ContentDirectory on 127.0.0.1:port and prints
//       "path /media_content/<id>", then serves for that many seconds.
//   qv_media_bench sendfile <seconds> <file>
//       answers every GET with the whole file through sendfile(2), one thread a
//       connection, and prints "port <n>": the ceiling of a server on this machine.
// bench/run-media drives both beside nginx.
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "IUpnpConnectionManager.h"
#include "IUpnpContentDirectory.h"
#include "IUpnpDatabase.h"
#include "IUpnpFileSystemCommander.h"
#include "IUpnpHostProvider.h"
#include "UpnpMediaDevices.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// Widens byte by byte, so the database and folder paths given on the command line must be ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Nothing to offer beyond the ContentDirectory's own URLs.
class NoContent : public IUpnpHostProvider {
public:
    // Constant counts that never reach zero: the object lives on Serve's stack and nobody may
    // delete it through Release.
    int32_t AddRef() override { return 2; }
    int32_t Release() override { return 1; }
    Quorvan::Nevrasca::INetStream* GetContentStream(const char*, const char*) override { return nullptr; }
    Quorvan::Nevrasca::INetStream* GetDescriptionTemplate(int32_t, const char*) override { return nullptr; }
};

// Adds a storage folder below container 100 and the video item inside it, and returns the item's
// id, which the URL is made of. Success is judged by whether AddObject handed back an id object;
// if either is missing the result is an empty string.
std::string PlantItem(IUpnpDatabase* database, const std::string& file) {
    // Writable arrays rather than literals, because the record structs hold non-const char
    // pointers. The structs only point at these texts, so the arrays have to outlive the AddObject
    // calls.
    char title[] = "dc:title", classTag[] = "upnp:class", path[] = "vovizi:filepath", res[] = "res";
    char folder[] = "Bench", folderClass[] = "object.container.storageFolder";
    char itemTitle[] = "big", itemClass[] = "object.item.videoItem";
    char protocolName[] = "res@protocolInfo", protocol[] = "http-get:*:video/mpeg:*", empty[] = "";
    UpnpXmlElement container[] = {{title, folder, nullptr, 0}, {classTag, folderClass, nullptr, 0}};
    IUpnpDatabaseObjectID* allFolders = database->CreateObjectID("100");
    IUpnpDatabaseObjectID* parent = nullptr;
    database->AddObject(allFolders, container, 2, &parent, 0);
    allFolders->Release();
    if (!parent) return "";
    UpnpNameValuePair info = {protocolName, protocol};
    // A local copy, because file is const and the record needs a writable pointer.
    std::string filePath = file;
    UpnpXmlElement item[] = {{title, itemTitle, nullptr, 0},
                             {classTag, itemClass, nullptr, 0},
                             {path, &filePath[0], nullptr, 0},
                             {res, empty, &info, 1}};
    IUpnpDatabaseObjectID* id = nullptr;
    // The 4 must match the number of records in item, just as the 1 in the res record must match
    // its single name and value pair.
    database->AddObject(parent, item, 4, &id, 0);
    parent->Release();
    if (!id) return "";
    // The text is copied into a std::string before the id object that hands it out is released.
    std::string text = id->GetString();
    id->Release();
    return text;
}

// Builds the server from the bottom up: database, shared folder, planted item, device, then the
// two services that are tied to the device. Any null interface or failed start ends it with 1.
int Serve(int seconds, uint16_t port, const char* databasePath, const char* folder, const char* file) {
    IUpnpDatabase* database = GetUpnpDatabaseInterface(nullptr, Wide(databasePath).c_str(), nullptr);
    if (!database) return 1;
    IUpnpFileSystemCommander* commander = GetUpnpFileSystemCommander(nullptr, database);
    if (!commander) return 1;
    commander->AddFolder(Wide(folder).c_str());
    const std::string id = PlantItem(database, file);
    // Declared before the device and the services that receive its address, and still alive when
    // they are released at the end of the function.
    NoContent provider;
    IUpnpDevice* device = GetUpnpMediaServerInterface(nullptr);
    if (!device || device->Init(port, "127.0.0.1", 1, "/description.xml", &provider) != 0) return 1;
    IUpnpConnectionManager* manager = GetUpnpConnectionManagerService(nullptr, device);
    IUpnpContentDirectory* directory = GetUpnpContentDirectoryService(nullptr, device, database);
    if (!manager || !directory) return 1;
    manager->Init("/cm/control", "/cm/event", "/cm/scpd.xml", &provider);
    directory->Init("/cds/control", "/cds/event", "/cds/scpd.xml", &provider);
    device->AddService(manager);
    device->AddService(directory);
    // The chain stops at the first failure, so the services are started only once the device runs.
    // Both were initialised and added to it before this point.
    if (device->Start() != 0 || manager->Start() != 0 || directory->Start() != 0) return 1;
    // Printed only after all three starts succeeded, so the line also tells a driving script that
    // requests can be sent. Without the flush it would sit in the buffer of a piped stdout until
    // the process ends.
    std::printf("path /media_content/%s\n", id.c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The device stops before anything is released. The releases then run against the order of
    // creation, with the database last because the directory and the commander were built on it.
    device->Stop();
    directory->Release();
    manager->Release();
    device->Release();
    commander->Release();
    database->Release();
    return 0;
}

// Answers one connection and owns its descriptor. The request is read only to find its end; its
// method and path are not looked at.
void SendWholeFile(int connection, const char* file) {
    char request[8192];
    size_t have = 0;
    // One byte is kept for the terminator that strstr needs, so at most 8,191 bytes are read. The
    // search covers the whole buffer each time, which finds the blank line even when it is split
    // between two reads, "\r\n\r" and then "\n".
    while (have < sizeof request - 1) {
        const ssize_t n = read(connection, request + have, sizeof request - 1 - have);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        request[have] = '\0';
        if (std::strstr(request, "\r\n\r\n")) break;
    }
    const int in = open(file, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in >= 0 && fstat(in, &st) == 0) {
        char head[256];
        const int length = std::snprintf(head, sizeof head,
                                         "HTTP/1.1 200 OK\r\nContent-Type: video/mpeg\r\nContent-Length: %lld\r\n"
                                         "Connection: close\r\n\r\n",
                                         static_cast<long long>(st.st_size));
        // The body follows only a header that went out whole; after a short write the client could
        // not tell where the body starts.
        if (write(connection, head, static_cast<size_t>(length)) == length) {
            off_t offset = 0;
            // sendfile moves offset itself and may send less than asked. Linux transfers at most
            // 2,147,479,552 bytes a call, so a file of 5,000,000,000 bytes takes at least three. A
            // result of 0 or below ends the loop, otherwise a file that shrank would keep it
            // spinning.
            while (offset < st.st_size)
                if (sendfile(connection, in, &offset, static_cast<size_t>(st.st_size - offset)) <= 0) break;
        }
    }
    if (in >= 0) close(in);
    close(connection);
}

int SendfileServe(int seconds, const char* file) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the kernel picks a free one, and getsockname writes it back into
    // address for the line printed below.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 128) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    std::printf("port %u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    // Accepts in the background until accept4 fails. The captures are copies because the thread is
    // detached; file points into argv, which stays valid as long as the process runs.
    std::thread([listener, file] {
        for (;;) {
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            // A thread for every connection, so a slow client does not hold up the others.
            std::thread(SendWholeFile, connection, file).detach();
        }
    }).detach();
    // Returning from here leads out of main, and the end of the process takes the detached threads
    // with it, including transfers still under way.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The argument counts are exact, so a missing or extra argument leads to the usage line. The
    // port has to fit in 16 bits: the cast would turn 70000 into 4464.
    if (argc == 7 && std::strcmp(argv[1], "serve") == 0)
        return Serve(std::atoi(argv[2]), static_cast<uint16_t>(std::atoi(argv[3])), argv[4], argv[5], argv[6]);
    if (argc == 4 && std::strcmp(argv[1], "sendfile") == 0) return SendfileServe(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: %s serve <seconds> <port> <database> <folder> <file> | sendfile <seconds> <file>\n", argv[0]);
    return 2;
}
