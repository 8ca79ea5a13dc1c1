// CombinedProgress: several progress objects shown as one, their operations one after the
// other. It has no worker of its own: every read refreshes it from the listed objects.
#pragma once

#include <main/progress.h>

#include <span>
#include <vector>

class CombinedProgress : public Progress
{
public:
    QUIL_API_OBJECT(CombinedProgress, IProgress)

    /** Over exactly two objects, registered with the root object. */
    HRESULT init(ProgressRegistry *aRoot, IUnknown *aInitiator, CBSTR aDescription, IProgress *aProgress1,
                 IProgress *aProgress2, GUID *aId = nullptr);
    /** The console library's form: any number of objects (at least one), no registry. */
    HRESULT init(IUnknown *aInitiator, CBSTR aDescription, std::span<IProgress *const> aProgresses,
                 GUID *aId = nullptr);
    void uninit() override;

    /** Refreshes the state from the listed objects; the write lock is held. */
    HRESULT checkProgress();

    // IProgress, where it differs from Progress
    HRESULT get_Percent(ULONG *aPercent) override;
    HRESULT get_Completed(BOOL *aCompleted) override;
    HRESULT get_Canceled(BOOL *aCanceled) override;
    HRESULT get_ResultCode(LONG *aResultCode) override;
    HRESULT get_ErrorInfo(IQuillstoneErrorInfo **aErrorInfo) override;
    HRESULT get_Operation(ULONG *aOperation) override;
    HRESULT get_OperationDescription(BSTR *aOperationDescription) override;
    HRESULT get_OperationPercent(ULONG *aOperationPercent) override;
    HRESULT get_Timeout(ULONG *aTimeout) override;
    HRESULT put_Timeout(ULONG aTimeout) override;
    HRESULT SetCurrentOperationProgress(ULONG aPercent) override;
    HRESULT SetNextOperation(BSTR aNextOperationDescription, ULONG aNextOperationsWeight) override;
    HRESULT WaitForCompletion(LONG aTimeout) override;
    HRESULT WaitForOperationCompletion(ULONG aOperation, LONG aTimeout) override;
    HRESULT Cancel() override;

protected:
    CombinedProgress() = default;
    ~CombinedProgress() override = default;

private:
    HRESULT initList(ProgressRegistry *aRoot, IUnknown *aInitiator, CBSTR aDescription, GUID *aId);
    /** Refreshes under the write lock, then runs fnGet (a Progress getter). */
    template <class Fn>
    HRESULT refreshThen(const void *pvOut, const char *pszName, Fn fnGet);

    std::vector<ComPtr<IProgress>> mProgresses;
    size_t m_iCurrentProgress = 0;
    ULONG m_cOperationsBefore = 0;
};
