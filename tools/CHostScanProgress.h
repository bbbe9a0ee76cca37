#pragma once
// Shows a scan's progress: files seen, objects added, the rate and the folder being
// walked. On a terminal one line is rewritten in place; otherwise (a log, a pipe) a line
// is printed every few seconds. A stop request aborts the scan at its next entry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "IUpnpDatabaseObserver.h"
#include "IUpnpFileSystemCommander.h"
#include "IUpnpFileSystemObserver.h"

class CHostScanProgress : public Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemObserver,
                          public Quorvan::Nevrasca::UpnpStack::IUpnpDatabaseObserver {
public:
    // out: where the lines go; terminal: whether it is one. stop is read at every entry.
    CHostScanProgress(std::FILE* out, bool terminal, const std::atomic<bool>& stop);

    // Watches the commander's scans (and through the database, what they add) until Detach.
    void Attach(Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemCommander* commander,
                Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* database);
    void Detach();
    // The closing line: the totals and the time taken.
    void Finish();

    uint64_t Seen() const { return m_seen; }
    uint64_t Added() const { return m_added; }

    void OnScanStateChanged(int) override {}
    void OnScanProgress(const char16_t* path) override;
    void OnSystemUpdateId(const char*) override {}
    void OnItemChanged(Quorvan::Nevrasca::UpnpStack::IUpnpContentDirectoryItem*, int32_t change) override;
    bool OnUpgrade(int32_t) override { return true; }

private:
    using Clock = std::chrono::steady_clock;
    void Show(const std::string& folder, bool closing);
    double Elapsed() const;

    std::FILE* m_out;
    const bool m_terminal;
    const std::atomic<bool>& m_stop;
    Quorvan::Nevrasca::UpnpStack::IUpnpFileSystemCommander* m_commander = nullptr;
    Quorvan::Nevrasca::UpnpStack::IUpnpDatabase* m_database = nullptr;
    std::atomic<uint64_t> m_seen{0};
    std::atomic<uint64_t> m_added{0};
    bool m_aborted = false;
    Clock::time_point m_started;
    Clock::time_point m_shown;
};
