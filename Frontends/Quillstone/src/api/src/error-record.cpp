// Filling error records from the thread's error object and from the API's extended error
// interface, copying them with their chains, and naming interfaces by their ids.
#include <api/error-record.h>

#include "QuilGuiWrappers.h"

#include "QuilAPI.h"

#include <glue/error-info.h>
#include <glue/guid.h>

#include <com/errorinfo.h>
#include <com/supporterrorinfo.h>

namespace {

/** Both pointers released when it ends. */
template <class I>
struct Held
{
    I *p = nullptr;
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held()
    {
        if (p)
            p->Release();
    }
};

} // namespace

COMErrorRecord::COMErrorRecord(const CQuillstoneErrorInfo &info)
{
    init(info);
}

COMErrorRecord::COMErrorRecord(const COMErrorRecord &other)
{
    copyFrom(other);
}

COMErrorRecord &COMErrorRecord::operator=(const COMErrorRecord &other)
{
    if (this != &other)
    {
        cleanup();
        copyFrom(other);
    }
    return *this;
}

COMErrorRecord::~COMErrorRecord()
{
    cleanup();
}

void COMErrorRecord::cleanup() noexcept
{
    delete m_pNext;
    m_pNext = nullptr;
}

void COMErrorRecord::clear() noexcept
{
    cleanup();
    *this = COMErrorRecord();
}

void COMErrorRecord::copyFrom(const COMErrorRecord &other)
{
    m_fEmpty = other.m_fEmpty;
    m_fBasicAvailable = other.m_fBasicAvailable;
    m_fFullAvailable = other.m_fFullAvailable;
    m_hrcResult = other.m_hrcResult;
    m_interfaceID = other.m_interfaceID;
    m_strComponent = other.m_strComponent;
    m_strText = other.m_strText;
    m_pNext = other.m_pNext ? new COMErrorRecord(*other.m_pNext) : nullptr;
    m_strInterfaceName = other.m_strInterfaceName;
    m_fInterfaceNamePending = other.m_fInterfaceNamePending;
    m_calleeInterfaceId = other.m_calleeInterfaceId;
    m_strCalleeInterfaceName = other.m_strCalleeInterfaceName;
    m_fCalleeInterfaceNamePending = other.m_fCalleeInterfaceNamePending;
}

QString COMErrorRecord::registeredInterfaceName() const
{
    if (m_fInterfaceNamePending)
    {
        m_strInterfaceName = lookUpInterfaceName(m_interfaceID);
        m_fInterfaceNamePending = false;
    }
    return m_strInterfaceName;
}

QString COMErrorRecord::calleeInterfaceName() const
{
    if (m_fCalleeInterfaceNamePending)
    {
        m_strCalleeInterfaceName = lookUpInterfaceName(m_calleeInterfaceId);
        m_fCalleeInterfaceNamePending = false;
    }
    return m_strCalleeInterfaceName;
}

QString COMErrorRecord::lookUpInterfaceName(const QUuid &id)
{
    com::Bstr const name = com::interfaceNameFromRegistry(com::Guid(COMBase::toGUID(id)));
    // Bstr hands out "" for its null value; no interface is registered under an empty name.
    return name.isEmpty() ? QString() : COMBase::fromBSTR(name.raw());
}

void COMErrorRecord::init(const CQuillstoneErrorInfo &info)
{
    if (!info.hasInterface())
    {
        m_fEmpty = true;
        m_fBasicAvailable = m_fFullAvailable = false;
        m_hrcResult = 0;
        cleanup();
        return;
    }
    bool fGotSomething = false;
    bool fGotAll = true;
    auto const readWell = [&]() {
        bool const fWell = info.hasInterface() && SUCCEEDED(info.lastResult());
        fGotSomething = fGotSomething || fWell;
        fGotAll = fGotAll && fWell;
        return fWell;
    };

    m_hrcResult = info.GetResultCode();
    readWell();
    m_interfaceID = QUuid(info.GetInterfaceID()); // a text that is not a UUID gives the null id
    m_fInterfaceNamePending = readWell();
    m_strComponent = info.GetComponent();
    readWell();
    m_strText = info.GetText();
    readWell();
    cleanup();
    CQuillstoneErrorInfo next = info.GetNext();
    if (readWell() && next.hasInterface())
        m_pNext = new COMErrorRecord(next);

    m_fEmpty = !fGotSomething;
    m_fBasicAvailable = fGotSomething;
    m_fFullAvailable = fGotAll;
}

void COMErrorRecord::fetchFromThread(IUnknown *pCallee, const GUID *pCalleeIID)
{
    clear();
    if (pCallee)
    {
        if (!pCalleeIID)
            return;
        Held<IUnknown> callee;
        callee.p = pCallee;
        pCallee->AddRef();
        Held<ISupportErrorInfo> support;
        pCallee->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void **>(&support.p));
        if (!support.p || FAILED(support.p->InterfaceSupportsErrorInfo(*pCalleeIID)))
            return;
    }

    Held<IErrorInfo> errorInfo;
    if (GetErrorInfo(0, &errorInfo.p) != S_OK || !errorInfo.p)
        return;

    {
        Held<IQuillstoneErrorInfo> extended;
        errorInfo.p->QueryInterface(IID_IQuillstoneErrorInfo, reinterpret_cast<void **>(&extended.p));
        if (extended.p)
            init(CQuillstoneErrorInfo(extended.p));
    }

    if (!m_fFullAvailable)
    {
        GUID guid = {};
        HRESULT const hrcGuid = errorInfo.p->GetGUID(&guid);
        m_interfaceID = COMBase::toQUuid(guid);
        m_fInterfaceNamePending = SUCCEEDED(hrcGuid);
        BSTR bstr = nullptr;
        HRESULT const hrcSource = errorInfo.p->GetSource(&bstr);
        if (bstr)
        {
            m_strComponent = COMBase::fromBSTR(bstr);
            SysFreeString(bstr);
            bstr = nullptr;
        }
        HRESULT const hrcText = errorInfo.p->GetDescription(&bstr);
        if (bstr)
        {
            m_strText = COMBase::fromBSTR(bstr);
            SysFreeString(bstr);
        }
        bool const fAny = SUCCEEDED(hrcGuid) || SUCCEEDED(hrcSource) || SUCCEEDED(hrcText);
        if (fAny)
            m_fBasicAvailable = true;
        m_fEmpty = !fAny;
    }

    if (pCallee && pCalleeIID && m_fBasicAvailable)
    {
        m_calleeInterfaceId = COMBase::toQUuid(*pCalleeIID);
        m_fCalleeInterfaceNamePending = true;
    }
}
