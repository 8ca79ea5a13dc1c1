// The argument checks that open every API method, and the pointer rule they share.
#include <main/quillstone-base.h>

#include <glue/guid.h>

#include <rt/err.h>
#include <rt/utf16.h>
#include <rt/uuid.h>

#include <cstdint>

bool QuillstoneBase::isInvalidPointer(const void *pv) noexcept
{
    // Computed on the unsigned value: null plus or minus one page wraps around below 8192.
    uintptr_t const uPtr = reinterpret_cast<uintptr_t>(pv);
    return uPtr + 4096 < 8192 || uPtr > UINT64_C(0x7FFFFFFFFFFF);
}

HRESULT QuillstoneBase::argumentNotNullCheck(const void *pvArg, const char *pszName)
{
    if (!pvArg)
        return setError(E_INVALIDARG, "Argument %s is NULL", pszName);
    return S_OK;
}

HRESULT QuillstoneBase::argumentNotEmptyCheck(CBSTR bstrArg, const char *pszName)
{
    if (!bstrArg || !*bstrArg)
        return setError(E_INVALIDARG, "Argument %s is empty or NULL", pszName);
    return S_OK;
}

HRESULT QuillstoneBase::argumentNotBlankCheck(CBSTR bstrArg, const char *pszName)
{
    if (bstrArg && !*bstrArg)
        return setError(E_INVALIDARG, "Argument %s is empty", pszName);
    return S_OK;
}

HRESULT QuillstoneBase::argumentPointerCheck(const void *pvArg, const char *pszName)
{
    if (pvArg && isInvalidPointer(pvArg))
        return setError(E_INVALIDARG, "Argument %s is an invalid pointer", pszName);
    return S_OK;
}

HRESULT QuillstoneBase::argumentConditionCheck(bool fValid, const char *pszName, const char *pszCondition)
{
    if (!fValid)
        return setError(E_INVALIDARG, "Argument %s is invalid (must be %s)", pszName, pszCondition);
    return S_OK;
}

HRESULT QuillstoneBase::argumentGuidCheck(CBSTR bstrArg, const char *pszName)
{
    RTUUIDVALUE Uuid;
    if (!bstrArg || RT_FAILURE(RTUuidFromUtf16(&Uuid, bstrArg)))
        return setError(E_INVALIDARG, "GUID argument %s is not valid (\"%ls\")", pszName, bstrArg ? bstrArg : u"");
    return S_OK;
}

HRESULT QuillstoneBase::argumentTextCheck(CBSTR bstrArg, const char *pszName)
{
    size_t cch = 0;
    return argumentConditionCheck(!bstrArg || RT_SUCCESS(RTUtf16CalcUtf8LenEx(bstrArg, RTSTR_MAX, &cch)), pszName,
                                  "well-formed UTF-16 text");
}

HRESULT QuillstoneBase::outPointerCheck(const void *pvOut, const char *pszName)
{
    if (isInvalidPointer(pvOut))
        return setError(E_POINTER, "Output argument %s points to invalid memory location (%p)", pszName, pvOut);
    return S_OK;
}

HRESULT QuillstoneBase::notImplemented(const char *pszMethod)
{
    return setError(E_NOTIMPL, "Method %s is not implemented", pszMethod);
}
