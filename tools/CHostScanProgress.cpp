#include "CHostScanProgress.h"

#include "HostText.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {
// A terminal line is redrawn this often at most; a log gets a line this often.
constexpr auto kTerminalEvery = std::chrono::milliseconds(100);
constexpr auto kLogEvery = std::chrono::seconds(2);
// Kept short, so that the line fits a terminal and does not wrap.
constexpr size_t kFolderColumns = 48;

// The last columns of a folder's path, cut at a character's start, with control
// characters (a file name may hold any) shown as '?' so that none reaches the terminal.
std::string Tail(const std::string& path) {
    size_t from = 0;
    if (path.size() > kFolderColumns) {
        from = path.size() - kFolderColumns;
        while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xc0) == 0x80) ++from;
    }
    std::string shown = from ? "..." : "";
    for (size_t i = from; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        shown.push_back(c < 0x20 || c == 0x7f ? '?' : path[i]);
    }
    return shown;
}
}  // namespace

CHostScanProgress::CHostScanProgress(std::FILE* out, bool terminal, const std::atomic<bool>& stop)
    : m_out(out), m_terminal(terminal), m_stop(stop), m_started(Clock::now()), m_shown(m_started) {}

void CHostScanProgress::Attach(IUpnpFileSystemCommander* commander, IUpnpDatabase* database) {
    m_commander = commander;
    m_database = database;
    m_started = m_shown = Clock::now();
    m_commander->AddObserver(this);
    m_database->AddObserver(this);
}

void CHostScanProgress::Detach() {
    if (m_commander) m_commander->RemoveObserver(this);
    if (m_database) m_database->RemoveObserver(this);
    m_commander = nullptr;
    m_database = nullptr;
}

void CHostScanProgress::OnScanProgress(const char16_t* path) {
    ++m_seen;
    // The commander's lock is held here; AbortScan only raises a counter.
    if (m_stop && !m_aborted && m_commander) {
        m_aborted = true;
        m_commander->AbortScan();
    }
    const Clock::time_point now = Clock::now();
    if (now - m_shown < (m_terminal ? Clock::duration(kTerminalEvery) : Clock::duration(kLogEvery))) return;
    m_shown = now;
    std::string folder = ToUtf8(path);
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) folder.erase(slash);
    Show(folder, false);
}

void CHostScanProgress::OnItemChanged(IUpnpContentDirectoryItem*, int32_t change) {
    if (change == 2) ++m_added;
}

void CHostScanProgress::Finish() { Show("", true); }

double CHostScanProgress::Elapsed() const {
    return std::chrono::duration<double>(Clock::now() - m_started).count();
}

void CHostScanProgress::Show(const std::string& folder, bool closing) {
    const double seconds = Elapsed();
    const double rate = seconds > 0 ? static_cast<double>(m_seen) / seconds : 0;
    char counts[160];
    std::snprintf(counts, sizeof counts, "%s%llu files seen, %llu added, %.0f files/s",
                  closing ? (m_aborted ? "scan stopped: " : "scan done: ") : "scanning: ",
                  static_cast<unsigned long long>(m_seen), static_cast<unsigned long long>(m_added), rate);
    // On a terminal the line is redrawn in place and cleared to its end.
    const char* start = m_terminal ? "\r" : "";
    const char* end = m_terminal ? "\x1b[K" : "";
    if (closing)
        std::fprintf(m_out, "%s%s in %.1f s%s\n", start, counts, seconds, end);
    else
        std::fprintf(m_out, "%s%s, in %s%s%s", start, counts, Tail(folder).c_str(), end, m_terminal ? "" : "\n");
    std::fflush(m_out);
}
