// ProgressProxy.
#include <main/progress-proxy.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/utf8str.h>

void ProgressProxy::FinalRelease() noexcept
{
    uninit();
    mOtherIsMultiOp = false;
    m_uOtherStartWeight = 0;
    m_uOtherWeight = 0;
    m_uOtherStartOperation = 0;
    QuillstoneBase::finalRelease();
}

HRESULT ProgressProxy::init(ProgressRegistry *aRoot, IUnknown *aInitiator, CBSTR aDescription, BOOL aCancelable)
{
    mOtherIsMultiOp = false;
    m_uOtherStartWeight = 1;
    m_uOtherWeight = 1;
    m_uOtherStartOperation = 1;
    return Progress::init(aRoot, aInitiator, aDescription, aCancelable, 1, 1, aDescription, 1);
}

HRESULT ProgressProxy::init(ProgressRegistry *aRoot, IUnknown *aInitiator, CBSTR aDescription, BOOL aCancelable,
                            ULONG aTotalWeight, CBSTR aFirstOperationDescription, ULONG aFirstOperationWeight,
                            ULONG aOtherOperations)
{
    mOtherIsMultiOp = false;
    m_uOtherStartWeight = aFirstOperationWeight;
    m_uOtherWeight = aTotalWeight - aFirstOperationWeight;
    m_uOtherStartOperation = 1;
    return Progress::init(aRoot, aInitiator, aDescription, aCancelable, 1 + aOtherOperations, aTotalWeight,
                          aFirstOperationDescription, aFirstOperationWeight);
}

void ProgressProxy::uninit()
{
    mOtherProgress.setNull();
    Progress::uninit();
}

bool ProgressProxy::attachOther(IProgress *aOther)
{
    ComPtr<IProgress> pOther(aOther);
    ULONG cOtherOperations = 1;
    if (FAILED(pOther->get_OperationCount(&cOtherOperations)))
        cOtherOperations = 1;
    com::Bstr bstrDescription;
    if (FAILED(pOther->get_Description(bstrDescription.asOutParam())))
        bstrDescription = "oops";

    util::AutoWriteLock alock(this);
    if (mIsCompleted || mIsCanceled)
    {
        pOther->Cancel();
        return false;
    }
    mOtherProgress = pOther;
    mOtherIsMultiOp = cOtherOperations > 1;
    m_uOtherStartWeight = m_uWeightDone + m_uOperationWeight;
    m_uOtherWeight = m_uTotalWeight - m_uOtherStartWeight;
    advanceOperation(bstrDescription.raw(), m_uOtherWeight); // fails for the one-operation form
    m_uOtherStartOperation = m_uOperation;
    m_cOperations = m_uOperation + cOtherOperations;

    BOOL fCompleted = TRUE;
    BOOL fCanceled = FALSE;
    if (FAILED(pOther->get_Completed(&fCompleted)) || fCompleted
        || (SUCCEEDED(pOther->get_Canceled(&fCanceled)) && fCanceled))
    {
        detachOther(false);
        return false;
    }
    BOOL fCancelable = TRUE;
    if (mIsCancelable && SUCCEEDED(pOther->get_Cancelable(&fCancelable)) && !fCancelable)
        mIsCancelable = FALSE;
    return true;
}

void ProgressProxy::detachOther(bool fEarly)
{
    if (mOtherProgress.isNull())
        return;
    ComPtr<IProgress> pOther = mOtherProgress;
    mOtherProgress.setNull();
    copyOtherOutcome(pOther, fEarly);
}

void ProgressProxy::copyOtherOutcome(IProgress *aOther, bool)
{
    if (!mIsCanceled)
    {
        BOOL fCanceled = FALSE;
        if (FAILED(aOther->get_Canceled(&fCanceled)))
            fCanceled = FALSE;
        if (fCanceled)
        {
            mIsCanceled = TRUE;
            if (m_pfnOnCancel)
                m_pfnOnCancel(m_pvOnCancel);
        }
        else
        {
            BOOL fCompleted = TRUE;
            if (FAILED(aOther->get_Completed(&fCompleted)))
                fCompleted = TRUE;
            if (fCompleted)
            {
                LONG lResult = S_OK;
                HRESULT hrc = aOther->get_ResultCode(&lResult);
                if (FAILED(hrc))
                    lResult = hrc;
                if (FAILED(lResult))
                {
                    ComPtr<IQuillstoneErrorInfo> pInfo;
                    hrc = aOther->get_ErrorInfo(pInfo.asOutParam());
                    if (SUCCEEDED(hrc) && pInfo.isNotNull())
                    {
                        com::Bstr bstrIID, bstrComponent, bstrText;
                        com::Guid iid;
                        if (SUCCEEDED(pInfo->get_InterfaceID(bstrIID.asOutParam())) && bstrIID.isNotEmpty())
                            iid = com::Guid(bstrIID); // text that is no UUID gives the null UUID
                        if (FAILED(pInfo->get_Component(bstrComponent.asOutParam())))
                            bstrComponent = "failed";
                        if (FAILED(pInfo->get_Text(bstrText.asOutParam())))
                            bstrText = "<failed>";
                        Progress::notifyComplete(lResult, iid.ref(), com::Utf8Str(bstrComponent).c_str(), "%s",
                                                 com::Utf8Str(bstrText).c_str());
                    }
                    else
                        Progress::notifyComplete(lResult, IID_IProgress, "ProgressProxy", "No error info");
                }
                // A success leaves the proxy running until its owner completes it.
            }
        }
    }
    BOOL fCancelable = TRUE;
    if (mIsCancelable && !mIsCompleted && !mIsCanceled && SUCCEEDED(aOther->get_Cancelable(&fCancelable))
        && !fCancelable)
        mIsCancelable = FALSE;
}

HRESULT ProgressProxy::notifyComplete(HRESULT aResultCode)
{
    util::AutoWriteLock alock(this);
    detachOther(true);
    if (mIsCompleted)
        return S_OK;
    return completeUnderLock(aResultCode);
}

HRESULT ProgressProxy::notifyComplete(HRESULT aResultCode, const GUID &aIID, const char *pcszComponent,
                                      const char *aText, ...)
{
    util::AutoWriteLock alock(this);
    detachOther(true);
    if (mIsCompleted)
        return S_OK;
    va_list va;
    va_start(va, aText);
    HRESULT const hrc = notifyCompleteV(aResultCode, aIID, pcszComponent, aText, va);
    va_end(va);
    return hrc;
}

HRESULT ProgressProxy::get_Cancelable(BOOL *aCancelable)
{
    HRESULT hrc = outPointerCheck(aCancelable, "aCancelable");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mIsCancelable && mOtherProgress.isNotNull())
    {
        hrc = mOtherProgress->get_Cancelable(aCancelable);
        if (SUCCEEDED(hrc) && !*aCancelable)
            mIsCancelable = FALSE;
        return hrc;
    }
    *aCancelable = mIsCancelable;
    return S_OK;
}

HRESULT ProgressProxy::get_Percent(ULONG *aPercent)
{
    HRESULT hrc = outPointerCheck(aPercent, "aPercent");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mOtherProgress.isNull())
    {
        alock.release();
        return Progress::get_Percent(aPercent);
    }
    ULONG uOther = 0;
    hrc = mOtherProgress->get_Percent(&uOther);
    if (FAILED(hrc))
        return hrc;
    double const d = ((double)m_uOtherWeight * ((double)uOther / 100.0) + (double)m_uOtherStartWeight)
                   / (double)m_uTotalWeight * 100.0;
    ULONG const uPercent = static_cast<ULONG>(d);
    *aPercent = uPercent >= 100 ? 99 : uPercent; // the owner completes the proxy
    return S_OK;
}

HRESULT ProgressProxy::get_TimeRemaining(LONG *aTimeRemaining)
{
    HRESULT const hrc = outPointerCheck(aTimeRemaining, "aTimeRemaining");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mOtherProgress.isNull())
    {
        alock.release();
        return Progress::get_TimeRemaining(aTimeRemaining);
    }
    return mOtherProgress->get_TimeRemaining(aTimeRemaining);
}

HRESULT ProgressProxy::get_Canceled(BOOL *aCanceled)
{
    HRESULT hrc = outPointerCheck(aCanceled, "aCanceled");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    *aCanceled = mIsCanceled;
    if (!mIsCanceled && mIsCancelable && mOtherProgress.isNotNull())
    {
        hrc = mOtherProgress->get_Canceled(aCanceled);
        if (SUCCEEDED(hrc) && *aCanceled)
            detachOther(false);
        return hrc;
    }
    return S_OK;
}

HRESULT ProgressProxy::get_Operation(ULONG *aOperation)
{
    HRESULT hrc = outPointerCheck(aOperation, "aOperation");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mOtherProgress.isNull())
    {
        *aOperation = m_uOperation;
        return S_OK;
    }
    hrc = mOtherProgress->get_Operation(aOperation);
    if (SUCCEEDED(hrc))
        *aOperation += m_uOtherStartOperation;
    return hrc;
}

HRESULT ProgressProxy::get_OperationDescription(BSTR *aOperationDescription)
{
    HRESULT const hrc = outPointerCheck(aOperationDescription, "aOperationDescription");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mOtherProgress.isNotNull() && mOtherIsMultiOp)
        return mOtherProgress->get_OperationDescription(aOperationDescription);
    m_strOperationText.cloneTo(aOperationDescription);
    return S_OK;
}

HRESULT ProgressProxy::get_OperationPercent(ULONG *aOperationPercent)
{
    HRESULT const hrc = outPointerCheck(aOperationPercent, "aOperationPercent");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mOtherProgress.isNotNull() && mOtherIsMultiOp)
        return mOtherProgress->get_OperationPercent(aOperationPercent);
    *aOperationPercent = mIsCompleted && SUCCEEDED(mResult) ? 100 : m_uOperationPercent;
    return S_OK;
}

HRESULT ProgressProxy::get_Timeout(ULONG *aTimeout)
{
    HRESULT const hrc = outPointerCheck(aTimeout, "aTimeout");
    if (FAILED(hrc))
        return hrc;
    return E_NOTIMPL;
}

HRESULT ProgressProxy::put_Timeout(ULONG)
{
    return E_NOTIMPL;
}

HRESULT ProgressProxy::SetCurrentOperationProgress(ULONG)
{
    return E_NOTIMPL;
}

HRESULT ProgressProxy::SetNextOperation(BSTR, ULONG)
{
    return E_NOTIMPL;
}

HRESULT ProgressProxy::WaitForOperationCompletion(ULONG aOperation, LONG aTimeout)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (aOperation >= m_cOperations)
        return argumentConditionCheck(false, "aOperation", "aOperation < m_cOperations");
    if (aOperation + 1 == m_cOperations || mOtherProgress.isNull())
    {
        alock.release();
        return Progress::WaitForOperationCompletion(aOperation, aTimeout);
    }
    ComPtr<IProgress> pOther = mOtherProgress;
    alock.release();
    return pOther->WaitForOperationCompletion(aOperation, aTimeout);
}

HRESULT ProgressProxy::Cancel()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mOtherProgress.isNotNull() && mIsCancelable)
    {
        HRESULT const hrc = mOtherProgress->Cancel();
        if (SUCCEEDED(hrc))
            detachOther(false);
        return hrc;
    }
    alock.release();
    return Progress::Cancel();
}
