// QuillstoneBase: the base of every object that the server and the console library hand out
// through the API. It keeps the object's readiness state, counts the API methods running on
// it, creates the object lock on first use and reports extended error information.
//
// A class derives from QuillstoneBase and from the dispatch implementation of its interface,
// and names both in QUIL_API_OBJECT:
//
//     class SharedFolder : public QuillstoneBase, public com::DispatchImpl<ISharedFolder>
//     {
//     public:
//         QUIL_API_OBJECT(SharedFolder, ISharedFolder);
//         ...
//     };
//
// Its methods open an AutoCaller (main/auto-caller.h); its init and uninit open the scopes of
// main/auto-init-scope.h.
#pragma once

#include <glue/lock-handle.h>
#include <glue/utf8str.h>

#include <com/dispatch.h>
#include <com/marshal.h>
#include <com/object.h>
#include <com/supporterrorinfo.h>
#include <rt/semevent.h>
#include <rt/types.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <span>

namespace com {
class Guid;
}
namespace util {
class AutoWriteLock;
}

/** A marker base: every API object owns an object lock. */
class QuillstoneTranslatable : public util::Lockable
{
protected:
    ~QuillstoneTranslatable() = default;
};

class QuillstoneBase : public QuillstoneTranslatable, public com::ComObjectRoot, public ISupportErrorInfo
{
public:
    enum State : uint32_t
    {
        NotReady = 0,
        Ready = 1,
        InInit = 2,
        InUninit = 3,
        InitFailed = 4,
        Limited = 5,
    };

    /** The object lock, created with getLockingClass on the first call. */
    util::LockHandle *lockHandle() const override;
    /** Whether lockHandle has made the lock: an object never locked has never been changed. */
    bool hasObjectLock() const noexcept { return m_pObjectLock.load(std::memory_order_acquire) != nullptr; }
    virtual ~QuillstoneBase();
    /** The class's own tear-down; it opens an AutoUninitScope. */
    virtual void uninit() {}
    /**
     * Registers an API method running on the object. E_ACCESSDENIED with error information
     * when the object is not usable; waits while another thread initialises it.
     */
    virtual HRESULT addCaller(State *aState = nullptr, bool aLimitedAllowed = false);
    /** Drops a caller that addCaller registered successfully. */
    virtual void releaseCaller();
    virtual const IID &getClassIID() const = 0;
    virtual const char *getComponentName() const = 0;
    virtual LockingClass getLockingClass() const { return LockingClass::OtherObject; }

    /** Aggregates the free-threaded marshaler; called by the object wrapper after construction. */
    HRESULT finalConstruct();
    /** Runs uninit and gives the marshaler back; called when the last reference goes. */
    void finalRelease();
    HRESULT FinalConstruct() noexcept { return finalConstruct(); }
    void FinalRelease() noexcept { finalRelease(); }
    IUnknown *marshaler() const noexcept { return m_pUnkMarshaler; }

    // Error reporting: each sets the calling thread's error information (chained to the one
    // already there inside an ErrorPreserveScope) and returns the result code it was given.

    HRESULT setError(HRESULT aResultCode, const char *pcszFormat, ...);
    HRESULT setErrorV(HRESULT aResultCode, const char *pcszFormat, va_list va);
    /** Any non-zero code; stores and returns it with the top bit cleared and logs "WARNING". */
    HRESULT setWarning(HRESULT aResultCode, const char *pcszFormat, ...);
    HRESULT setErrorNoLog(HRESULT aResultCode, const char *pcszFormat, ...);
    /** The shared worker, also for reporting without an object. */
    static HRESULT setErrorInternal(HRESULT aResultCode, const com::Guid &aIID, const char *aComponent,
                                    const com::Utf8Str &aText, bool aWarning, bool aLogIt);
    static void clearError();
    /**
     * An internal consistency failure: E_FAIL with an "Assertion failed" text naming the
     * condition (may be null), the source place and an optional detail. Returns E_FAIL.
     */
    HRESULT reportAssertion(const char *pszCondition, const char *pszFile, int iLine, const char *pszFunction,
                            const char *pszDetail = nullptr);

    // The argument checks that open API methods; S_OK or the failure with error information.

    /** E_INVALIDARG "Argument %s is NULL". */
    HRESULT argumentNotNullCheck(const void *pvArg, const char *pszName);
    /** E_INVALIDARG "Argument %s is empty or NULL". */
    HRESULT argumentNotEmptyCheck(CBSTR bstrArg, const char *pszName);
    /** E_INVALIDARG "Argument %s is empty" for a string given but empty (null passes). */
    HRESULT argumentNotBlankCheck(CBSTR bstrArg, const char *pszName);
    /** E_INVALIDARG "Argument %s is an invalid pointer" for an optional pointer. */
    HRESULT argumentPointerCheck(const void *pvArg, const char *pszName);
    /** E_INVALIDARG "Argument %s is invalid (must be %s)" unless fValid. */
    HRESULT argumentConditionCheck(bool fValid, const char *pszName, const char *pszCondition);
    /** E_INVALIDARG "GUID argument %s is not valid ("%ls")" for a string that is no UUID. */
    HRESULT argumentGuidCheck(CBSTR bstrArg, const char *pszName);
    /**
     * E_INVALIDARG "Argument %s is invalid (must be well-formed UTF-16 text)" for text with a
     * lone surrogate, which converts to no UTF-8 (null passes). Every method checks the texts
     * it converts with this first: a caller's bad text is a bad argument, not a lack of memory.
     */
    HRESULT argumentTextCheck(CBSTR bstrArg, const char *pszName);
    /** E_POINTER "Output argument %s points to invalid memory location (%p)". */
    HRESULT outPointerCheck(const void *pvOut, const char *pszName);
    /** E_NOTIMPL "Method %s is not implemented". */
    HRESULT notImplemented(const char *pszMethod);

    /**
     * A pointer no caller can own: its value plus 4096 is below 8192 (null and the first and
     * last pages of the address space) or it lies above the user half of the address space.
     */
    static bool isInvalidPointer(const void *pv) noexcept;

    // What the state lock guards, read under it; for diagnostics and tests.
    State getObjectState() const;
    uint32_t getCallerCount() const;
    /** Threads waiting for an init or uninit of another thread to end. */
    uint32_t getInitWaiterCount() const;

protected:
    QuillstoneBase();

private:
    friend class AutoInitScope;
    friend class AutoReinitScope;
    friend class AutoUninitScope;

    /** Wakes the threads that wait for the state to leave InInit or InUninit (state lock held). */
    void signalInitDone();
    /** Waits for signalInitDone with the state lock given up around the wait. */
    void waitInitDone(util::AutoWriteLock &rStateLock);

    IUnknown *m_pUnkMarshaler = nullptr;
    State m_enmState = NotReady;
    RTNATIVETHREAD m_hStateChangeThread;
    uint32_t m_cCallers = 0;
    RTSEMEVENT m_hZeroCallersEvent = NIL_RTSEMEVENT;
    RTSEMEVENTMULTI m_hInitDoneEvent = NIL_RTSEMEVENTMULTI;
    uint32_t m_cInitWaiters = 0;
    mutable util::WriteLockHandle m_stateLock;
    mutable std::atomic<util::RWLockHandle *> m_pObjectLock{nullptr};
};

/**
 * The interface map of an API class T with interface I: ISupportErrorInfo, I, IDispatch and
 * last IMarshal, answered by the aggregated marshaler.
 */
template <class T, class I>
std::span<const com::InterfaceEntry> quillstoneInterfaceMap() noexcept
{
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<T, ISupportErrorInfo>(),
        com::interfaceEntry<T, I>(),
        com::interfaceEntry<T, IDispatch, I>(),
        com::aggregateEntry<T, IMarshal>([](T *p) { return p->marshaler(); }),
    };
    return s_aMap;
}

/** The COM plumbing of an API class: IUnknown, its map, ISupportErrorInfo, id and component. */
#define QUIL_API_OBJECT(Class, Interface)                                                                              \
    QUIL_COM_UNKNOWN;                                                                                                  \
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept                                                \
    {                                                                                                                  \
        return quillstoneInterfaceMap<Class, Interface>();                                                             \
    }                                                                                                                  \
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override                                                           \
    {                                                                                                                  \
        return com::interfaceSupportsErrorInfo(interfaceMap(), riid);                                                  \
    }                                                                                                                  \
    const IID &getClassIID() const override { return comIIDOf<Interface>(); }                                          \
    const char *getComponentName() const override { return #Class; }
