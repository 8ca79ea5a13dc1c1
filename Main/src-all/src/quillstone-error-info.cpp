// QuillstoneErrorInfo: the error object's fields and its two interfaces.
#include <main/quillstone-error-info.h>

#include <glue/bstr.h>

HRESULT QuillstoneErrorInfo::init(HRESULT aResultCode, const com::Guid &aIID, const char *aComponent,
                                  const com::Utf8Str &aText, IQuillstoneErrorInfo *aNext)
{
    m_resultCode = aResultCode;
    m_IID = aIID;
    m_strComponent = aComponent ? aComponent : "";
    m_strText = aText;
    m_pNext = aNext;
    return S_OK;
}

HRESULT QuillstoneErrorInfo::initFromErrorInfo(IErrorInfo *aInfo, HRESULT aResultCode)
{
    if (!aInfo)
        return E_FAIL;
    m_resultCode = aResultCode;
    GUID guid{};
    if (SUCCEEDED(aInfo->GetGUID(&guid)))
        m_IID = com::Guid(guid);
    com::Bstr bstrSource;
    aInfo->GetSource(bstrSource.asOutParam());
    m_strComponent = bstrSource;
    com::Bstr bstrDescription;
    aInfo->GetDescription(bstrDescription.asOutParam());
    m_strText = bstrDescription;
    return S_OK;
}

HRESULT QuillstoneErrorInfo::GetGUID(GUID *aGuid)
{
    if (!aGuid)
        return E_POINTER;
    // Through the attribute's text form: an empty or unparsable string gives the null UUID.
    com::Bstr bstrIID;
    HRESULT const hrc = get_InterfaceID(bstrIID.asOutParam());
    if (FAILED(hrc))
        return hrc;
    com::Guid(bstrIID).cloneTo(aGuid);
    return S_OK;
}

HRESULT QuillstoneErrorInfo::GetSource(BSTR *aSource)
{
    return get_Component(aSource);
}

HRESULT QuillstoneErrorInfo::GetDescription(BSTR *aDescription)
{
    return get_Text(aDescription);
}

HRESULT QuillstoneErrorInfo::GetHelpFile(BSTR *)
{
    return E_NOTIMPL;
}

HRESULT QuillstoneErrorInfo::GetHelpContext(DWORD *)
{
    return E_NOTIMPL;
}

HRESULT QuillstoneErrorInfo::get_ResultCode(LONG *aResultCode)
{
    if (!aResultCode)
        return E_POINTER;
    *aResultCode = m_resultCode;
    return S_OK;
}

HRESULT QuillstoneErrorInfo::get_InterfaceID(BSTR *aInterfaceID)
{
    if (!aInterfaceID)
        return E_POINTER;
    if (m_IID.isEmpty())
        com::Utf8Str().cloneTo(aInterfaceID);
    else
        m_IID.toString().cloneTo(aInterfaceID);
    return S_OK;
}

HRESULT QuillstoneErrorInfo::get_Component(BSTR *aComponent)
{
    if (!aComponent)
        return E_POINTER;
    m_strComponent.cloneTo(aComponent);
    return S_OK;
}

HRESULT QuillstoneErrorInfo::get_Text(BSTR *aText)
{
    if (!aText)
        return E_POINTER;
    m_strText.cloneTo(aText);
    return S_OK;
}

HRESULT QuillstoneErrorInfo::get_Next(IQuillstoneErrorInfo **aNext)
{
    if (!aNext)
        return E_POINTER;
    return m_pNext.queryInterfaceTo(aNext);
}
