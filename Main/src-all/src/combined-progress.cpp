// CombinedProgress.
//
// A combined object that finds itself completed leaves the root object's registry then: it
// completes without notifyComplete, and would otherwise stay listed among the running
// operations for as long as the server runs.
#include <main/combined-progress.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>

#include <rt/err.h>
#include <rt/time.h>

HRESULT CombinedProgress::init(ProgressRegistry *aRoot, IUnknown *aInitiator, CBSTR aDescription,
                               IProgress *aProgress1, IProgress *aProgress2, GUID *aId)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mProgresses = {aProgress1, aProgress2};
    HRESULT const hrc = initList(aRoot, aInitiator, aDescription, aId);
    if (SUCCEEDED(hrc))
        autoInitScope.markSucceeded();
    return hrc;
}

HRESULT CombinedProgress::init(IUnknown *aInitiator, CBSTR aDescription, std::span<IProgress *const> aProgresses,
                               GUID *aId)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mProgresses.assign(aProgresses.begin(), aProgresses.end());
    HRESULT const hrc = aProgresses.empty() ? E_INVALIDARG : initList(nullptr, aInitiator, aDescription, aId);
    if (SUCCEEDED(hrc))
        autoInitScope.markSucceeded();
    return hrc;
}

HRESULT CombinedProgress::initList(ProgressRegistry *aRoot, IUnknown *aInitiator, CBSTR aDescription, GUID *aId)
{
    HRESULT hrc = initBase(aRoot, aInitiator, aDescription, aId);
    if (FAILED(hrc))
        return hrc;
    m_iCurrentProgress = 0;
    m_cOperationsBefore = 0;
    mIsCompleted = FALSE;
    m_cOperations = 0;
    m_uOperation = 0;
    mIsCancelable = TRUE;
    mIsCanceled = FALSE;
    if (mProgresses[0].isNull())
        return E_INVALIDARG;
    hrc = mProgresses[0]->get_OperationDescription(m_strOperationText.asOutParam());
    if (FAILED(hrc))
        return hrc;
    for (auto const &pProgress : mProgresses)
    {
        if (pProgress.isNull())
            return E_INVALIDARG;
        if (mIsCancelable)
        {
            BOOL fCancelable = FALSE;
            hrc = pProgress->get_Cancelable(&fCancelable);
            if (FAILED(hrc))
                return hrc;
            if (!fCancelable)
                mIsCancelable = FALSE;
        }
        ULONG cOperations = 0;
        hrc = pProgress->get_OperationCount(&cOperations);
        if (FAILED(hrc))
            return hrc;
        m_cOperations += cOperations;
    }
    return checkProgress();
}

void CombinedProgress::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    m_iCurrentProgress = 0;
    mProgresses.clear();
    uninitBase(autoUninitScope.isInitFailed());
}

HRESULT CombinedProgress::checkProgress()
{
    if (mIsCompleted)
        return S_OK;
    if (m_iCurrentProgress >= mProgresses.size())
        return E_FAIL;
    ComPtr<IProgress> pProgress = mProgresses[m_iCurrentProgress];
    if (pProgress.isNull())
        return reportAssertion("!progress.isNull()", __FILE__, __LINE__, "CombinedProgress::checkProgress");

    HRESULT hrc = S_OK;
    ULONG cBefore = m_cOperationsBefore;
    for (;;)
    {
        BOOL fCompleted = FALSE;
        hrc = pProgress->get_Completed(&fCompleted);
        if (FAILED(hrc))
            return hrc;
        if (!fCompleted)
            break;
        LONG lResult = S_OK;
        hrc = pProgress->get_Canceled(&mIsCanceled);
        if (SUCCEEDED(hrc))
            hrc = pProgress->get_ResultCode(&lResult);
        if (FAILED(hrc))
            return hrc;
        mResult = lResult;
        if (FAILED(mResult))
        {
            hrc = pProgress->get_ErrorInfo(mErrorObject.asOutParam());
            if (FAILED(hrc))
                return hrc;
        }
        if (FAILED(mResult) || mIsCanceled)
        {
            mIsCompleted = TRUE;
            break;
        }
        ULONG cOperations = 0;
        hrc = pProgress->get_OperationCount(&cOperations);
        if (FAILED(hrc))
            return hrc;
        cBefore = m_cOperationsBefore;
        m_cOperationsBefore += cOperations;
        if (m_iCurrentProgress + 1 >= mProgresses.size())
        {
            mIsCompleted = TRUE;
            break;
        }
        m_iCurrentProgress++;
        cBefore = m_cOperationsBefore;
        pProgress = mProgresses[m_iCurrentProgress];
        if (pProgress.isNull())
            return reportAssertion("!progress.isNull()", __FILE__, __LINE__, "CombinedProgress::checkProgress");
    }
    if (mIsCompleted && mRootObject)
        mRootObject->removeProgress(mUuid);

    hrc = pProgress->get_OperationPercent(&m_uOperationPercent);
    if (SUCCEEDED(hrc))
    {
        ULONG uOperation = 0;
        hrc = pProgress->get_Operation(&uOperation);
        if (SUCCEEDED(hrc) && cBefore + uOperation > m_uOperation)
        {
            m_uOperation = cBefore + uOperation;
            hrc = pProgress->get_OperationDescription(m_strOperationText.asOutParam());
        }
    }
    return hrc;
}

template <class Fn>
HRESULT CombinedProgress::refreshThen(const void *pvOut, const char *pszName, Fn fnGet)
{
    HRESULT hrc = outPointerCheck(pvOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    hrc = checkProgress();
    if (FAILED(hrc))
        return hrc;
    return fnGet();
}

HRESULT CombinedProgress::get_Percent(ULONG *aPercent)
{
    HRESULT hrc = outPointerCheck(aPercent, "aPercent");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mIsCompleted && SUCCEEDED(mResult))
    {
        *aPercent = 100;
        return S_OK;
    }
    hrc = checkProgress();
    if (FAILED(hrc))
        return hrc;
    // A list whose objects report no operations has nothing done.
    *aPercent = m_cOperations ? (m_uOperation * 100 + m_uOperationPercent) / m_cOperations : 0;
    return S_OK;
}

HRESULT CombinedProgress::get_Completed(BOOL *aCompleted)
{
    return refreshThen(aCompleted, "aCompleted", [&] { return Progress::get_Completed(aCompleted); });
}

HRESULT CombinedProgress::get_Canceled(BOOL *aCanceled)
{
    return refreshThen(aCanceled, "aCanceled", [&] { return Progress::get_Canceled(aCanceled); });
}

HRESULT CombinedProgress::get_ResultCode(LONG *aResultCode)
{
    return refreshThen(aResultCode, "aResultCode", [&] { return Progress::get_ResultCode(aResultCode); });
}

HRESULT CombinedProgress::get_ErrorInfo(IQuillstoneErrorInfo **aErrorInfo)
{
    return refreshThen(aErrorInfo, "aErrorInfo", [&] { return Progress::get_ErrorInfo(aErrorInfo); });
}

HRESULT CombinedProgress::get_Operation(ULONG *aOperation)
{
    return refreshThen(aOperation, "aOperation", [&] { return Progress::get_Operation(aOperation); });
}

HRESULT CombinedProgress::get_OperationDescription(BSTR *aOperationDescription)
{
    return refreshThen(aOperationDescription, "aOperationDescription",
                       [&] { return Progress::get_OperationDescription(aOperationDescription); });
}

HRESULT CombinedProgress::get_OperationPercent(ULONG *aOperationPercent)
{
    return refreshThen(aOperationPercent, "aOperationPercent",
                       [&] { return Progress::get_OperationPercent(aOperationPercent); });
}

HRESULT CombinedProgress::get_Timeout(ULONG *aTimeout)
{
    HRESULT const hrc = outPointerCheck(aTimeout, "aTimeout");
    if (FAILED(hrc))
        return hrc;
    return E_NOTIMPL;
}

HRESULT CombinedProgress::put_Timeout(ULONG)
{
    return E_NOTIMPL;
}

HRESULT CombinedProgress::SetCurrentOperationProgress(ULONG)
{
    return E_NOTIMPL;
}

HRESULT CombinedProgress::SetNextOperation(BSTR, ULONG)
{
    return E_NOTIMPL;
}

HRESULT CombinedProgress::WaitForCompletion(LONG aTimeout)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mIsCompleted)
        return S_OK;
    int64_t msLeft = aTimeout;
    uint64_t msLast = RTTimeMilliTS();
    while (!mIsCompleted && (aTimeout < 0 || msLeft > 0))
    {
        ComPtr<IProgress> pLast = mProgresses.back();
        alock.leave();
        HRESULT hrc = pLast->WaitForCompletion(aTimeout < 0 ? -1 : static_cast<LONG>(msLeft));
        alock.enter();
        if (FAILED(hrc))
            return hrc;
        hrc = checkProgress();
        if (FAILED(hrc))
            return hrc;
        if (aTimeout >= 0)
        {
            uint64_t const msNow = RTTimeMilliTS();
            msLeft -= static_cast<int64_t>(msNow - msLast);
            msLast = msNow;
        }
    }
    return S_OK;
}

HRESULT CombinedProgress::WaitForOperationCompletion(ULONG aOperation, LONG aTimeout)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (aOperation >= m_cOperations)
        return setError(E_FAIL, "Operation number must be in range [0, %d]", static_cast<int>(m_cOperations) - 1);
    if (mIsCompleted || aOperation < m_uOperation)
        return S_OK;

    size_t i = m_iCurrentProgress;
    ULONG cBefore = m_cOperationsBefore;
    ULONG cOperations = 0;
    HRESULT hrc = mProgresses[i]->get_OperationCount(&cOperations);
    if (FAILED(hrc))
        return hrc;
    while (aOperation >= cBefore + cOperations)
    {
        cBefore += cOperations;
        if (++i >= mProgresses.size())
            return reportAssertion("progress < mProgresses.size()", __FILE__, __LINE__,
                                   "CombinedProgress::WaitForOperationCompletion");
        hrc = mProgresses[i]->get_OperationCount(&cOperations);
        if (FAILED(hrc))
            return hrc;
    }

    int64_t msLeft = aTimeout;
    uint64_t msLast = RTTimeMilliTS();
    while (!mIsCompleted && aOperation >= m_uOperation && (aTimeout < 0 || msLeft >= 1))
    {
        ComPtr<IProgress> pProgress = mProgresses[i];
        alock.leave();
        hrc = pProgress->WaitForOperationCompletion(aOperation - cBefore, aTimeout < 0 ? -1 : static_cast<LONG>(msLeft));
        alock.enter();
        if (FAILED(hrc))
            return hrc;
        hrc = checkProgress();
        if (FAILED(hrc))
            return hrc;
        if (aTimeout >= 0)
        {
            uint64_t const msNow = RTTimeMilliTS();
            msLeft -= static_cast<int64_t>(msNow - msLast);
            msLast = msNow;
        }
    }
    return S_OK;
}

HRESULT CombinedProgress::Cancel()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!mIsCancelable)
        return setError(E_FAIL, "Operation cannot be canceled");
    return Progress::Cancel();
}
