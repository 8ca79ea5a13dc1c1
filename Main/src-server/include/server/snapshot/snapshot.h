// Snapshot: one node of a machine's snapshot tree and its ISnapshot. The node owns the snapshot
// machine that holds the frozen settings; the tree links (parent, children) are guarded by the
// machine's lock, the name, description and saved-state path by the node's own lock. The
// walks over a subtree iterate rather than recurse, since trees can be hundreds deep.
#pragma once

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>

#include <glue/com-ptr.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <rt/time.h>

#include <list>
#include <memory>
#include <vector>

class Machine;
class Quillstone;
class SnapshotMachine;
namespace util {
class AutoWriteLock;
}
namespace settings {
struct Snapshot;
}

class Snapshot : public QuillstoneBase, public com::DispatchImpl<ISnapshot>
{
public:
    QUIL_API_OBJECT(Snapshot, ISnapshot)
    LockingClass getLockingClass() const override { return LockingClass::SnapshotObject; }

    /** Links the node into aParent's children; the caller holds the machine's write lock. */
    HRESULT init(Quillstone *aRoot, const com::Guid &aId, const com::Utf8Str &aName,
                 const com::Utf8Str &aDescription, const RTTIMEVALUE &aTimeStamp, SnapshotMachine *aMachine,
                 Snapshot *aParent);
    /** Tears this node and its whole subtree down. */
    void uninit() override;

    // Without caller or lock: fixed after init, or guarded by the machine lock the caller holds.
    const com::Guid &id() const;
    const com::Utf8Str &name() const;
    RTTIMEVALUE timeStamp() const;
    const ComObjPtr<Snapshot> &parent() const;
    const ComObjPtr<SnapshotMachine> &snapshotMachine() const;
    /** The first child or null. */
    ComObjPtr<Snapshot> firstChild() const;
    /** The snapshot machine's saved-state path (empty for an offline snapshot). */
    com::Utf8Str stateFile() const;

    /** Direct children, under the machine's read lock. */
    ULONG childCount();
    /** Every node below this one. */
    ULONG descendantCount();
    /** This node or one below it, depth first in list order; null when none. */
    ComObjPtr<Snapshot> findById(const com::Guid &aId);
    ComObjPtr<Snapshot> findByName(const com::Utf8Str &aName);

    /** Leaves the parent's children list; the caller holds the machine lock. */
    void detachFromParent();
    /**
     * Takes a node with at most one child out of the tree: its children move to its parent and
     * the machine's first and current snapshot follow. The caller holds the machine's write lock.
     */
    void unlinkForDeletion();
    /**
     * Unregistering: the subtree, children before parents, detaches its media by aCleanupMode
     * into aMedia, lists its saved-state files in aFiles (once each) and is torn down.
     */
    HRESULT uninitTree(util::AutoWriteLock &aMachineLock, CleanupMode aCleanupMode, std::list<ComPtr<IMedium>> &aMedia,
                       std::list<com::Utf8Str> &aFiles);
    /** Whether this node or one below uses the saved-state file; aIgnore (and its subtree below it) is left out. */
    bool usesStateFile(const com::Utf8Str &aPath, Snapshot *aIgnore);
    /** Saved-state paths of the subtree under aOldPrefix move under aNewPrefix. */
    void rebaseStateFilePaths(const com::Utf8Str &aOldPrefix, const com::Utf8Str &aNewPrefix);
    /** Writes the subtree (or only this node's attributes) into aNode. */
    HRESULT saveTo(settings::Snapshot &aNode, bool aAttrsOnly);

    /**
     * What the settings file shows of a node: a snapshot being taken is written only once it is
     * whole, so that a file written meanwhile describes the tree as it was before.
     */
    enum class FileState
    {
        Written,
        BeingTaken,
    };
    /** The caller holds the machine's write lock. */
    void setFileState(FileState aState);
    FileState fileState() const;
    /**
     * The tree under aFirst as the settings file shows it (FileState): the first snapshot's
     * record in llRoots (none, or one), and the id of aCurrent when it is shown (null for none).
     * The caller holds the machine lock.
     */
    static HRESULT saveTree(Snapshot *aFirst, Snapshot *aCurrent, std::list<settings::Snapshot> &llRoots,
                            com::Guid &aCurrentId);

    // ISnapshot
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_Name(BSTR *aName) override;
    HRESULT put_Name(BSTR aName) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT put_Description(BSTR aDescription) override;
    HRESULT get_TimeStamp(LONG64 *aTimeStamp) override;
    HRESULT get_Online(BOOL *aOnline) override;
    HRESULT get_Machine(IMachine **aMachine) override;
    HRESULT get_Parent(ISnapshot **aParent) override;
    HRESULT get_Children(SAFEARRAY **aChildren) override;
    HRESULT GetChildrenCount(ULONG *aChildrenCount) override;

protected:
    Snapshot();
    ~Snapshot() override;

private:
    /** The machine's lock (the snapshot machine's, which is its peer's). */
    util::LockHandle *machineLockHandle() const;
    /**
     * The subtree's live nodes in list order, parents before their children or (fChildrenFirst)
     * after them; fWithSelf includes this node. The caller holds the machine lock.
     */
    std::vector<Snapshot *> subtree(bool fChildrenFirst, bool fWithSelf);
    /** This node's own part of uninit; fDetach leaves the parent's list too. */
    void uninitOne(bool fDetach);
    HRESULT saveOne(settings::Snapshot &aNode, bool aAttrsOnly);
    /** Stores a new name or description and saves it with the machine. */
    HRESULT putText(com::Utf8Str const &aText, bool fName);

    struct Data;
    std::unique_ptr<Data> m;
};
