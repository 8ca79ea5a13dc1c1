// Snapshots of extended error information, for clients and for the server's own code:
// com::ErrorInfo reads the calling thread's error object (or one a progress object holds),
// and com::ErrorInfoKeeper holds the thread's error across calls that would overwrite it.
#pragma once

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/guid.h>

#include <QuilAPI.h>

#include <memory>

namespace com {

/** The name registered for an interface id under "Interface\{id}"; null when there is none. */
Bstr interfaceNameFromRegistry(const Guid &aIID);

class ErrorInfo
{
public:
    ErrorInfo() = default;
    /** From an error object directly. */
    explicit ErrorInfo(IQuillstoneErrorInfo *aInfo) { init(aInfo); }
    /** From an object whose call through aIID just failed (see initFromCallee). */
    ErrorInfo(IUnknown *aCallee, const GUID &aIID, bool aKeepObj = false) { initFromCallee(aCallee, aIID, aKeepObj); }
    ErrorInfo(const ErrorInfo &rThat);
    ErrorInfo &operator=(const ErrorInfo &rThat);
    virtual ~ErrorInfo() = default;

    /**
     * Takes the calling thread's error object (clearing it there) and reads it; aKeepObj holds
     * the object itself too. Nothing is available when the thread has none.
     */
    void initFromCurrentThread(bool aKeepObj = false);
    /** Reads the thread's error when the callee says calls through aIID set one (S_FALSE counts). */
    void initFromCallee(IUnknown *aCallee, const GUID &aIID, bool aKeepObj = false);
    /** Fills the snapshot from an error object and, recursively, its Next chain. */
    void init(IQuillstoneErrorInfo *aInfo);
    /** Empties every field and deletes the chain. */
    void cleanup();

    bool isBasicAvailable() const noexcept { return m_fBasicAvailable; }
    bool isFullAvailable() const noexcept { return m_fFullAvailable; }
    HRESULT getResultCode() const noexcept { return m_resultCode; }
    const Guid &getInterfaceID() const noexcept { return m_IID; }
    const Bstr &getInterfaceName() const noexcept { return m_bstrInterfaceName; }
    const Bstr &getComponent() const noexcept { return m_bstrComponent; }
    const Bstr &getText() const noexcept { return m_bstrText; }
    const ErrorInfo *getNext() const noexcept { return m_pNext.get(); }
    const Guid &getCalleeIID() const noexcept { return m_calleeIID; }
    const Bstr &getCalleeName() const noexcept { return m_bstrCalleeName; }

protected:
    bool m_fBasicAvailable = false;
    bool m_fFullAvailable = false;
    HRESULT m_resultCode = S_OK;
    Guid m_IID;
    Bstr m_bstrComponent;
    Bstr m_bstrText;
    std::unique_ptr<ErrorInfo> m_pNext;
    Bstr m_bstrInterfaceName;
    Guid m_calleeIID;
    Bstr m_bstrCalleeName;
    ComPtr<IUnknown> m_pErrorInfo; ///< the raw object, when kept
};

/** The error information a completed progress object holds. */
class ProgressErrorInfo : public ErrorInfo
{
public:
    explicit ProgressErrorInfo(IProgress *aProgress);
};

/**
 * Takes the thread's error information away when built and puts it back when it goes (or on
 * restore), so that calls in between may set and clear their own.
 */
class ErrorInfoKeeper : public ErrorInfo
{
public:
    /** aIsNull: keep nothing and restore nothing. */
    explicit ErrorInfoKeeper(bool aIsNull = false);
    ~ErrorInfoKeeper() override;
    ErrorInfoKeeper(const ErrorInfoKeeper &) = delete;
    ErrorInfoKeeper &operator=(const ErrorInfoKeeper &) = delete;

    /** Puts the kept error back as the thread's error information (none when there was none). */
    HRESULT restore();
    /** Restores nothing from now on. */
    void forget() noexcept { m_fForgotten = true; }

private:
    bool m_fForgotten;
};

} // namespace com
