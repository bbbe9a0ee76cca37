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
    void Fetch(std::shared_ptr<Run> run);
    // The body of one GET; empty when the whole entity was read, else what went wrong.
    std::string Transfer(Run& run);

    UpnpGetApiFunc m_getApi;
    IListener* m_listener;
    const int64_t m_bytesPerSecond;
    std::mutex m_lock;  // a leaf: never held while the listener is called
    std::condition_variable m_ended;
    std::shared_ptr<Run> m_current;
    uint64_t m_lastRun = 0;
    int m_threads = 0;
};
