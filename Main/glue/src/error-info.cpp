// Snapshots of extended error information and the interface-name lookup.
#include <glue/error-info.h>
#include <glue/utf8str.h>

#include <com/registry.h>
#include <com/supporterrorinfo.h>

#include <new>
#include <string>

namespace com {

// Copies COM error details into plain fields that outlive the error object. init() reads an API
// error object with its chain, and initFromCurrentThread() falls back to plain IErrorInfo when
// that is absent or incomplete. initFromCallee() adds which interface was called, and
// ProgressErrorInfo reads from a progress object instead of the thread. ErrorInfoKeeper takes the
// thread's error object away and puts it back when its scope ends. Interface names come from the
// registry and stay null when the lookup fails.
Bstr interfaceNameFromRegistry(const Guid &aIID)
{
    std::string strValue;
    std::string const strKey = std::string("Interface\\") + aIID.toStringCurly().c_str();
    if (FAILED(RegQueryValue(strKey, "", strValue)))
        return Bstr();
    return Bstr(strValue.c_str());
}

ErrorInfo::ErrorInfo(const ErrorInfo &rThat)
{
    *this = rThat;
}

ErrorInfo &ErrorInfo::operator=(const ErrorInfo &rThat)
{
    if (&rThat == this)
        return *this;
    m_fBasicAvailable = rThat.m_fBasicAvailable;
    m_fFullAvailable = rThat.m_fFullAvailable;
    m_resultCode = rThat.m_resultCode;
    m_IID = rThat.m_IID;
    m_bstrComponent = rThat.m_bstrComponent;
    m_bstrText = rThat.m_bstrText;
    // Each entry owns its successor, so the chain is cloned, one copy constructor calling the
    // next.
    m_pNext.reset(rThat.m_pNext ? new ErrorInfo(*rThat.m_pNext) : nullptr);
    m_bstrInterfaceName = rThat.m_bstrInterfaceName;
    m_calleeIID = rThat.m_calleeIID;
    m_bstrCalleeName = rThat.m_bstrCalleeName;
    m_pErrorInfo = rThat.m_pErrorInfo;
    return *this;
}

void ErrorInfo::cleanup()
{
    m_fBasicAvailable = false;
    m_fFullAvailable = false;
    m_resultCode = S_OK;
    m_IID = Guid();
    m_bstrComponent.setNull();
    m_bstrText.setNull();
    m_pNext.reset();
    m_bstrInterfaceName.setNull();
    m_calleeIID = Guid();
    m_bstrCalleeName.setNull();
    m_pErrorInfo.setNull();
}

// Counts the answers to five queries: result code, interface id, component, text and next entry.
// If only the text fails, cOk is 4: basic information is available, full is not.
void ErrorInfo::init(IQuillstoneErrorInfo *aInfo)
{
    if (!aInfo)
        return;
    unsigned cOk = 0;

    LONG lResultCode = 0;
    if (SUCCEEDED(aInfo->get_ResultCode(&lResultCode)))
    {
        m_resultCode = lResultCode;
        cOk++;
    }
    Bstr bstrIID;
    if (SUCCEEDED(aInfo->get_InterfaceID(bstrIID.asOutParam())))
    {
        m_IID = Guid(bstrIID);
        m_bstrInterfaceName = interfaceNameFromRegistry(m_IID);
        cOk++;
    }
    if (SUCCEEDED(aInfo->get_Component(m_bstrComponent.asOutParam())))
        cOk++;
    if (SUCCEEDED(aInfo->get_Text(m_bstrText.asOutParam())))
        cOk++;
    ComPtr<IQuillstoneErrorInfo> pNext;
    if (SUCCEEDED(aInfo->get_Next(pNext.asOutParam())))
    {
        // A null successor is a valid answer, the end of the chain, and counts. A failed
        // allocation below does not, so the snapshot is then not full.
        if (pNext.isNull())
            cOk++;
        else
        {
            m_pNext.reset(new (std::nothrow) ErrorInfo());
            if (m_pNext)
            {
                m_pNext->init(pNext);
                cOk++;
            }
        }
    }
    m_fBasicAvailable = cOk > 0;
    m_fFullAvailable = cOk == 5;
}

void ErrorInfo::initFromCurrentThread(bool aKeepObj)
{
    cleanup();
    ComPtr<IErrorInfo> pErrorInfo;
    // GetErrorInfo moves the object off the thread, so a second call would find none. It returns
    // S_FALSE, a success code, when there is none, hence the comparison with S_OK.
    if (GetErrorInfo(0, pErrorInfo.asOutParam()) != S_OK || pErrorInfo.isNull())
        return;
    if (aKeepObj)
        m_pErrorInfo = static_cast<IErrorInfo *>(pErrorInfo);

    ComPtr<IQuillstoneErrorInfo> pInfo(pErrorInfo);
    if (pInfo.isNotNull())
        init(pInfo);
    if (m_fFullAvailable)
        return;

    // A foreign error object, or one that did not answer every attribute.
    bool fAny = false;
    // These queries replace the id, component and text that init() may have set; a result code it
    // read stays.
    GUID guid{};
    if (SUCCEEDED(pErrorInfo->GetGUID(&guid)))
    {
        m_IID = Guid(guid);
        m_bstrInterfaceName = interfaceNameFromRegistry(m_IID);
        fAny = true;
    }
    if (SUCCEEDED(pErrorInfo->GetSource(m_bstrComponent.asOutParam())))
        fAny = true;
    if (SUCCEEDED(pErrorInfo->GetDescription(m_bstrText.asOutParam())))
        fAny = true;
    // Keeps the flag if init() got some answers but all three queries here failed.
    // m_fFullAvailable stays false on this path.
    m_fBasicAvailable = m_fBasicAvailable || fAny;
}

void ErrorInfo::initFromCallee(IUnknown *aCallee, const GUID &aIID, bool aKeepObj)
{
    if (!aCallee)
        return;
    ComPtr<IUnknown> pCallee(aCallee);
    ComPtr<ISupportErrorInfo> pSupport(aCallee);
    // Returns before anything is fetched: the fields keep their values and the thread keeps its
    // error object.
    if (pSupport.isNull() || FAILED(pSupport->InterfaceSupportsErrorInfo(aIID)))
        return;
    initFromCurrentThread(aKeepObj);
    if (m_fBasicAvailable)
    {
        m_calleeIID = Guid(aIID);
        m_bstrCalleeName = interfaceNameFromRegistry(m_calleeIID);
    }
}

ProgressErrorInfo::ProgressErrorInfo(IProgress *aProgress)
{
    if (!aProgress)
        return;
    ComPtr<IQuillstoneErrorInfo> pInfo;
    if (SUCCEEDED(aProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo.isNotNull())
        init(pInfo);
}

// With aIsNull the keeper starts out forgotten: it takes nothing from the thread and its
// destructor restores nothing.
ErrorInfoKeeper::ErrorInfoKeeper(bool aIsNull) : m_fForgotten(aIsNull)
{
    if (!aIsNull)
        initFromCurrentThread(true);
}

ErrorInfoKeeper::~ErrorInfoKeeper()
{
    if (!m_fForgotten)
        restore();
}

HRESULT ErrorInfoKeeper::restore()
{
    if (m_fForgotten)
        return S_OK;
    // Set first, so that the destructor does not restore a second time after an explicit call.
    m_fForgotten = true;
    ComPtr<IErrorInfo> pErrorInfo;
    if (m_pErrorInfo.isNotNull())
        pErrorInfo = ComPtr<IErrorInfo>(m_pErrorInfo);
    // When nothing was kept this passes null, which clears an error object set in the meantime.
    return SetErrorInfo(0, pErrorInfo);
}

} // namespace com
