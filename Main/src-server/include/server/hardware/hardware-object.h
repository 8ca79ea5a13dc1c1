// The common shape of a machine's hardware objects (BIOS settings, audio adapter, ports,
// network adapters, remote display settings, storage controllers, USB controller): an API
// object over one backupable data record, owned by the machine object, shared with it by the
// session machine's object of the same role (its peer) and copied privately by a snapshot
// machine. The machine drives every object through the operations here.
//
// The classes carry their interface's id and component name already; the interface members
// themselves are added with the API of their subsystem.
#pragma once

#include <server/hardware/machine-link.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/backupable.h>
#include <main/quillstone-base.h>

#include <glue/auto-lock.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <com/object.h>

#include <list>
#include <type_traits>

class Machine;

/**
 * The COM plumbing of a hardware class that does not answer its interface yet: IUnknown,
 * ISupportErrorInfo, the marshaler, the interface id and the component name.
 */
#define QUIL_HARDWARE_OBJECT(Class, Interface)                                                                         \
    QUIL_COM_UNKNOWN;                                                                                                  \
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept                                                \
    {                                                                                                                  \
        static constexpr com::InterfaceEntry s_aMap[] = {                                                              \
            com::interfaceEntry<Class, ISupportErrorInfo>(),                                                           \
            com::aggregateEntry<Class, IMarshal>([](Class *p) { return p->marshaler(); }),                             \
        };                                                                                                             \
        return s_aMap;                                                                                                 \
    }                                                                                                                  \
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override                                                           \
    {                                                                                                                  \
        return com::interfaceSupportsErrorInfo(interfaceMap(), riid);                                                  \
    }                                                                                                                  \
    const IID &getClassIID() const override { return comIIDOf<Interface>(); }                                          \
    const char *getComponentName() const override { return #Class; }

namespace hardware {

/** For init forms that have nothing of their own to fill in. */
inline constexpr auto noFill = [](auto &&...) { return S_OK; };

/** For setters without a change hook. */
inline constexpr auto noHook = [] {};

/** What a setter's check answers: a failure, the value unchanged, or a change to store. */
inline constexpr HRESULT S_UNCHANGED = S_FALSE;

/**
 * E_INVALIDARG "Argument %s is invalid (must be %s)" for text a settings file cannot hold
 * (invalid UTF-8, control characters): saved, the machine would not load again.
 */
HRESULT settingsTextCheck(QuillstoneBase *pObject, const com::Utf8Str &str, const char *pszName);

/** settingsTextCheck of a property's key ("aKey") and value ("aValue"). */
HRESULT propertyTextCheck(QuillstoneBase *pObject, const com::Utf8Str &strKey, const com::Utf8Str &strValue);

/** A property's value in a key/value map; empty when the key is absent. */
template <class Map>
com::Utf8Str propertyValue(const Map &map, const com::Utf8Str &strKey)
{
    auto const it = map.find(strKey);
    return it == map.end() ? com::Utf8Str() : it->second;
}

/** Stores a property: an empty value removes the key. False when it held that value already. */
template <class Map>
bool storeProperty(Map &map, const com::Utf8Str &strKey, const com::Utf8Str &strValue)
{
    if (propertyValue(map, strKey) == strValue)
        return false;
    if (strValue.isEmpty())
        map.erase(strKey);
    else
        map[strKey] = strValue;
    return true;
}

/**
 * The check of a setter that takes no state dependency: 0x80BB0002 "The machine is not mutable
 * (state is %s)" on a registered machine's own object while a session machine exists;
 * *pfInPlace says whether the value is written without backup (the same object while no
 * session machine exists: a backup there would never be committed, and a session's object
 * cannot share a backed-up record).
 */
HRESULT unguardedWriteCheck(QuillstoneBase *pObject, Machine *pMachine, bool *pfInPlace);

/**
 * Appends to rTo a new child object of pParent for each of rFrom's, sharing its record (fCopy
 * false: the session machine's objects) or with a private copy of it (a snapshot's, a copy).
 */
template <class T, class TParent>
void appendListFrom(TParent *pParent, const std::list<ComObjPtr<T>> &rFrom, bool fCopy, std::list<ComObjPtr<T>> &rTo)
{
    for (const ComObjPtr<T> &pFrom : rFrom)
    {
        ComObjPtr<T> pObject;
        pObject.createObject();
        if (fCopy)
            pObject->initCopy(pParent, pFrom);
        else
            pObject->init(pParent, pFrom, false);
        rTo.push_back(pObject);
    }
}

/**
 * Hands a session's committed list of child objects to its peer's list (the peer's lock held):
 * each object is committed; the peer keeps its own object for it, or gets a new one that takes
 * the object's record over (init with reshare) for an object added in the session; the peer's
 * objects left over were removed in the session and are ended.
 */
template <class T, class TPeerParent>
void commitListToPeer(const std::list<ComObjPtr<T>> &rList, TPeerParent *pPeerParent,
                      std::list<ComObjPtr<T>> &rPeerList)
{
    std::list<ComObjPtr<T>> llNew;
    for (const ComObjPtr<T> &pObject : rList)
    {
        pObject->commit();
        ComObjPtr<T> pPeerObject = pObject->getPeer();
        if (pPeerObject)
            rPeerList.remove(pPeerObject);
        else
        {
            pPeerObject.createObject();
            pPeerObject->init(pPeerParent, pObject, true);
        }
        llNew.push_back(pPeerObject);
    }
    for (const ComObjPtr<T> &pGone : rPeerList)
        pGone->uninit();
    rPeerList = std::move(llNew);
}

/**
 * The pattern over a record TData for the class TSelf. The init forms run fnFill inside the
 * init scope after the record is in place, for the class's own members.
 */
template <class TSelf, class TData, class TParent = Machine>
class HardwareObject : public QuillstoneBase
{
public:
    /** Rolls an outstanding change back; nothing on an object that is not usable. */
    void rollback()
    {
        AutoCaller autoCaller(this);
        if (!autoCaller.isOk())
            return;
        util::AutoWriteLock alock(this);
        mData.rollback();
    }

    /** Keeps an outstanding change; a session machine's object hands it to its peer. */
    void commit()
    {
        AutoCaller autoCaller(this);
        if (!autoCaller.isOk())
            return;
        AutoCaller peerCaller(mPeer);
        if (!peerCaller.isOk())
            return;
        util::AutoMultiWriteLock2 alock(mPeer, this);
        if (mData.isBackedUp())
        {
            mData.commit();
            if (mPeer)
                mPeer->mData.attach(mData);
        }
    }

    /** Takes aThat's current values as an uncommitted change (a snapshot being restored). */
    void copyFrom(TSelf *aThat)
    {
        if (!aThat)
            return;
        AutoCaller autoCaller(this);
        if (!autoCaller.isOk())
            return;
        AutoCaller thatCaller(aThat);
        if (!thatCaller.isOk())
            return;
        util::AutoReadLock rl(aThat);
        util::AutoWriteLock wl(this);
        mData.assignCopy(*aThat->mData.data());
    }

    TParent *getParent() const noexcept { return mParent; }
    /** The machine object's object this one shares its record with; null elsewhere. */
    TSelf *getPeer() const noexcept { return mPeer; }
    /** The current record, for the machine and the tests; the caller holds the lock it needs. */
    const TData &data() const noexcept { return *mData.data(); }
    /** Whether the current record is the peer's. */
    bool isDataShared() const noexcept { return mData.isShared(); }
    bool isBackedUp() const noexcept { return mData.isBackedUp(); }

protected:
    HardwareObject() = default;
    ~HardwareObject() override = default;

    /**
     * The getter protocol: the output pointer check naming pszName, a caller, the read lock,
     * then the value fnValue reads from the current record.
     */
    template <class T, class Fn>
    HRESULT getField(T *pOut, const char *pszName, Fn &&fnValue)
    {
        HRESULT const hrc = outPointerCheck(pOut, pszName);
        if (FAILED(hrc))
            return hrc;
        AutoCaller autoCaller(this);
        if (!autoCaller.isOk())
            return autoCaller.rc();
        util::AutoReadLock alock(this);
        if constexpr (std::is_same_v<T, BSTR>)
            com::Utf8Str(fnValue(*mData.data())).cloneTo(pOut);
        else
            *pOut = fnValue(*mData.data());
        return S_OK;
    }

    /**
     * The setter protocol: a caller, the state dependency of enmDep on aMachine, the write
     * lock; fnCheck(record) fails, answers S_UNCHANGED (nothing more happens) or S_OK; then a
     * backup and fnStore(record). The lock is released before the machine's flag fModified
     * (none when 0) is set, and fnHook runs with no lock held while the dependency is.
     */
    template <class FnCheck, class FnStore, class FnHook>
    HRESULT setField(Machine *aMachine, StateDependency enmDep, uint32_t fModified, FnCheck &&fnCheck,
                     FnStore &&fnStore, FnHook &&fnHook)
    {
        AutoCaller autoCaller(this);
        if (!autoCaller.isOk())
            return autoCaller.rc();
        AutoStateDependency dependency(aMachine, enmDep);
        if (FAILED(dependency.rc()))
            return dependency.rc();
        {
            util::AutoWriteLock alock(this);
            HRESULT const hrc = fnCheck(static_cast<const TData &>(*mData.data()));
            if (hrc != S_OK)
                return SUCCEEDED(hrc) ? S_OK : hrc;
            mData.backup();
            fnStore(*mData.data());
        }
        if (fModified)
            machineSetModified(aMachine, fModified);
        fnHook();
        return S_OK;
    }

    /** A record with the class's defaults: the machine object's object. */
    template <class Fn>
    HRESULT initNew(TParent *aParent, const char *pszFunction, Fn &&fnFill)
    {
        if (!aParent)
        {
            reportAssertion("aParent", __FILE__, __LINE__, pszFunction);
            return E_INVALIDARG;
        }
        AutoInitScope autoInitScope(this);
        if (!autoInitScope.isOk())
            return E_FAIL;
        mParent = aParent;
        mData.allocate();
        HRESULT const hrc = fnFill();
        if (SUCCEEDED(hrc))
            autoInitScope.markSucceeded();
        return hrc;
    }

    /**
     * The session machine's object: shares aThat's record (fCopy false) or holds a private copy
     * of its current values (fCopy true, a snapshot machine's object, no peer).
     */
    template <class Fn>
    HRESULT initFrom(TParent *aParent, TSelf *aThat, bool fCopy, const char *pszCondition, const char *pszFunction,
                     Fn &&fnFill)
    {
        if (!aParent || !aThat)
        {
            reportAssertion(pszCondition, __FILE__, __LINE__, pszFunction);
            return E_INVALIDARG;
        }
        AutoInitScope autoInitScope(this);
        if (!autoInitScope.isOk())
            return E_FAIL;
        mParent = aParent;
        AutoCaller thatCaller(aThat);
        if (!thatCaller.isOk())
            return thatCaller.rc();
        {
            util::AutoReadLock alock(aThat);
            if (fCopy)
                mData.attachCopy(*aThat->mData.data());
            else
            {
                mPeer = aThat;
                mData.share(aThat->mData);
            }
        }
        HRESULT const hrc = fnFill(aThat);
        if (SUCCEEDED(hrc))
            autoInitScope.markSucceeded();
        return hrc;
    }

    /**
     * The machine object's counterpart of an object added in a session (aThat): this object
     * takes over aThat's record and becomes aThat's peer; it has no peer of its own.
     */
    HRESULT initReshared(TParent *aParent, TSelf *aThat)
    {
        AutoInitScope autoInitScope(this);
        if (!autoInitScope.isOk())
            return E_FAIL;
        mParent = aParent;
        AutoCaller thatCaller(aThat);
        if (!thatCaller.isOk())
            return thatCaller.rc();
        {
            util::AutoWriteLock alock(aThat);
            aThat->mPeer = static_cast<TSelf *>(this);
            mData.attach(aThat->mData);
        }
        autoInitScope.markSucceeded();
        return S_OK;
    }

    /**
     * Makes the record private (a copy with the same values when it was shared) and drops the
     * peer, before the object leaves its list.
     */
    void unshareData()
    {
        AutoCaller autoCaller(this);
        if (!autoCaller.isOk())
            return;
        AutoCaller peerCaller(mPeer);
        if (!peerCaller.isOk())
            return;
        {
            util::AutoReadLock rl(mPeer);
            util::AutoWriteLock wl(this);
            if (mData.isShared() || mData.isBackupShared())
            {
                mData.backup();
                mData.commit();
            }
        }
        mPeer.setNull();
    }

    /** The frame of applyDefaults: nothing for a null OS type or an object that is not usable. */
    template <class TOsType, class Fn>
    void applyDefaultsWith(TOsType *aOsType, Fn &&fnApply)
    {
        if (!aOsType)
            return;
        AutoCaller autoCaller(this);
        if (!autoCaller.isOk())
            return;
        util::AutoWriteLock alock(this);
        fnApply(*mData.data());
    }

    /** Loading where the record is the settings file's own: no backup, no flag. */
    HRESULT loadRecord(const TData &rData)
    {
        AutoCaller autoCaller(this);
        if (!autoCaller.isOk())
            return autoCaller.rc();
        util::AutoWriteLock alock(this);
        *mData.data() = rData;
        return S_OK;
    }
    HRESULT saveRecord(TData &rData)
    {
        AutoCaller autoCaller(this);
        if (!autoCaller.isOk())
            return autoCaller.rc();
        util::AutoReadLock alock(this);
        rData = *mData.data();
        return S_OK;
    }

    /** The common tear-down; false when the object was uninitialised already. */
    bool uninitData()
    {
        AutoUninitScope autoUninitScope(this);
        if (autoUninitScope.isUninitDone())
            return false;
        mData.free();
        mPeer.setNull();
        mParent = nullptr;
        return true;
    }

    TParent *mParent = nullptr;
    ComObjPtr<TSelf> mPeer;
    Backupable<TData> mData;
};

} // namespace hardware
