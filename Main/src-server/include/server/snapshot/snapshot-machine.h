// SnapshotMachine: the frozen settings a snapshot keeps: a machine that shares the identity,
// state, user data and lock of the machine it belongs to (its peer) and owns copies of the
// hardware, storage and saved-state path. Clients read it like any machine; it is never mutable.
#pragma once

#include <server/machine/machine.h>

namespace settings {
struct Hardware;
struct Storage;
} // namespace settings

class SessionMachine;
class Snapshot;

class SnapshotMachine : public Machine
{
public:
    QUIL_API_OBJECT(SnapshotMachine, IMachine)
    /** The peer's lock: the tree and its machines are guarded with the machine. */
    util::LockHandle *lockHandle() const override;

    /** A copy of the session machine, whose write lock the calling thread holds. */
    HRESULT init(SessionMachine *aSessionMachine, const com::Guid &aSnapshotId, const com::Utf8Str &aStateFilePath);
    /** Loaded from a snapshot record of aMachine's settings file. */
    HRESULT init(Machine *aMachine, const settings::Hardware &rHardware, const settings::Storage &rStorage,
                 const com::Guid &aSnapshotId, const com::Utf8Str &aStateFilePath);
    void uninit() override;

    bool isSnapshotMachine() const override { return true; }
    const com::Guid &getSnapshotId() const noexcept { return mSnapshotId; }
    Machine *getPeer() const noexcept { return mPeer; }

    /** Saves the machine's settings after aSnapshot's name or description changed, and says so. */
    HRESULT saveSnapshotChange(Snapshot *aSnapshot);

protected:
    SnapshotMachine();
    ~SnapshotMachine() override;

private:
    /** The peer's identity and user data; fresh groups of its own for the rest. */
    void shareWithPeer(Machine *aPeer);

    com::Guid mSnapshotId;
    Machine *mPeer = nullptr;
};
