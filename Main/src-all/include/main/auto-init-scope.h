// The scopes that init, re-init and uninit functions open first: they move the object's
// readiness state and wake the threads waiting for it.
//
//     HRESULT Foo::init()
//     {
//         AutoInitScope autoInitScope(this);
//         if (!autoInitScope.isOk())
//             return E_FAIL;
//         ...
//         autoInitScope.markSucceeded();
//         return S_OK;
//     }
//
// A scope that closes without success leaves the object InitFailed and calls uninit, which
// may destroy the object: the init function must not touch the object after the scope closed.
#pragma once

#include <main/quillstone-base.h>

class AutoInitScope
{
public:
    enum Result
    {
        Failed = 0,
        Succeeded = 1,
        Limited = 2,
    };

    explicit AutoInitScope(QuillstoneBase *pObj, Result enmResult = Failed);
    ~AutoInitScope();
    AutoInitScope(const AutoInitScope &) = delete;
    AutoInitScope &operator=(const AutoInitScope &) = delete;

    /** False when the object was not NotReady: the scope does nothing then. */
    bool isOk() const noexcept { return m_fEffective; }
    void markSucceeded() noexcept { m_enmResult = Succeeded; }
    void markLimited() noexcept { m_enmResult = Limited; }
    void markFailed() noexcept { m_enmResult = Failed; }
    Result result() const noexcept { return m_enmResult; }

private:
    QuillstoneBase *m_pObj;
    Result m_enmResult;
    bool m_fEffective = false;
};

/** Takes a Limited object to Ready (markSucceeded) or back to Limited. */
class AutoReinitScope
{
public:
    explicit AutoReinitScope(QuillstoneBase *pObj);
    ~AutoReinitScope();
    AutoReinitScope(const AutoReinitScope &) = delete;
    AutoReinitScope &operator=(const AutoReinitScope &) = delete;

    bool isOk() const noexcept { return m_fEffective; }
    void markSucceeded() noexcept { m_fSucceeded = true; }

private:
    QuillstoneBase *m_pObj;
    bool m_fSucceeded = false;
    bool m_fEffective = false;
};

/**
 * Opened by every uninit: waits until the registered callers have left and makes the object
 * NotReady at its end. On an object that another thread is uninitialising it waits until
 * that has ended.
 */
class AutoUninitScope
{
public:
    explicit AutoUninitScope(QuillstoneBase *pObj);
    ~AutoUninitScope();
    AutoUninitScope(const AutoUninitScope &) = delete;
    AutoUninitScope &operator=(const AutoUninitScope &) = delete;

    /** Nothing to do: the uninit function returns at once. */
    bool isUninitDone() const noexcept { return m_fAlreadyUninitialised; }
    /** The uninit runs right after a failed init. */
    bool isInitFailed() const noexcept { return m_fAfterFailedInit; }

private:
    QuillstoneBase *m_pObj;
    bool m_fAfterFailedInit = false;
    bool m_fAlreadyUninitialised = false;
};
