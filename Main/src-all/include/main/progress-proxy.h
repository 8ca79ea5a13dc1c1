// ProgressProxy: a progress object handed out before the real work has one of its own, that
// later mirrors that other progress object (attachOther): its operations become the proxy's
// remaining ones, cancelation is passed on, and its failure is taken over when it ends. The
// owner completes the proxy with notifyComplete.
#pragma once

#include <main/progress.h>

class ProgressProxy : public Progress
{
public:
    QUIL_API_OBJECT(ProgressProxy, IProgress)

    void FinalRelease() noexcept;

    /** One operation of its own (weight 1), the description also its operation's. */
    HRESULT init(ProgressRegistry *aRoot, IUnknown *aInitiator, CBSTR aDescription, BOOL aCancelable);
    /** The first operation of its own, then aOtherOperations expected from the other object. */
    HRESULT init(ProgressRegistry *aRoot, IUnknown *aInitiator, CBSTR aDescription, BOOL aCancelable,
                 ULONG aTotalWeight, CBSTR aFirstOperationDescription, ULONG aFirstOperationWeight,
                 ULONG aOtherOperations);
    void uninit() override;

    /** True when the proxy now mirrors aOther; false when either had completed or been canceled. */
    bool attachOther(IProgress *aOther);
    /** Takes over the other object's outcome first; S_OK when that completed the proxy. */
    HRESULT notifyComplete(HRESULT aResultCode);
    HRESULT notifyComplete(HRESULT aResultCode, const GUID &aIID, const char *pcszComponent, const char *aText, ...);

    // IProgress, where it differs from Progress
    HRESULT get_Cancelable(BOOL *aCancelable) override;
    HRESULT get_Percent(ULONG *aPercent) override;
    HRESULT get_TimeRemaining(LONG *aTimeRemaining) override;
    HRESULT get_Canceled(BOOL *aCanceled) override;
    HRESULT get_Operation(ULONG *aOperation) override;
    HRESULT get_OperationDescription(BSTR *aOperationDescription) override;
    HRESULT get_OperationPercent(ULONG *aOperationPercent) override;
    HRESULT get_Timeout(ULONG *aTimeout) override;
    HRESULT put_Timeout(ULONG aTimeout) override;
    HRESULT SetCurrentOperationProgress(ULONG aPercent) override;
    HRESULT SetNextOperation(BSTR aNextOperationDescription, ULONG aNextOperationsWeight) override;
    HRESULT WaitForOperationCompletion(ULONG aOperation, LONG aTimeout) override;
    HRESULT Cancel() override;

protected:
    ProgressProxy() = default;
    ~ProgressProxy() override = default;

private:
    /** Under the write lock: lets the other object go and takes over its outcome. */
    void detachOther(bool fEarly);
    void copyOtherOutcome(IProgress *aOther, bool fEarly);

    ComPtr<IProgress> mOtherProgress;
    bool mOtherIsMultiOp = false;
    ULONG m_uOtherStartWeight = 0;
    ULONG m_uOtherWeight = 0;
    ULONG m_uOtherStartOperation = 0;
};
