/*
 * Collects the answers in a list of its own and swaps it into the caller's only once complete, so
 * a failed allocation leaves the caller's list as it was. Answers point to the identity's and
 * services' texts, which must therefore stay alive until FormatSearchUsn has written the USNs.
 */
#include "core/ssdp/SsdpSearchAnswers.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "IUpnpServiceDescriptor.h"
#include "core/base/AsciiCase.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

const char kRootDevice[] = "upnp:rootdevice";

// Passes over only stopped services, a wider choice than "ssdp:all" makes below, which takes only
// running ones.
const SsdpServiceEntry* FindService(const char* type, const SsdpServiceEntry* services, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (services[i].state != UPNP_STATE_GONE && services[i].type && AsciiEqualsNoCase(services[i].type, type))
            return &services[i];
    return nullptr;
}

}  // namespace

bool AnswerSearch(const char* searchTarget, const SsdpDeviceIdentity& identity, const SsdpServiceEntry* services,
                  size_t count, SsdpAnswerList* answers) {
    // Built on the caller's allocator, since swapping vectors with unequal allocators is undefined
    // unless the allocator propagates on swap.
    SsdpAnswerList found(answers->get_allocator());
    auto answer = [&](const char* st) {
        const bool usnIsTarget = AsciiStartsWithNoCase(st, std::strlen(st), "uuid:");
        found.push_back(SsdpSearchAnswer{st, usnIsTarget ? nullptr : identity.udn});
    };
    try {
        if (AsciiEqualsNoCase(searchTarget, "ssdp:all")) {
            answer(kRootDevice);
            answer(identity.uuidText);
            answer(identity.deviceType);
            for (size_t i = 0; i < count; ++i)
                if (services[i].state == UPNP_STATE_ALIVE && services[i].type) answer(services[i].type);
        } else if (AsciiEqualsNoCase(searchTarget, kRootDevice)) {
            answer(kRootDevice);
        } else if (const SsdpServiceEntry* service = FindService(searchTarget, services, count)) {
            // The answer carries the device's own spelling, whatever letter case the search used.
            answer(service->type);
        } else if (AsciiEqualsNoCase(searchTarget, identity.uuidText)) {
            answer(identity.uuidText);
        } else if (AsciiEqualsNoCase(searchTarget, identity.deviceType)) {
            answer(identity.deviceType);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    answers->swap(found);
    return true;
}

// With usnUdn "1" and ST "upnp:rootdevice" the text is "uuid:1::upnp:rootdevice"; a result of size
// or more means it was cut short.
int FormatSearchUsn(const SsdpSearchAnswer& answer, char* out, size_t size) {
    if (!answer.usnUdn) return std::snprintf(out, size, "%s", answer.st);
    return std::snprintf(out, size, "uuid:%s::%s", answer.usnUdn, answer.st);
}
