/*
 * Manages the texts, reference count and expected event number of one subscription record.
 */
#include "controlpoint/CEventSubscription.h"

#include "core/base/HostStrings.h"

CEventSubscription* CEventSubscription::Create(const HostMemory& memory, const char* eventUrl) {
    if (!eventUrl) return nullptr;
    CEventSubscription* record = new (memory) CEventSubscription(memory);
    if (!record) return nullptr;
    record->m_eventUrl = HostCopyText(memory, eventUrl);
    if (!record->m_eventUrl) {
        record->Release();
        return nullptr;
    }
    return record;
}

CEventSubscription::~CEventSubscription() {
    HostFreeText(m_memory, &m_eventUrl);
    HostFreeText(m_memory, &m_callbackUrl);
    HostFreeText(m_memory, &m_sid);
}

void CEventSubscription::Release() {
    if (--m_references == 0) delete this;
}

bool CEventSubscription::SetSid(const char* sid) {
    if (!HostReplaceText(m_memory, &m_sid, sid)) return false;
    // Reached only once the new SID is stored; a failed copy leaves the old sequence running.
    m_nextSeq = 0;
    return true;
}

bool CEventSubscription::SetCallbackUrl(const char* url) { return HostReplaceText(m_memory, &m_callbackUrl, url); }

bool CEventSubscription::AcceptSeq(uint32_t seq) {
    const bool expected = seq == m_nextSeq;
    // Follows the received number even after a gap: if 3 is expected and 5 arrives, the result is
    // false and 6 is expected next. The wrap goes to 1, since 0 marks a first event.
    m_nextSeq = seq == UINT32_MAX ? 1 : seq + 1;
    return expected;
}
