// ProgressBase and Progress.
#include <main/progress.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/quillstone-error-info.h>

#include <glue/auto-lock.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/utf8str.h>

#include <com/errorinfo.h>

#include <rt/err.h>
#include <rt/time.h>
#include <rt/uuid.h>

// ProgressBase

ProgressBase::ProgressBase() = default;
ProgressBase::~ProgressBase() = default;

HRESULT ProgressBase::FinalConstruct() noexcept
{
    mIsCompleted = mIsCancelable = mIsCanceled = FALSE;
    mResult = S_OK;
    m_cOperations = m_uTotalWeight = m_uWeightDone = m_uOperation = 0;
    m_uOperationWeight = m_uOperationPercent = m_msAutoCancel = 0;
    m_pfnOnCancel = nullptr;
    m_pvOnCancel = nullptr;
    m_msCreated = RTTimeMilliTS();
    return QuillstoneBase::finalConstruct();
}

HRESULT ProgressBase::initBase(ProgressRegistry *aRegistry, IUnknown *aInitiator, CBSTR aDescription, GUID *aId)
{
    AutoCaller autoCaller(this);
    if (autoCaller.state() != InInit)
        return E_FAIL;
    if (!aDescription || (!aRegistry && !aInitiator))
        return E_INVALIDARG;

    mRootObject = aRegistry;
    if (aInitiator)
    {
        // The root object as initiator is not held: Initiator answers it through the registry.
        ComPtr<IUnknown> pInitiator(aInitiator), pOwner(aRegistry ? aRegistry->registryOwner() : nullptr);
        ComPtr<IUnknown> pInitiatorId, pOwnerId;
        aInitiator->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(pInitiatorId.asOutParam()));
        if (pOwner.isNotNull())
            pOwner->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(pOwnerId.asOutParam()));
        if (!aRegistry || static_cast<IUnknown *>(pInitiatorId) != static_cast<IUnknown *>(pOwnerId))
            mInitiatorRef = aInitiator;
    }

    RTUUIDVALUE Uuid;
    RTUuidCreate(&Uuid);
    mUuid = com::Guid(Uuid);
    if (aId)
        mUuid.cloneTo(aId);

    if (aRegistry)
    {
        HRESULT const hrc = aRegistry->addProgress(static_cast<IProgress *>(this));
        if (FAILED(hrc))
            return hrc;
    }
    mDescriptionText = aDescription;
    return S_OK;
}

void ProgressBase::uninitBase(bool fAfterFailedInit)
{
    mInitiatorRef.setNull();
    if (mRootObject)
    {
        // A registered object that initialised leaves the registry when it completes.
        if (fAfterFailedInit && mUuid.isNotEmpty())
            mRootObject->removeProgress(mUuid);
        mRootObject = nullptr;
    }
}

HRESULT ProgressBase::setResult(HRESULT aResultCode)
{
    mResult = aResultCode;
    if (SUCCEEDED(aResultCode))
        return S_OK;
    ComPtr<IErrorInfo> pInfo;
    GetErrorInfo(0, pInfo.asOutParam());
    if (pInfo.isNull())
        return S_FALSE;
    ComPtr<IQuillstoneErrorInfo> pQuilInfo;
    HRESULT hrc = pInfo->QueryInterface(IID_IQuillstoneErrorInfo, reinterpret_cast<void **>(pQuilInfo.asOutParam()));
    if (hrc == E_NOINTERFACE)
    {
        // A foreign error object (the transport's for a called object whose process was lost,
        // or one that came without the API's codec): its text is kept, with this result.
        ComObjPtr<QuillstoneErrorInfo> pWrapper;
        hrc = pWrapper.createObject();
        if (SUCCEEDED(hrc))
            hrc = pWrapper->initFromErrorInfo(pInfo, aResultCode);
        if (SUCCEEDED(hrc))
            pQuilInfo = static_cast<IQuillstoneErrorInfo *>(pWrapper);
    }
    else if (SUCCEEDED(hrc) && pQuilInfo.isNull())
        hrc = E_FAIL;
    if (SUCCEEDED(hrc))
        mErrorObject = pQuilInfo;
    return hrc;
}

// Progress

Progress::Progress() = default;

Progress::~Progress() = default;

HRESULT Progress::FinalConstruct() noexcept
{
    HRESULT const hrc = ProgressBase::FinalConstruct();
    m_hDoneEvent = NIL_RTSEMEVENTMULTI;
    m_cWaiters = 0;
    return hrc;
}

HRESULT Progress::init(ProgressRegistry *aRoot, IUnknown *aInitiator, CBSTR aDescription, BOOL aCancelable,
                       ULONG aOperationCount, ULONG aTotalWeight, CBSTR aFirstOperationDescription,
                       ULONG aFirstOperationWeight, GUID *aId)
{
    if (!aFirstOperationDescription || aTotalWeight == 0)
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    HRESULT const hrc = initBase(aRoot, aInitiator, aDescription, aId);
    if (FAILED(hrc))
        return hrc;

    mIsCancelable = aCancelable;
    m_cOperations = aOperationCount;
    m_uTotalWeight = aTotalWeight;
    m_uWeightDone = 0;
    m_uOperation = 0;
    m_strOperationText = aFirstOperationDescription;
    m_uOperationWeight = aFirstOperationWeight;
    m_uOperationPercent = 0;

    int const vrc = RTSemEventMultiCreate(&m_hDoneEvent);
    if (RT_FAILURE(vrc))
    {
        m_hDoneEvent = NIL_RTSEMEVENTMULTI;
        return reportAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "Progress::init",
                               com::Utf8StrFmt("%Rra", vrc).c_str());
    }
    RTSemEventMultiReset(m_hDoneEvent);
    autoInitScope.markSucceeded();
    return S_OK;
}

HRESULT Progress::init(BOOL aCancelable, ULONG aOperationCount, CBSTR aOperationDescription)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mIsCancelable = aCancelable;
    m_cOperations = aOperationCount;
    m_uTotalWeight = aOperationCount;
    m_uWeightDone = 0;
    m_uOperation = 0;
    m_strOperationText = aOperationDescription;
    m_uOperationWeight = 1;
    m_uOperationPercent = 0;
    int const vrc = RTSemEventMultiCreate(&m_hDoneEvent);
    if (RT_FAILURE(vrc))
    {
        m_hDoneEvent = NIL_RTSEMEVENTMULTI;
        return reportAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "Progress::init",
                               com::Utf8StrFmt("%Rra", vrc).c_str());
    }
    RTSemEventMultiReset(m_hDoneEvent);
    autoInitScope.markSucceeded();
    return S_OK;
}

void Progress::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    if (m_hDoneEvent != NIL_RTSEMEVENTMULTI)
    {
        if (m_cWaiters)
            RTSemEventMultiSignal(m_hDoneEvent);
        RTSemEventMultiDestroy(m_hDoneEvent);
        m_hDoneEvent = NIL_RTSEMEVENTMULTI;
    }
    uninitBase(autoUninitScope.isInitFailed());
}

double Progress::totalPercent() const
{
    if (m_uTotalWeight == 0)
        return 0;
    return ((double)m_uOperationPercent * (double)m_uOperationWeight / 100.0 + (double)m_uWeightDone) * 100.0
         / (double)m_uTotalWeight;
}

void Progress::cancelIfTimedOut()
{
    if (m_msAutoCancel && mIsCancelable && !mIsCanceled && RTTimeMilliTS() - m_msCreated > m_msAutoCancel)
        static_cast<IProgress *>(this)->Cancel();
}

int Progress::waitDone(util::AutoWriteLock &rLock, int64_t msLeft)
{
    m_cWaiters++;
    RTSEMEVENTMULTI const hEvent = m_hDoneEvent;
    rLock.leave();
    int const vrc = RTSemEventMultiWait(hEvent, msLeft < 0 ? RT_INDEFINITE_WAIT : static_cast<uint32_t>(msLeft));
    rLock.enter();
    if (--m_cWaiters == 0)
        RTSemEventMultiReset(m_hDoneEvent);
    return vrc;
}

HRESULT Progress::completeUnderLock(HRESULT aResultCode)
{
    if (mIsCompleted)
        return E_FAIL;
    if (mIsCanceled && SUCCEEDED(aResultCode))
        aResultCode = E_FAIL;
    HRESULT const hrc = setResult(aResultCode);
    mIsCompleted = TRUE;
    if (SUCCEEDED(aResultCode))
    {
        m_uOperation = m_cOperations - 1;
        m_uOperationPercent = 100;
    }
    if (mRootObject)
        mRootObject->removeProgress(mUuid);
    if (m_cWaiters)
        RTSemEventMultiSignal(m_hDoneEvent);
    return hrc;
}

HRESULT Progress::notifyComplete(HRESULT aResultCode)
{
    util::AutoWriteLock alock(this);
    return completeUnderLock(aResultCode);
}

HRESULT Progress::notifyComplete(HRESULT aResultCode, const GUID &aIID, const char *pcszComponent, const char *aText,
                                 ...)
{
    va_list va;
    va_start(va, aText);
    HRESULT const hrc = notifyCompleteV(aResultCode, aIID, pcszComponent, aText, va);
    va_end(va);
    return hrc;
}

HRESULT Progress::notifyCompleteV(HRESULT aResultCode, const GUID &aIID, const char *pcszComponent,
                                  const char *aText, va_list va)
{
    com::Utf8Str strText;
    strText.printfV(aText, va);

    util::AutoWriteLock alock(this);
    if (mIsCompleted)
        return E_FAIL;
    if (mIsCanceled && SUCCEEDED(aResultCode))
        aResultCode = E_FAIL;
    mIsCompleted = TRUE;
    mResult = aResultCode;

    ComObjPtr<QuillstoneErrorInfo> pInfo;
    HRESULT hrc = pInfo.createObject();
    if (SUCCEEDED(hrc))
    {
        pInfo->init(aResultCode, com::Guid(aIID), pcszComponent, strText);
        mErrorObject = static_cast<IQuillstoneErrorInfo *>(pInfo);
    }
    // A success code is no failure to describe: the object completes all the same, and the
    // caller learns of the misuse.
    if (SUCCEEDED(hrc) && SUCCEEDED(aResultCode))
        hrc = E_FAIL;
    if (mRootObject)
        mRootObject->removeProgress(mUuid);
    if (m_cWaiters)
        RTSemEventMultiSignal(m_hDoneEvent);
    return hrc;
}

bool Progress::setCancelHandler(void (*pfnCallback)(void *), void *pvUser)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    util::AutoWriteLock alock(this);
    cancelIfTimedOut();
    if (mIsCanceled)
        return false;
    m_pfnOnCancel = pfnCallback;
    m_pvOnCancel = pvUser;
    return true;
}

bool Progress::markNoReturn()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    util::AutoWriteLock alock(this);
    if (mIsCanceled)
        return false;
    mIsCancelable = FALSE;
    return true;
}

HRESULT Progress::get_Id(BSTR *aId)
{
    HRESULT const hrc = outPointerCheck(aId, "aId");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    mUuid.toUtf16().detachTo(aId);
    return S_OK;
}

HRESULT Progress::get_Description(BSTR *aDescription)
{
    HRESULT const hrc = outPointerCheck(aDescription, "aDescription");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    mDescriptionText.cloneTo(aDescription);
    return S_OK;
}

HRESULT Progress::get_Initiator(IUnknown **aInitiator)
{
    HRESULT const hrc = outPointerCheck(aInitiator, "aInitiator");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (mInitiatorRef.isNotNull())
        return mInitiatorRef.queryInterfaceTo(aInitiator);
    return ComPtr<IUnknown>(mRootObject ? mRootObject->registryOwner() : nullptr).queryInterfaceTo(aInitiator);
}

namespace {

/** A plain getter: pointer check, caller, read lock, one value. */
template <class T, class Fn>
HRESULT readLocked(QuillstoneBase *pObj, T *pOut, const char *pszName, Fn fnValue)
{
    HRESULT const hrc = pObj->outPointerCheck(pOut, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(pObj);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(pObj);
    *pOut = fnValue();
    return S_OK;
}

} // namespace

HRESULT Progress::get_Cancelable(BOOL *aCancelable)
{
    return readLocked(this, aCancelable, "aCancelable", [this] { return mIsCancelable; });
}

HRESULT Progress::get_Completed(BOOL *aCompleted)
{
    return readLocked(this, aCompleted, "aCompleted", [this] { return mIsCompleted; });
}

HRESULT Progress::get_Canceled(BOOL *aCanceled)
{
    return readLocked(this, aCanceled, "aCanceled", [this] { return mIsCanceled; });
}

HRESULT Progress::get_OperationCount(ULONG *aOperationCount)
{
    return readLocked(this, aOperationCount, "aOperationCount", [this] { return m_cOperations; });
}

HRESULT Progress::get_Operation(ULONG *aOperation)
{
    return readLocked(this, aOperation, "aOperation", [this] { return m_uOperation; });
}

HRESULT Progress::get_OperationPercent(ULONG *aOperationPercent)
{
    return readLocked(this, aOperationPercent, "aOperationPercent",
                      [this] { return mIsCompleted && SUCCEEDED(mResult) ? 100 : m_uOperationPercent; });
}

HRESULT Progress::get_OperationWeight(ULONG *aOperationWeight)
{
    return readLocked(this, aOperationWeight, "aOperationWeight", [this] { return m_uOperationWeight; });
}

HRESULT Progress::get_Timeout(ULONG *aTimeout)
{
    return readLocked(this, aTimeout, "aTimeout", [this] { return m_msAutoCancel; });
}

HRESULT Progress::get_OperationDescription(BSTR *aOperationDescription)
{
    HRESULT const hrc = outPointerCheck(aOperationDescription, "aOperationDescription");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    m_strOperationText.cloneTo(aOperationDescription);
    return S_OK;
}

HRESULT Progress::get_Percent(ULONG *aPercent)
{
    HRESULT const hrc = outPointerCheck(aPercent, "aPercent");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    cancelIfTimedOut();
    util::AutoWriteLock alock(this);
    if (mIsCompleted && SUCCEEDED(mResult))
        *aPercent = 100;
    else
    {
        ULONG uPercent = static_cast<ULONG>(totalPercent());
        // 100 only once the last operation has reached it.
        if (uPercent == 100 && (m_uOperationPercent < 100 || m_uOperation < m_cOperations - 1))
            uPercent = 99;
        *aPercent = uPercent;
    }
    cancelIfTimedOut();
    return S_OK;
}

HRESULT Progress::get_TimeRemaining(LONG *aTimeRemaining)
{
    HRESULT const hrc = outPointerCheck(aTimeRemaining, "aTimeRemaining");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    if (mIsCompleted)
    {
        *aTimeRemaining = 0;
        return S_OK;
    }
    double const dPercent = totalPercent();
    if (dPercent < 1.0)
    {
        *aTimeRemaining = -1;
        return S_OK;
    }
    uint64_t const msElapsed = RTTimeMilliTS() - m_msCreated;
    uint64_t const msTotal = static_cast<uint64_t>(static_cast<double>(msElapsed * 100) / dPercent);
    *aTimeRemaining = static_cast<LONG>((msTotal - msElapsed) / 1000);
    return S_OK;
}

HRESULT Progress::get_ResultCode(LONG *aResultCode)
{
    HRESULT const hrc = outPointerCheck(aResultCode, "aResultCode");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    if (!mIsCompleted)
        return setError(E_FAIL, "Result code is not available, operation is still in progress");
    *aResultCode = mResult;
    return S_OK;
}

HRESULT Progress::get_ErrorInfo(IQuillstoneErrorInfo **aErrorInfo)
{
    HRESULT const hrc = outPointerCheck(aErrorInfo, "aErrorInfo");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    if (!mIsCompleted)
        return setError(E_FAIL, "Error info is not available, operation is still in progress");
    return mErrorObject.queryInterfaceTo(aErrorInfo);
}

HRESULT Progress::put_Timeout(ULONG aTimeout)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!mIsCancelable)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "Operation cannot be canceled");
    m_msAutoCancel = aTimeout;
    return S_OK;
}

HRESULT Progress::SetCurrentOperationProgress(ULONG aPercent)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (aPercent > 100)
        return E_INVALIDARG;
    cancelIfTimedOut();
    if (mIsCanceled || mIsCompleted)
        return E_FAIL;
    m_uOperationPercent = aPercent;
    return S_OK;
}

HRESULT Progress::advanceOperation(CBSTR aDescription, ULONG aWeight)
{
    if (mIsCanceled || mIsCompleted || m_uOperation + 1 >= m_cOperations)
        return E_FAIL;
    m_uOperation++;
    m_uWeightDone += m_uOperationWeight;
    m_strOperationText = aDescription;
    m_uOperationWeight = aWeight;
    m_uOperationPercent = 0;
    if (m_cWaiters)
        RTSemEventMultiSignal(m_hDoneEvent);
    return S_OK;
}

HRESULT Progress::SetNextOperation(BSTR aNextOperationDescription, ULONG aNextOperationsWeight)
{
    if (!aNextOperationDescription)
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    return advanceOperation(aNextOperationDescription, aNextOperationsWeight);
}

HRESULT Progress::WaitForCompletion(LONG aTimeout)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mIsCompleted)
        return S_OK;
    int64_t msLeft = aTimeout;
    uint64_t msLast = RTTimeMilliTS();
    int vrc = VINF_SUCCESS;
    while (!mIsCompleted && (aTimeout < 0 || msLeft > 0))
    {
        vrc = waitDone(alock, aTimeout < 0 ? -1 : msLeft);
        if (RT_FAILURE(vrc) && vrc != VERR_TIMEOUT)
            break;
        if (aTimeout >= 0)
        {
            uint64_t const msNow = RTTimeMilliTS();
            msLeft -= static_cast<int64_t>(msNow - msLast);
            msLast = msNow;
        }
    }
    if (RT_FAILURE(vrc) && vrc != VERR_TIMEOUT)
        return setError(QUIL_E_RUNTIME_ERROR, "Failed to wait for the task completion (%Rrc)", vrc);
    return S_OK;
}

HRESULT Progress::WaitForOperationCompletion(ULONG aOperation, LONG aTimeout)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (aOperation >= m_cOperations)
        return argumentConditionCheck(false, "aOperation", "aOperation < m_cOperations");
    if (mIsCompleted || aOperation < m_uOperation)
        return S_OK;
    int64_t msLeft = aTimeout;
    uint64_t msLast = RTTimeMilliTS();
    int vrc = VINF_SUCCESS;
    while (aOperation >= m_uOperation && !mIsCompleted)
    {
        if (aTimeout >= 0 && msLeft <= 0)
            break;
        vrc = waitDone(alock, aTimeout < 0 ? -1 : msLeft);
        if (RT_FAILURE(vrc) && vrc != VERR_TIMEOUT)
            break;
        if (aTimeout >= 0)
        {
            uint64_t const msNow = RTTimeMilliTS();
            msLeft -= static_cast<int64_t>(msNow - msLast);
            msLast = msNow;
        }
    }
    if (RT_FAILURE(vrc) && vrc != VERR_TIMEOUT)
        return setError(E_FAIL, "Failed to wait for the operation completion (%Rrc)", vrc);
    return S_OK;
}

HRESULT Progress::WaitForAsyncProgressCompletion(IProgress *aPProgressAsync)
{
    if (!aPProgressAsync)
        return argumentNotNullCheck(aPProgressAsync, "pProgressAsync");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    IProgress *const pThis = static_cast<IProgress *>(this); // overrides of derived classes apply
    BOOL fOtherCancelable = FALSE;
    HRESULT hrc = aPProgressAsync->get_Cancelable(&fOtherCancelable);
    if (FAILED(hrc))
        return hrc;
    ULONG cOperation = 0;
    BOOL fCompleted = FALSE;
    while (SUCCEEDED(aPProgressAsync->get_Completed(&fCompleted)))
    {
        BOOL fCanceled = FALSE;
        if (fOtherCancelable)
        {
            hrc = pThis->get_Canceled(&fCanceled);
            if (FAILED(hrc))
                return hrc;
            if (fCanceled)
            {
                hrc = aPProgressAsync->Cancel();
                if (FAILED(hrc))
                    return hrc;
            }
        }
        if (!fCanceled)
        {
            ULONG uOperation = 0;
            hrc = aPProgressAsync->get_Operation(&uOperation);
            if (FAILED(hrc))
                return hrc;
            while (uOperation != cOperation)
            {
                com::Bstr bstrDescription;
                ULONG uWeight = 0;
                hrc = aPProgressAsync->get_OperationDescription(bstrDescription.asOutParam());
                if (SUCCEEDED(hrc))
                    hrc = aPProgressAsync->get_OperationWeight(&uWeight);
                if (SUCCEEDED(hrc))
                    hrc = pThis->SetNextOperation(bstrDescription.raw() ? bstrDescription.raw() : com::Bstr(u"").raw(),
                                                  uWeight);
                if (FAILED(hrc))
                    return hrc;
                cOperation++;
                hrc = aPProgressAsync->get_Operation(&uOperation);
                if (FAILED(hrc))
                    return hrc;
            }
            ULONG uPercent = 0;
            hrc = aPProgressAsync->get_OperationPercent(&uPercent);
            if (SUCCEEDED(hrc))
                hrc = pThis->SetCurrentOperationProgress(uPercent);
            if (FAILED(hrc))
                return hrc;
        }
        if (fCompleted)
            return hrc;
        hrc = aPProgressAsync->WaitForCompletion(100);
        if (FAILED(hrc))
            return hrc;
    }
    return hrc;
}

HRESULT Progress::Cancel()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (!mIsCancelable)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "Operation cannot be canceled");
    if (!mIsCanceled)
    {
        mIsCanceled = TRUE;
        if (m_pfnOnCancel)
            m_pfnOnCancel(m_pvOnCancel);
    }
    return S_OK;
}

void joinNestedProgress(IProgress *aNested) noexcept
{
    if (!aNested)
        return;
    try
    {
        com::ErrorInfoKeeper eik;
        BOOL fCompleted = FALSE;
        if (SUCCEEDED(aNested->get_Completed(&fCompleted)) && fCompleted)
            return;
        BOOL fCancelable = FALSE;
        if (SUCCEEDED(aNested->get_Cancelable(&fCancelable)) && fCancelable)
            aNested->Cancel();
        aNested->WaitForCompletion(-1);
    }
    catch (...)
    {
        // Only the keeper allocates; without it the wait is all the same.
        aNested->WaitForCompletion(-1);
    }
}
