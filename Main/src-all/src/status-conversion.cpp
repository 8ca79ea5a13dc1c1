// Conversions between the runtime's status codes and the API's result codes.
#include <main/status-conversion.h>

#include <glue/result-codes.h>

#include <rt/err.h>

namespace {

struct STATUSPAIR
{
    HRESULT hrc;
    int rc;
};

constexpr STATUSPAIR g_aPairs[] = {
    {S_OK, VINF_SUCCESS},
    {E_NOTIMPL, VERR_NOT_IMPLEMENTED},
    {E_NOINTERFACE, VERR_NOT_SUPPORTED},
    {E_POINTER, VERR_INVALID_POINTER},
    {E_ABORT, VERR_CANCELLED},
    {E_FAIL, VERR_GENERAL_FAILURE},
    {E_UNEXPECTED, VERR_COM_UNEXPECTED},
    {E_ACCESSDENIED, VERR_ACCESS_DENIED},
    {E_HANDLE, VERR_INVALID_HANDLE},
    {E_OUTOFMEMORY, VERR_NO_MEMORY},
    {E_INVALIDARG, VERR_INVALID_PARAMETER},
    {QUIL_E_OBJECT_NOT_FOUND, VERR_COM_OBJECT_NOT_FOUND},
    {QUIL_E_INVALID_VM_STATE, VERR_COM_INVALID_VM_STATE},
    {QUIL_E_VM_ERROR, VERR_COM_VM_ERROR},
    {QUIL_E_FILE_ERROR, VERR_COM_FILE_ERROR},
    {QUIL_E_RUNTIME_ERROR, VERR_COM_ZRT_ERROR},
    {QUIL_E_PDM_ERROR, VERR_COM_PDM_ERROR},
    {QUIL_E_INVALID_OBJECT_STATE, VERR_COM_INVALID_OBJECT_STATE},
    {QUIL_E_HOST_ERROR, VERR_COM_HOST_ERROR},
    {QUIL_E_NOT_SUPPORTED, VERR_COM_NOT_SUPPORTED},
    {QUIL_E_XML_ERROR, VERR_COM_XML_ERROR},
    {QUIL_E_INVALID_SESSION_STATE, VERR_COM_INVALID_SESSION_STATE},
    {QUIL_E_OBJECT_IN_USE, VERR_COM_OBJECT_IN_USE},
};

} // namespace

int comResultToStatus(HRESULT aResultCode)
{
    for (const STATUSPAIR &rPair : g_aPairs)
        if (rPair.hrc == aResultCode)
            return rPair.rc;
    return FAILED(aResultCode) ? VERR_UNRESOLVED_ERROR : VINF_SUCCESS;
}

HRESULT statusToComResult(int aStatus)
{
    for (const STATUSPAIR &rPair : g_aPairs)
        if (rPair.rc == aStatus)
            return rPair.hrc;
    if (aStatus == VERR_UNRESOLVED_ERROR)
        return E_FAIL;
    if (aStatus >= 0)
        return S_OK;
    if (aStatus >= -999)
        return QUIL_E_RUNTIME_ERROR;
    if (aStatus >= -32765 && aStatus <= -22001)
        return QUIL_E_RUNTIME_ERROR;
    if (aStatus >= -4999 && aStatus <= -1000)
        return QUIL_E_VM_ERROR;
    return E_FAIL;
}
