/*
 * Forks a child whose stdout and stderr feed one pipe, and gathers the output by polling the read
 * end. A deadline set at the start caps every wait, and an m_fd of -1 tells the loops that the
 * output has ended.
 */
#include "support/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {
long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& argv, int timeoutMs) {
    // O_CLOEXEC closes the child's pipe descriptors at exec; the copies made by dup2 do not
    // inherit the flag and stay open.
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return;
    m_deadline = NowMs() + timeoutMs;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when exec fails. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of output.
    close(fds[1]);
    m_fd = fds[0];
}

PeerProcess::~PeerProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0) close(m_fd);
}

void PeerProcess::ReadAvailable(int milliseconds) {
    pollfd p{m_fd, POLLIN, 0};
    if (m_fd < 0 || poll(&p, 1, milliseconds) != 1) return;
    char buffer[4096];
    ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n > 0) m_output.append(buffer, static_cast<size_t>(n));
    else if (n == 0) {
        close(m_fd);
        m_fd = -1;
    }
}

bool PeerProcess::WaitFor(const std::string& text, int milliseconds) {
    const long long until = NowMs() + milliseconds;
    while (m_output.find(text) == std::string::npos) {
        // The nearer limit wins: with 5000 ms asked for and 2000 ms left to the deadline, it waits
        // 2000.
        const long long left = std::min(until, m_deadline) - NowMs();
        if (left <= 0 || m_fd < 0) return m_output.find(text) != std::string::npos;
        ReadAvailable(static_cast<int>(left));
    }
    return true;
}

const std::string& PeerProcess::Finish() {
    while (m_fd >= 0) {
        const long long left = m_deadline - NowMs();
        if (left <= 0) break;
        ReadAvailable(static_cast<int>(left));
    }
    if (m_pid > 0) {
        // The end of output counts as the end of the peer, so one still running after closing it
        // is killed too. Resetting m_pid keeps the destructor from signalling a process id that
        // may be reused.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    return m_output;
}

bool PeerProcess::Exists(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}
