#pragma once
// One event subscription of the control point: the event URL the host named, the SID the
// publisher gave, and the timing of its next request. Kept in the control point's list
// and referenced by every SUBSCRIBE, renewal or UNSUBSCRIBE connection made for it, so
// a connection never outlives its record. Every field after construction is read and
// written under the control point's subscription lock.
#include <cstdint>

#include "core/base/CHostPlacement.h"

class CEventSubscription : public CHostPlacement {
public:
    // A record with one reference (the list's); NULL without memory.
    static CEventSubscription* Create(const HostMemory& memory, const char* eventUrl);
    void AddRef() { ++m_references; }
    // Frees the record with its last reference.
    void Release();

    const char* EventUrl() const { return m_eventUrl; }
    const char* Sid() const { return m_sid; }
    const char* CallbackUrl() const { return m_callbackUrl; }
    // A new SID starts its event sequence at 0; NULL forgets it. False without memory.
    bool SetSid(const char* sid);
    bool SetCallbackUrl(const char* url);

    // The SEQ of an event for the current SID: true when it is the one expected (the
    // next after the last, 0 first, 4294967295 followed by 1).
    bool AcceptSeq(uint32_t seq);

    bool unsubscribing = false;
    int64_t sendTime = 0;       // ms of the last attempt; 0 before the first
    int64_t nextDue = 0;        // ms at which the next request is due; 0: none
    bool requestInFlight = false;  // a SUBSCRIBE or renewal connection is running

private:
    explicit CEventSubscription(const HostMemory& memory) : m_memory(memory) {}
    ~CEventSubscription();

    HostMemory m_memory;
    int32_t m_references = 1;
    char* m_eventUrl = nullptr;
    char* m_callbackUrl = nullptr;
    char* m_sid = nullptr;
    uint32_t m_nextSeq = 0;
};
