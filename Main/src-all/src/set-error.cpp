// Reporting errors: the thread's preserve counter, setError and its variants, and the
// "Assertion failed" texts. The release log names a result by the API's own names first
// (QUIL_E_...), then the platform's: the API's codes are no platform errors.
//
// Linux notes:
// - The preserve counter's thread-local slot is allocated exactly once per process (a
//   function-local static), so two threads opening their first scope at once cannot each
//   allocate one and lose a count.
#include <main/error-preserve-scope.h>
#include <main/quillstone-base.h>
#include <main/quillstone-error-info.h>

#include <glue/com-ptr.h>
#include <glue/guid.h>
#include <glue/result-text.h>

#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/tls.h>

namespace {

/** The process's slot (NIL_RTTLS when none could be had), allocated on first use. */
RTTLS preserveSlot() noexcept
{
    static RTTLS const s_iTls = RTTlsAlloc();
    return s_iTls;
}

} // namespace

ErrorPreserveScope::ErrorPreserveScope() noexcept
{
    RTTLS const iTls = preserveSlot();
    if (iTls != NIL_RTTLS)
        RTTlsSet(iTls, reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(RTTlsGet(iTls)) + 1));
}

ErrorPreserveScope::~ErrorPreserveScope()
{
    RTTLS const iTls = preserveSlot();
    uintptr_t const cScopes = counter();
    if (iTls != NIL_RTTLS && cScopes > 0)
        RTTlsSet(iTls, reinterpret_cast<void *>(cScopes - 1));
}

uintptr_t ErrorPreserveScope::counter() noexcept
{
    RTTLS const iTls = preserveSlot();
    return iTls == NIL_RTTLS ? 0 : reinterpret_cast<uintptr_t>(RTTlsGet(iTls));
}

HRESULT QuillstoneBase::setErrorInternal(HRESULT aResultCode, const com::Guid &aIID, const char *aComponent,
                                         const com::Utf8Str &aText, bool aWarning, bool aLogIt)
{
    bool const fPreserve = ErrorPreserveScope::counter() != 0;
    if (aComponent == nullptr)
        aComponent = "";

    if (aLogIt)
    {
        PRTLOGGER pLogger = RTLogRelDefaultInstance();
        if (pLogger)
            RTLogRelLogger(pLogger, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_MAIN,
                           "%s [COM]: aRC=%s aIID={%RTuuid} aComponent={%s} aText={%s}, preserve=%RTbool\n",
                           aWarning ? "WARNING" : "ERROR", com::resultText(aResultCode).c_str(), &aIID.raw(),
                           aComponent, aText.c_str(), fPreserve);
    }

    if ((aWarning ? aResultCode == 0 : SUCCEEDED(aResultCode)) || aText.isEmpty())
        return E_FAIL;
    if (aWarning)
        aResultCode &= 0x7fffffff;

    // A plain object in the module lock: the server does not count plain objects, while an
    // in-process module stays loaded as long as a thread holds one of its error objects.
    ComObjPtr<QuillstoneErrorInfo> pInfo;
    HRESULT hrc = pInfo.createObject();
    if (FAILED(hrc))
        return hrc;

    ComPtr<IQuillstoneErrorInfo> pNext;
    if (fPreserve)
    {
        ComPtr<IErrorInfo> pCurrent;
        hrc = GetErrorInfo(0, pCurrent.asOutParam());
        if (FAILED(hrc))
            return hrc;
        if (pCurrent.isNotNull())
        {
            pNext = pCurrent;
            if (pNext.isNull())
            {
                // A foreign error object: wrapped, so that the chain holds only our objects.
                ComObjPtr<QuillstoneErrorInfo> pWrapper;
                hrc = pWrapper.createObject();
                if (FAILED(hrc))
                    return hrc;
                hrc = pWrapper->initFromErrorInfo(pCurrent);
                if (FAILED(hrc))
                    return hrc;
                pNext = static_cast<IQuillstoneErrorInfo *>(pWrapper);
            }
        }
    }

    hrc = pInfo->init(aResultCode, aIID, aComponent, aText, pNext);
    if (FAILED(hrc))
        return hrc;
    ComPtr<IErrorInfo> pErrorInfo(static_cast<IQuillstoneErrorInfo *>(pInfo));
    hrc = SetErrorInfo(0, pErrorInfo);
    if (FAILED(hrc))
        return hrc;
    return aResultCode;
}

HRESULT QuillstoneBase::setErrorV(HRESULT aResultCode, const char *pcszFormat, va_list va)
{
    com::Utf8Str strText;
    strText.printfV(pcszFormat, va);
    return setErrorInternal(aResultCode, com::Guid(getClassIID()), getComponentName(), strText, false, true);
}

HRESULT QuillstoneBase::setError(HRESULT aResultCode, const char *pcszFormat, ...)
{
    va_list va;
    va_start(va, pcszFormat);
    HRESULT const hrc = setErrorV(aResultCode, pcszFormat, va);
    va_end(va);
    return hrc;
}

HRESULT QuillstoneBase::setWarning(HRESULT aResultCode, const char *pcszFormat, ...)
{
    va_list va;
    va_start(va, pcszFormat);
    com::Utf8Str strText;
    strText.printfV(pcszFormat, va);
    va_end(va);
    return setErrorInternal(aResultCode, com::Guid(getClassIID()), getComponentName(), strText, true, true);
}

HRESULT QuillstoneBase::setErrorNoLog(HRESULT aResultCode, const char *pcszFormat, ...)
{
    va_list va;
    va_start(va, pcszFormat);
    com::Utf8Str strText;
    strText.printfV(pcszFormat, va);
    va_end(va);
    return setErrorInternal(aResultCode, com::Guid(getClassIID()), getComponentName(), strText, false, false);
}

void QuillstoneBase::clearError()
{
    SetErrorInfo(0, nullptr);
}

HRESULT QuillstoneBase::reportAssertion(const char *pszCondition, const char *pszFile, int iLine,
                                        const char *pszFunction, const char *pszDetail)
{
    if (!pszCondition)
        return setError(E_FAIL, "Assertion failed: at '%s' (%d) in %s.\nPlease contact the product vendor!", pszFile,
                        iLine, pszFunction);
    if (pszDetail)
        return setError(E_FAIL, "Assertion failed: [%s] at '%s' (%d) in %s.\n%s.\nPlease contact the product vendor!",
                        pszCondition, pszFile, iLine, pszFunction, pszDetail);
    return setError(E_FAIL, "Assertion failed: [%s] at '%s' (%d) in %s.\nPlease contact the product vendor!",
                    pszCondition, pszFile, iLine, pszFunction);
}
