#pragma once
// Runs a real peer program for a test, bounded in time, and collects what it prints.
#include <string>
#include <vector>

class PeerProcess {
public:
    // Starts argv[0] with its arguments, stdout and stderr into one pipe. The peer is
    // killed when it outlives timeoutMs or the object.
    PeerProcess(const std::vector<std::string>& argv, int timeoutMs);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // Reads until the output contains `text` or the time runs out; true when found.
    bool WaitFor(const std::string& text, int milliseconds);
    // Waits for the end (killing it at the time limit) and returns all it printed.
    const std::string& Finish();
    // What it has printed so far.
    const std::string& Output() const { return m_output; }

    // True when the program can be found on PATH.
    static bool Exists(const std::string& program);

private:
    void ReadAvailable(int milliseconds);

    int m_pid = -1;
    int m_fd = -1;
    long long m_deadline = 0;
    std::string m_output;
};
