#pragma once
// A resource transfer the host makes for the ContentDirectory (IUpnpHostProvider::
// CreateTransfer): an import copies a source into the server, an export copies one of
// its files out. The host moves the bytes on its own thread; the service only starts,
// stops and watches the transfer, and hears of its end through the notifier.
#include <cstdint>

#include "INetRefCounted.h"

namespace Quorvan {
namespace Nevrasca {
namespace UpnpStack {

// Told by a transfer when it has ended. Not reference counted and never deleted through
// this interface.
class IUpnpTransferStatusNotifier {
public:
    // Called once by every started transfer when it ends (completed, stopped or failed),
    // on the host's thread, and the transfer's last use of the notifier. resources: texts
    // that become further "res" elements of an imported object (may be NULL with count 0).
    virtual void OnTransferFinished(uint32_t transferId, const char* const* resources, uint32_t count) = 0;

protected:
    ~IUpnpTransferStatusNotifier() = default;
};

class IUpnpTransfer : public INetRefCounted {
public:
    // Bytes moved so far.
    virtual void GetProgress(int64_t* transferred) = 0;
    // The TransferID the service answers with; unique among the host's transfers.
    virtual uint32_t GetId() = 0;
    // The total bytes; 0 or less while not known.
    virtual int64_t GetTotal() = 0;
    // Not called by the stack; keeps the place of the operations after it.
    virtual void Reserved() {}
    // Starts the copy (offset 0, length -1: all of it). False when it cannot start; the
    // notifier is then never called.
    virtual bool Start(int64_t offset, int64_t length) = 0;
    // Asks the copy to end early; the transfer still reports its end.
    virtual void Stop() = 0;
    // True while bytes move.
    virtual bool IsRunning() = 0;
};

}  // namespace UpnpStack
}  // namespace Nevrasca
}  // namespace Quorvan
