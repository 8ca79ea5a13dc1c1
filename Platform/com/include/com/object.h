// Object templates: what makes a class of the system a COM object.
//
// A class derives from ComObjectRoot and from its interfaces, declares the IUnknown methods
// with QUIL_COM_UNKNOWN (they are implemented by the wrapper) and lists its interfaces in an
// interface map, in the order QueryInterface walks them:
//
//     static std::span<const com::InterfaceEntry> interfaceMap() noexcept
//     {
//         static constexpr com::InterfaceEntry s_aMap[] = {
//             com::interfaceEntry<Foo, ISupportErrorInfo>(),
//             com::interfaceEntry<Foo, IFoo>(),
//             com::interfaceEntry<Foo, IDispatch, IFoo>(),
//             com::aggregateEntry<Foo, IMarshal>([](Foo *p) { return p->m_pUnkMarshaler; }),
//         };
//         return s_aMap;
//     }
//
// The wrapped class must be the one whose map it is (the map's entries cast to that class).
// One of the wrappers below then makes it creatable: CComObject (each object locks the
// module), CComObjectNoLock (objects do not count) or CComObjectCached (a cached object:
// the module is locked while anyone beside its one owner holds it). A wrapper is the most
// derived class; Release deletes it as such, so neither the interfaces nor the class need a
// virtual destructor.
#pragma once

#include <com/module.h>
#include <com/supporterrorinfo.h>

#include <atomic>
#include <mutex>
#include <new>
#include <span>

namespace com {

/** One interface of a class's map: its id and how to reach it from the object. */
struct InterfaceEntry
{
    const IID *piid;
    /** The interface pointer (direct entry) or the inner object's unknown (aggregate). */
    void *(*pfnGet)(void *pvThis);
    /** Queries are handed to the inner object, which may lack the interface or be null. */
    bool fAggregate;
};

/** Entry for interface I of class T, reached through Via (I itself unless given). */
template <class T, class I, class Via = I>
constexpr InterfaceEntry interfaceEntry() noexcept
{
    return {&comIIDOf<I>(), [](void *pv) -> void * { return static_cast<I *>(static_cast<Via *>(static_cast<T *>(pv))); },
            false};
}

/** Entry for interface I answered by an aggregated inner object that fnInner returns. */
template <class T, class I, class Fn>
constexpr InterfaceEntry aggregateEntry(Fn) noexcept
{
    return {&comIIDOf<I>(), [](void *pv) -> void * { return static_cast<IUnknown *>(Fn{}(static_cast<T *>(pv))); },
            true};
}

/**
 * QueryInterface over a map: IUnknown is the first entry (the object's identity), the other
 * ids are looked up in map order, anything else is E_NOINTERFACE. The reference taken goes
 * through the interface handed out.
 */
HRESULT queryInterfaceMap(std::span<const InterfaceEntry> map, void *pvThis, REFIID riid, void **ppv) noexcept;

/** S_OK for an id listed after the ISupportErrorInfo entry, S_FALSE for any other. */
HRESULT interfaceSupportsErrorInfo(std::span<const InterfaceEntry> map, REFIID riid) noexcept;

/**
 * The state every object has: an interlocked reference count and a critical section, plus
 * the construction and destruction hooks the wrappers call.
 */
class ComObjectRoot
{
public:
    /** Called after construction with the count held up; a failure destroys the object. */
    HRESULT FinalConstruct() noexcept { return S_OK; }
    /** Called when the last reference went (also after a failed FinalConstruct). */
    void FinalRelease() noexcept {}

    void Lock() { m_critSect.lock(); }
    void Unlock() { m_critSect.unlock(); }

protected:
    ComObjectRoot() = default;
    ~ComObjectRoot() = default;
    ComObjectRoot(const ComObjectRoot &) = delete;
    ComObjectRoot &operator=(const ComObjectRoot &) = delete;

    ULONG internalAddRef() noexcept { return m_cRefs.fetch_add(1, std::memory_order_relaxed) + 1; }
    /**
     * Adds a reference; when it is the second, fnFirstShare runs before the count shows 2, so
     * that whatever it does is in place before any release can see the count fall back to 1.
     * Should another thread move the count meanwhile, fnUndo takes it back and the add is
     * tried again.
     */
    template <class FnShare, class FnUndo>
    ULONG internalAddRefSharing(FnShare &&fnFirstShare, FnUndo &&fnUndo) noexcept
    {
        ULONG cOld = m_cRefs.load(std::memory_order_relaxed);
        for (;;)
        {
            if (cOld != 1)
            {
                if (m_cRefs.compare_exchange_weak(cOld, cOld + 1, std::memory_order_acq_rel))
                    return cOld + 1;
                continue;
            }
            fnFirstShare();
            if (m_cRefs.compare_exchange_strong(cOld, 2, std::memory_order_acq_rel))
                return 2;
            fnUndo();
        }
    }
    ULONG internalRelease() noexcept { return m_cRefs.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    /**
     * Puts the count far from 0, 1 and 2 while the object is destroyed, so references taken
     * and given back by FinalRelease neither destroy it again nor change the module lock.
     */
    void markDestroying() noexcept { m_cRefs.store(0x40000000, std::memory_order_relaxed); }

private:
    std::atomic<ULONG> m_cRefs{0};
    std::recursive_mutex m_critSect;
};

/** Implements ISupportErrorInfo from the class's own interface map. */
template <class T>
class SupportErrorInfoImpl : public ISupportErrorInfo
{
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return interfaceSupportsErrorInfo(T::interfaceMap(), riid);
    }
};

/** Module counting of the wrappers: by object, not at all, or by outside references. */
struct LockPerObject
{
    static void constructed() noexcept
    {
        if (module().objectsLockModule())
            module().lock();
    }
    static void destroyed() noexcept
    {
        if (module().objectsLockModule())
            module().unlock();
    }
    static void countChanged(ULONG, ULONG) noexcept {}
};
struct NoLock
{
    static void constructed() noexcept {}
    static void destroyed() noexcept {}
    static void countChanged(ULONG, ULONG) noexcept {}
};
struct LockWhileShared
{
    /**
     * 1 to 2 locks, 2 to 1 unlocks: the owner's own reference does not keep the process. The
     * lock is taken before the second reference shows (see AddRef), so that a release racing
     * with it never unlocks first and the module's count never dips below its true value.
     */
    static constexpr bool kfLocksBeforeSharing = true;
    static void constructed() noexcept {}
    static void destroyed() noexcept {}
    static void countChanged(ULONG cOld, ULONG cNew) noexcept
    {
        if (cOld == 2 && cNew == 1)
            module().unlock();
    }
};

template <class Base, class Policy>
class ObjectWrapper final : public Base
{
public:
    /**
     * Creates an object with no reference yet (the caller takes the first): construction, then
     * FinalConstruct with the count held up so that references taken and given back inside it
     * do not destroy the object. E_OUTOFMEMORY, or FinalConstruct's failure (object deleted).
     */
    static HRESULT createInstance(ObjectWrapper **pp) noexcept
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        ObjectWrapper *p = new (std::nothrow) ObjectWrapper();
        if (!p)
            return E_OUTOFMEMORY;
        p->internalAddRef();
        HRESULT hrc = p->FinalConstruct();
        p->internalRelease();
        if (FAILED(hrc))
        {
            delete p;
            return hrc;
        }
        *pp = p;
        return hrc;
    }

    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        return queryInterfaceMap(Base::interfaceMap(), static_cast<Base *>(this), riid, ppv);
    }
    ULONG AddRef() override
    {
        if constexpr (requires { Policy::kfLocksBeforeSharing; })
            return this->internalAddRefSharing([] { module().lock(); }, [] { module().unlock(); });
        else
        {
            ULONG const cNew = this->internalAddRef();
            Policy::countChanged(cNew - 1, cNew);
            return cNew;
        }
    }
    ULONG Release() override
    {
        ULONG const cNew = this->internalRelease();
        Policy::countChanged(cNew + 1, cNew);
        if (cNew == 0)
            delete this;
        return cNew;
    }

private:
    ObjectWrapper() { Policy::constructed(); }
    ~ObjectWrapper()
    {
        this->markDestroying();
        this->FinalRelease();
        Policy::destroyed();
    }
};

} // namespace com

/** Declares the IUnknown methods that the wrapper implements (they are ambiguous otherwise). */
#define QUIL_COM_UNKNOWN                                                                                               \
    HRESULT QueryInterface(REFIID riid, void **ppv) override = 0;                                                      \
    ULONG AddRef() override = 0;                                                                                       \
    ULONG Release() override = 0

template <class Base>
using CComObject = com::ObjectWrapper<Base, com::LockPerObject>;
template <class Base>
using CComObjectNoLock = com::ObjectWrapper<Base, com::NoLock>;
template <class Base>
using CComObjectCached = com::ObjectWrapper<Base, com::LockWhileShared>;
