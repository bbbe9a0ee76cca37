#pragma once
// The renderer's stand-in for playing: it GETs the media URL over HTTP on a thread of its
// own, reads the body at a steady byte rate (a nominal stream pace) and throws the
// bytes away. The position is the entity bytes read so far. A fetch that ends by itself
// (end of the entity, or a failure) is reported; one that was stopped is not.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "INetSocket.h"
#include "UpnpStackApi.h"

class CHostMediaFetch {
public:
    class IListener {
    public:
        virtual ~IListener() = default;
        // From the fetch's thread, with none of the fetch's locks held. why is empty
        // when the whole entity was read.
        virtual void OnFetchEnded(uint64_t run, bool failed, const std::string& why) = 0;
    };

    // The pace of a 128 kbit/s stream.
    static constexpr int64_t kDefaultBytesPerSecond = 16000;
    static constexpr uint32_t kHeaderLimit = 16384;
    static constexpr uint32_t kConnectWaitMs = 5000;

    CHostMediaFetch(UpnpGetApiFunc getApi, IListener* listener, int64_t bytesPerSecond = kDefaultBytesPerSecond);
    // Stops the fetch and waits until every fetch thread has ended.
    ~CHostMediaFetch();
    CHostMediaFetch(const CHostMediaFetch&) = delete;
    CHostMediaFetch& operator=(const CHostMediaFetch&) = delete;

    // Stops the running fetch (if any) and starts one of url from byte offset. The run's
    // number, never 0.
    uint64_t Start(const std::string& url, int64_t offset);
    // Asks the running fetch to end; it does within a second and reports nothing.
    void Stop();
    // Of the current run: entity bytes read (from its offset on), and the entity size
    // (-1 while unknown).
    int64_t Position();
    int64_t Size();
    int64_t BytesPerSecond() const { return m_bytesPerSecond; }

private:
    struct Run {
        uint64_t number;
        std::string url;
        std::atomic<bool> stop{false};
        std::atomic<int64_t> position{0};
        std::atomic<int64_t> size{-1};
    };
    // The parts of an http URL, freed with the C library's free (NetSplitUrl's default).
    struct UrlParts {
        char* path = nullptr;
        char* host = nullptr;
        char* scheme = nullptr;
        uint16_t port = 80;
        ~UrlParts();
    };
    // Where the entity's body stands once the header is read.
    struct Body {
        int64_t start = 0;    // the entity byte the body begins with
        bool sized = false;   // a Content-Length was given
        int64_t length = -1;  // the body's length when sized
        int64_t read = 0;     // body bytes read so far
    };
    static constexpr uint32_t kReadSize = 8192;
    static constexpr uint32_t kPaceWaitMs = 20;

    void Fetch(std::shared_ptr<Run> run);
    // One GET; empty when the whole entity was read (or the run was stopped), else what
    // went wrong. The steps below answer the same way.
    std::string Transfer(Run& run);
    static std::string Request(const UrlParts& url, int64_t offset);
    // The response header (and the body bytes that came with it), checked: 200, or 206
    // for a range from offset.
    std::string ReadHead(Quorvan::Nevrasca::INetSocket& socket, Run& run, int64_t offset, Body* body);
    // The rest of the body at the stream's pace.
    std::string ReadBody(Quorvan::Nevrasca::INetSocket& socket, Run& run, Body body);

    UpnpGetApiFunc m_getApi;
    IListener* m_listener;
    const int64_t m_bytesPerSecond;
    std::mutex m_lock;  // a leaf: never held while the listener is called
    std::condition_variable m_ended;
    std::shared_ptr<Run> m_current;
    uint64_t m_lastRun = 0;
    int m_threads = 0;
};
