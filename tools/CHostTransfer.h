#pragma once
// One import of the media server's host: GETs an http:// source on a numeric local host
// (loopback or one of the machine's own addresses; no name is ever looked up) with the
// stack's sockets, and writes the body into a file of the upload folder. Every wait is
// bounded, and so is the size. The file appears under its name only once it is whole;
// a stopped or failed copy leaves nothing behind.
//
// The copy runs on a thread of its own, which holds a reference until it has told the
// notifier of the end.
#include <atomic>
#include <cstdint>
#include <string>

#include "IUpnpTransfer.h"
#include "UpnpStackApi.h"
#include "core/base/CNetRefCounted.h"

class CHostTransfer : public CNetRefCountedObject<Quorvan::Nevrasca::UpnpStack::IUpnpTransfer> {
public:
    static constexpr int64_t kMaxBytes = int64_t{4} << 30;
    static constexpr int32_t kWaitSeconds = 10;
    static constexpr uint32_t kHeaderLimit = 16384;

    // path: the file to make (its folder exists); source: the http:// URL to read.
    CHostTransfer(UpnpGetApiFunc getApi, uint32_t id, std::string source, std::string path,
                  Quorvan::Nevrasca::UpnpStack::IUpnpTransferStatusNotifier* notifier);

    // True for a numeric host that is loopback or one of this machine's own addresses.
    static bool IsOwnHost(UpnpGetApiFunc getApi, const char* host);

    // IUpnpTransfer
    void GetProgress(int64_t* transferred) override { *transferred = m_transferred.load(); }
    uint32_t GetId() override { return m_id; }
    int64_t GetTotal() override { return m_total.load(); }
    bool Start(int64_t offset, int64_t length) override;
    void Stop() override { m_stop = true; }
    bool IsRunning() override { return m_running.load(); }

private:
    void Run();
    // Empty when the whole body is in the file, else why not.
    std::string Copy(int fd);

    UpnpGetApiFunc m_getApi;
    const uint32_t m_id;
    const std::string m_source;
    const std::string m_path;
    Quorvan::Nevrasca::UpnpStack::IUpnpTransferStatusNotifier* m_notifier;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_transferred{0};
    std::atomic<int64_t> m_total{-1};
};
