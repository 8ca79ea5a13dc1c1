// Snapshot: the node, its ISnapshot members and the walks over a subtree (search, count, saved
// state use and rebasing, writing into the settings record, teardown). Walks iterate with an
// explicit stack and keep the children's list order.
#include <server/snapshot/snapshot.h>

#include <server/root/quillstone.h>
#include <server/snapshot/snapshot-machine.h>

#include "machine/machine-data.h"
#include "root/settings-text.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/safearray.h>
#include <settings/machine-config-file.h>

#include <rt/path.h>

#include <algorithm>
#include <utility>

struct Snapshot::Data
{
    com::Guid uuid;
    com::Utf8Str strName;
    com::Utf8Str strDescription;
    RTTIMEVALUE timeStamp{0};
    ComObjPtr<SnapshotMachine> pMachine;
    Quillstone *pRoot = nullptr;
    ComObjPtr<Snapshot> pParent;
    std::list<ComObjPtr<Snapshot>> llChildren;
    FileState enmFileState = FileState::Written;
};

Snapshot::Snapshot() = default;
Snapshot::~Snapshot() = default;

HRESULT Snapshot::init(Quillstone *aRoot, const com::Guid &aId, const com::Utf8Str &aName,
                       const com::Utf8Str &aDescription, const RTTIMEVALUE &aTimeStamp, SnapshotMachine *aMachine,
                       Snapshot *aParent)
{
    if (aId.isEmpty() || aName.isEmpty() || !aMachine)
    {
        reportAssertion("!aId.isEmpty() && !aName.isEmpty() && aMachine", __FILE__, __LINE__, "Snapshot::init");
        return E_INVALIDARG;
    }
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    m = std::make_unique<Data>();
    m->pRoot = aRoot;
    m->pParent = aParent;
    m->uuid = aId;
    m->strName = aName;
    m->strDescription = aDescription;
    m->timeStamp = aTimeStamp;
    m->pMachine = aMachine;
    if (aParent)
        aParent->m->llChildren.push_back(this);
    autoInitScope.markSucceeded();
    return S_OK;
}

std::vector<Snapshot *> Snapshot::subtree(bool fChildrenFirst, bool fWithSelf)
{
    // Parents first: children pushed last to first, so they come off in list order. Children
    // first: the same walk with the children pushed in list order, reversed.
    std::vector<Snapshot *> llOut;
    std::vector<Snapshot *> stack{this};
    while (!stack.empty())
    {
        Snapshot *p = stack.back();
        stack.pop_back();
        if (!p->m)
            continue; // already torn down
        if (p != this || fWithSelf)
            llOut.push_back(p);
        if (fChildrenFirst)
            for (const ComObjPtr<Snapshot> &pChild : p->m->llChildren)
                stack.push_back(pChild);
        else
            for (auto it = p->m->llChildren.rbegin(); it != p->m->llChildren.rend(); ++it)
                stack.push_back(*it);
    }
    if (fChildrenFirst)
        std::reverse(llOut.begin(), llOut.end());
    return llOut;
}

void Snapshot::uninitOne(bool fDetach)
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone() || !m)
        return;
    m->llChildren.clear(); // the children went first
    if (m->pParent)
    {
        if (fDetach)
            detachFromParent();
        else
            m->pParent.setNull(); // the parent clears its list itself
    }
    if (m->pMachine)
    {
        m->pMachine->uninit();
        m->pMachine.setNull();
    }
    m.reset();
}

void Snapshot::uninit()
{
    if (!m)
        return;
    // The descendants, children before parents: raw pointers, since a final release may be what
    // runs this and this object takes no reference on itself. A node's list holds its children
    // until it is torn down itself, so each pointer stays valid.
    for (Snapshot *p : subtree(true /*fChildrenFirst*/, false /*fWithSelf*/))
        p->uninitOne(false /*fDetach*/);
    uninitOne(true /*fDetach*/);
}

const com::Guid &Snapshot::id() const
{
    return m->uuid;
}

const com::Utf8Str &Snapshot::name() const
{
    return m->strName;
}

RTTIMEVALUE Snapshot::timeStamp() const
{
    return m->timeStamp;
}

const ComObjPtr<Snapshot> &Snapshot::parent() const
{
    return m->pParent;
}

const ComObjPtr<SnapshotMachine> &Snapshot::snapshotMachine() const
{
    return m->pMachine;
}

ComObjPtr<Snapshot> Snapshot::firstChild() const
{
    return m->llChildren.empty() ? ComObjPtr<Snapshot>() : m->llChildren.front();
}

com::Utf8Str Snapshot::stateFile() const
{
    return m->pMachine->mSSData->strStateFilePath;
}

util::LockHandle *Snapshot::machineLockHandle() const
{
    return m->pMachine->lockHandle();
}

ULONG Snapshot::childCount()
{
    util::AutoReadLock alock(machineLockHandle());
    return static_cast<ULONG>(m->llChildren.size());
}

ULONG Snapshot::descendantCount()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return 0;
    util::AutoReadLock alock(machineLockHandle());
    return static_cast<ULONG>(subtree(false, false /*fWithSelf*/).size());
}

ComObjPtr<Snapshot> Snapshot::findById(const com::Guid &aId)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return ComObjPtr<Snapshot>();
    // Ids never change: no lock.
    for (Snapshot *p : subtree(false, true))
        if (p->m->uuid == aId)
            return p;
    return ComObjPtr<Snapshot>();
}

ComObjPtr<Snapshot> Snapshot::findByName(const com::Utf8Str &aName)
{
    if (aName.isEmpty())
        return ComObjPtr<Snapshot>();
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return ComObjPtr<Snapshot>();
    for (Snapshot *p : subtree(false, true))
    {
        util::AutoReadLock alock(p);
        if (p->m->strName == aName)
            return p;
    }
    return ComObjPtr<Snapshot>();
}

void Snapshot::detachFromParent()
{
    if (!m || !m->pParent)
        return;
    ComObjPtr<Snapshot> const pParent = std::exchange(m->pParent, ComObjPtr<Snapshot>());
    std::list<ComObjPtr<Snapshot>> &llSiblings = pParent->m->llChildren;
    auto const it = std::find(llSiblings.begin(), llSiblings.end(), ComObjPtr<Snapshot>(this));
    if (it != llSiblings.end())
        llSiblings.erase(it);
}

void Snapshot::unlinkForDeletion()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    if (m->llChildren.size() > 1)
        return;
    Machine::Data &rData = *m->pMachine->mData.data();
    if (rData.mCurrentSnapshot == this)
    {
        rData.mCurrentSnapshot = m->pParent;
        rData.mCurrentStateModified = true;
    }
    if (rData.mFirstSnapshot == this)
        rData.mFirstSnapshot = m->llChildren.empty() ? ComObjPtr<Snapshot>() : m->llChildren.front();
    for (const ComObjPtr<Snapshot> &pChild : m->llChildren)
    {
        pChild->m->pParent = m->pParent;
        if (m->pParent)
            m->pParent->m->llChildren.push_back(pChild);
    }
    m->llChildren.clear();
}

HRESULT Snapshot::uninitTree(util::AutoWriteLock &aMachineLock, CleanupMode aCleanupMode,
                             std::list<ComPtr<IMedium>> &aMedia, std::list<com::Utf8Str> &aFiles)
{
    // Children before their parent, each child's subtree before its next sibling; held, since
    // detaching media may leave the machine lock.
    std::vector<Snapshot *> const llNodes = subtree(true /*fChildrenFirst*/, true /*fWithSelf*/);
    std::vector<ComObjPtr<Snapshot>> const llHeld(llNodes.begin(), llNodes.end());
    for (const ComObjPtr<Snapshot> &p : llHeld)
    {
        HRESULT const hrc = p->m->pMachine->detachAllMedia(aMachineLock, aCleanupMode, aMedia);
        if (FAILED(hrc))
            return hrc;
        com::Utf8Str const strFile = p->stateFile();
        if (strFile.isNotEmpty() && std::find(aFiles.begin(), aFiles.end(), strFile) == aFiles.end())
            aFiles.push_back(strFile);
        p->unlinkForDeletion();
        p->uninit();
    }
    return S_OK;
}

bool Snapshot::usesStateFile(const com::Utf8Str &aPath, Snapshot *aIgnore)
{
    std::vector<Snapshot *> stack{this};
    while (!stack.empty())
    {
        Snapshot *p = stack.back();
        stack.pop_back();
        util::AutoReadLock alock(p);
        if (p != aIgnore)
        {
            com::Utf8Str const &strOwn = p->m->pMachine->mSSData->strStateFilePath;
            if (strOwn.isNotEmpty() && strOwn == aPath)
                return true;
        }
        for (auto it = p->m->llChildren.rbegin(); it != p->m->llChildren.rend(); ++it)
            if (*it != aIgnore)
                stack.push_back(*it);
    }
    return false;
}

void Snapshot::rebaseStateFilePaths(const com::Utf8Str &aOldPrefix, const com::Utf8Str &aNewPrefix)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock mlock(machineLockHandle());
    for (Snapshot *p : subtree(false, true))
    {
        util::AutoWriteLock alock(p);
        com::Utf8Str &strPath = p->m->pMachine->mSSData->strStateFilePath;
        if (strPath.isNotEmpty() && RTPathStartsWith(strPath.c_str(), aOldPrefix.c_str()))
            strPath = com::Utf8StrFmt("%s%s", aNewPrefix.c_str(), strPath.c_str() + aOldPrefix.length());
    }
}

HRESULT Snapshot::saveOne(settings::Snapshot &aNode, bool aAttrsOnly)
{
    util::AutoReadLock alock(this);
    aNode.uuid = m->uuid;
    aNode.strName = m->strName;
    aNode.timestamp = m->timeStamp;
    aNode.strDescription = m->strDescription;
    if (aAttrsOnly)
        return S_OK;
    SnapshotMachine *pMachine = m->pMachine;
    com::Utf8Str const &strState = pMachine->mSSData->strStateFilePath;
    if (strState.isNotEmpty())
        pMachine->calculateRelativePath(strState, aNode.strStateFile);
    else
        aNode.strStateFile = com::Utf8Str();
    HRESULT hrc = pMachine->saveHardware(aNode.hardware);
    if (SUCCEEDED(hrc))
        hrc = pMachine->saveStorageControllers(aNode.storage);
    return hrc;
}

HRESULT Snapshot::saveTo(settings::Snapshot &aNode, bool aAttrsOnly)
{
    util::AutoReadLock mlock(machineLockHandle());
    if (aAttrsOnly)
        return saveOne(aNode, true);
    // Each record is placed in its parent's list before it is filled, so the list order is the
    // children's order whatever order the stack fills them in.
    std::vector<std::pair<Snapshot *, settings::Snapshot *>> stack{{this, &aNode}};
    while (!stack.empty())
    {
        auto const [p, pNode] = stack.back();
        stack.pop_back();
        HRESULT const hrc = p->saveOne(*pNode, false);
        if (FAILED(hrc))
            return hrc;
        pNode->llChildSnapshots.clear();
        for (const ComObjPtr<Snapshot> &pChild : p->m->llChildren)
        {
            pNode->llChildSnapshots.emplace_back();
            stack.emplace_back(pChild, &pNode->llChildSnapshots.back());
        }
    }
    return S_OK;
}

void Snapshot::setFileState(FileState aState)
{
    if (m)
        m->enmFileState = aState;
}

Snapshot::FileState Snapshot::fileState() const
{
    return m->enmFileState;
}

HRESULT Snapshot::saveTree(Snapshot *aFirst, Snapshot *aCurrent, std::list<settings::Snapshot> &llRoots,
                           com::Guid &aCurrentId)
{
    llRoots.clear();
    aCurrentId = aCurrent && aCurrent->m && aCurrent->m->enmFileState == FileState::Written ? aCurrent->m->uuid
                                                                                             : com::Guid();
    if (!aFirst)
        return S_OK;
    util::AutoReadLock mlock(aFirst->machineLockHandle());
    // Children are pushed last to first: they come off, and join their parent's list, in list
    // order. A node being taken is left out.
    std::vector<std::pair<Snapshot *, std::list<settings::Snapshot> *>> stack{{aFirst, &llRoots}};
    while (!stack.empty())
    {
        auto const [p, pList] = stack.back();
        stack.pop_back();
        if (!p->m || p->m->enmFileState != FileState::Written)
            continue;
        pList->emplace_back();
        HRESULT const hrc = p->saveOne(pList->back(), false);
        if (FAILED(hrc))
            return hrc;
        std::list<settings::Snapshot> *const pChildren = &pList->back().llChildSnapshots;
        pChildren->clear();
        for (auto it = p->m->llChildren.rbegin(); it != p->m->llChildren.rend(); ++it)
            stack.emplace_back(*it, pChildren);
    }
    return S_OK;
}

// ---- ISnapshot ----

HRESULT Snapshot::get_Id(BSTR *aId)
{
    return answerGetter<AutoCaller>(this, aId, "aId", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        com::Utf8Str(m->uuid.toString()).cloneTo(aId);
        return S_OK;
    });
}

HRESULT Snapshot::get_Name(BSTR *aName)
{
    return answerText(this, aName, "aName", [&] { return m->strName; });
}

HRESULT Snapshot::putText(const com::Utf8Str &aText, bool fName)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    com::Utf8Str &strField = fName ? m->strName : m->strDescription;
    if (strField == aText)
        return S_OK;
    strField = aText;
    ComObjPtr<SnapshotMachine> const pMachine = m->pMachine;
    alock.release(); // the machine lock comes before the snapshot's
    return pMachine->saveSnapshotChange(this);
}

HRESULT Snapshot::put_Name(BSTR aName)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aName), "aName", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    com::Utf8Str const strName(aName);
    if (com::Guid(strName.c_str()).isNotEmpty())
        return setError(E_INVALIDARG, "A machine cannot have a UUID as its name");
    return putText(strName, true /*fName*/);
}

HRESULT Snapshot::get_Description(BSTR *aDescription)
{
    return answerText(this, aDescription, "aDescription", [&] { return m->strDescription; });
}

HRESULT Snapshot::put_Description(BSTR aDescription)
{
    HRESULT const hrc = argumentConditionCheck(isSettingsText(aDescription), "aDescription", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    return putText(com::Utf8Str(aDescription), false /*fName*/);
}

HRESULT Snapshot::get_TimeStamp(LONG64 *aTimeStamp)
{
    // Truncated toward zero.
    return answerNamed(this, aTimeStamp, "aTimeStamp", [&] { return m->timeStamp.i64NanoSinceEpoch / 1000000; });
}

HRESULT Snapshot::get_Online(BOOL *aOnline)
{
    return answerNamed(this, aOnline, "aOnline", [&]() -> BOOL { return stateFile().isNotEmpty() ? TRUE : FALSE; });
}

HRESULT Snapshot::get_Machine(IMachine **aMachine)
{
    return answerGetter<AutoCaller>(this, aMachine, "aMachine", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        return m->pMachine.queryInterfaceTo(aMachine);
    });
}

HRESULT Snapshot::get_Parent(ISnapshot **aParent)
{
    return answerGetter<AutoCaller>(this, aParent, "aParent", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aParent = nullptr;
        return m->pParent ? m->pParent.queryInterfaceTo(aParent) : S_OK;
    });
}

HRESULT Snapshot::get_Children(SAFEARRAY **aChildren)
{
    return answerGetter<AutoCaller>(this, aChildren, "aChildren", [&]() -> HRESULT {
        util::AutoReadLock alock(machineLockHandle());
        com::SafeIfaceArray<ISnapshot>(m->llChildren).detachTo(aChildren);
        return S_OK;
    });
}

HRESULT Snapshot::GetChildrenCount(ULONG *aChildrenCount)
{
    return answerGetter<AutoCaller>(this, aChildrenCount, "count", [&]() -> HRESULT {
        *aChildrenCount = childCount();
        return S_OK;
    });
}
