// Progress objects: a long operation's progress, handed to the caller at once while a worker
// advances it operation by operation and finally completes it with a result.
//
// A progress object of the server registers with the root object's registry while it runs
// (ProgressRegistry); the console library's objects pass no registry and must name an
// initiator instead.
#pragma once

#include <main/quillstone-base.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/guid.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>

#include <rt/semevent.h>

#include <cstdarg>
#include <cstdint>

/** What a progress object needs of the root object: its registry of running operations. */
class ProgressRegistry
{
public:
    virtual HRESULT addProgress(IProgress *aProgress) = 0;
    virtual HRESULT removeProgress(const com::Guid &aId) = 0;
    /** The root object itself; a progress started by it answers it as its Initiator. */
    virtual IUnknown *registryOwner() = 0;

protected:
    ~ProgressRegistry() = default;
};

/** The state every progress object keeps and the registration shared by every kind. */
class ProgressBase : public QuillstoneBase, public com::DispatchImpl<IProgress>
{
public:
    HRESULT FinalConstruct() noexcept;

protected:
    ProgressBase();
    ~ProgressBase() override;

    /**
     * Inside an init scope: keeps the registry and initiator, makes the id and registers.
     * E_INVALIDARG for a null description, and for a null registry unless aInitiator is set
     * (the console library's form, which always keeps the initiator).
     */
    HRESULT initBase(ProgressRegistry *aRegistry, IUnknown *aInitiator, CBSTR aDescription, GUID *aId);
    /** Drops the initiator; unregisters only after a failed init. */
    void uninitBase(bool fAfterFailedInit);
    /**
     * Stores the result; for a failure takes the thread's error information. S_OK, S_FALSE
     * when a failure came without error information, or the failure of reading it.
     */
    HRESULT setResult(HRESULT aResultCode);

    ProgressRegistry *mRootObject = nullptr;
    ComPtr<IUnknown> mInitiatorRef;
    com::Guid mUuid;
    com::Bstr mDescriptionText;
    uint64_t m_msCreated = 0;
    void (*m_pfnOnCancel)(void *) = nullptr;
    void *m_pvOnCancel = nullptr;
    BOOL mIsCompleted = FALSE;
    BOOL mIsCancelable = FALSE;
    BOOL mIsCanceled = FALSE;
    HRESULT mResult = S_OK;
    ComPtr<IQuillstoneErrorInfo> mErrorObject;
    ULONG m_cOperations = 0;
    ULONG m_uTotalWeight = 0;
    ULONG m_uWeightDone = 0;
    ULONG m_uOperation = 0;
    com::Bstr m_strOperationText;
    ULONG m_uOperationWeight = 0;
    ULONG m_uOperationPercent = 0;
    ULONG m_msAutoCancel = 0;
};

class Progress : public ProgressBase
{
public:
    QUIL_API_OBJECT(Progress, IProgress)

    HRESULT FinalConstruct() noexcept;

    /**
     * A registered progress of aOperationCount operations weighing aTotalWeight together,
     * the first described by aFirstOperationDescription with aFirstOperationWeight.
     * E_INVALIDARG for a null first description or a total weight of 0.
     */
    HRESULT init(ProgressRegistry *aRoot, IUnknown *aInitiator, CBSTR aDescription, BOOL aCancelable,
                 ULONG aOperationCount, ULONG aTotalWeight, CBSTR aFirstOperationDescription,
                 ULONG aFirstOperationWeight, GUID *aId = nullptr);
    /** Unregistered; every operation weighs 1. */
    HRESULT init(BOOL aCancelable, ULONG aOperationCount, CBSTR aOperationDescription);
    void uninit() override;

    /** Completes the object; a failure's error information comes from the calling thread. */
    HRESULT notifyComplete(HRESULT aResultCode);
    /** Completes the object with a failure and error information made from the message. */
    HRESULT notifyComplete(HRESULT aResultCode, const GUID &aIID, const char *pcszComponent, const char *aText, ...);
    HRESULT notifyCompleteV(HRESULT aResultCode, const GUID &aIID, const char *pcszComponent, const char *aText,
                            va_list va);
    /** Installs the handler that Cancel runs; false when canceled already or not usable. */
    bool setCancelHandler(void (*pfnCallback)(void *), void *pvUser);
    /** Past this point the operation can no longer be canceled; false when it was already. */
    bool markNoReturn();

    // IProgress
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT get_Initiator(IUnknown **aInitiator) override;
    HRESULT get_Cancelable(BOOL *aCancelable) override;
    HRESULT get_Percent(ULONG *aPercent) override;
    HRESULT get_TimeRemaining(LONG *aTimeRemaining) override;
    HRESULT get_Completed(BOOL *aCompleted) override;
    HRESULT get_Canceled(BOOL *aCanceled) override;
    HRESULT get_ResultCode(LONG *aResultCode) override;
    HRESULT get_ErrorInfo(IQuillstoneErrorInfo **aErrorInfo) override;
    HRESULT get_OperationCount(ULONG *aOperationCount) override;
    HRESULT get_Operation(ULONG *aOperation) override;
    HRESULT get_OperationDescription(BSTR *aOperationDescription) override;
    HRESULT get_OperationPercent(ULONG *aOperationPercent) override;
    HRESULT get_OperationWeight(ULONG *aOperationWeight) override;
    HRESULT get_Timeout(ULONG *aTimeout) override;
    HRESULT put_Timeout(ULONG aTimeout) override;
    HRESULT SetCurrentOperationProgress(ULONG aPercent) override;
    HRESULT SetNextOperation(BSTR aNextOperationDescription, ULONG aNextOperationsWeight) override;
    HRESULT WaitForCompletion(LONG aTimeout) override;
    HRESULT WaitForOperationCompletion(ULONG aOperation, LONG aTimeout) override;
    HRESULT WaitForAsyncProgressCompletion(IProgress *aPProgressAsync) override;
    HRESULT Cancel() override;

protected:
    Progress();
    ~Progress() override;

    /** The weighted share done, 0 to 100 for consistent weights. */
    double totalPercent() const;
    void cancelIfTimedOut();
    /** The step to the next operation, without the argument and caller checks. */
    HRESULT advanceOperation(CBSTR aDescription, ULONG aWeight);
    /** Waits on the done event for at most msLeft ms (negative: no limit), the lock given up. */
    int waitDone(util::AutoWriteLock &rLock, int64_t msLeft);
    HRESULT completeUnderLock(HRESULT aResultCode);

    RTSEMEVENTMULTI m_hDoneEvent = NIL_RTSEMEVENTMULTI;
    ULONG m_cWaiters = 0;
};

/**
 * For a task that follows another task it started, which works in what the following task
 * owns (its buffers, its I/O chain, the files it cleans up): asks the other task to cancel
 * (when it can be cancelled) and waits until its progress has completed, so that the following
 * task may give those up. Every way out of following that comes before the other's completion
 * ends here; the calling thread keeps its error information.
 */
void joinNestedProgress(IProgress *aNested) noexcept;

/**
 * The join of a nested task, made where the task starts: however the following task leaves
 * the scope (a step that throws or fails between the start and the follow included), the
 * nested task has been joined (joinNestedProgress) before what it works in is given up. A
 * nested task that completed is left at once.
 */
class NestedTaskJoin
{
public:
    explicit NestedTaskJoin(IProgress *aNested) noexcept : m_pNested(aNested) {}
    ~NestedTaskJoin() { joinNestedProgress(m_pNested); }
    NestedTaskJoin(const NestedTaskJoin &) = delete;
    NestedTaskJoin &operator=(const NestedTaskJoin &) = delete;

private:
    ComPtr<IProgress> m_pNested;
};
