// COM start and stop for GUI threads, and the conversions of the wrapper methods.
#include <api/com-base.h>

#include <glue/com-init.h>

#include <com/bstr.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<COMBase::PeerLostHandler> g_pfnPeerLost{nullptr};

} // namespace

void COMBase::setPeerLostHandler(PeerLostHandler pfnHandler) noexcept
{
    g_pfnPeerLost = pfnHandler;
}

void COMBase::notePeerLost(HRESULT hrc) noexcept
{
    if (PeerLostHandler const pfn = g_pfnPeerLost.load())
        pfn(hrc);
}

HRESULT COMBase::initCom(bool fGui)
{
    HRESULT const hrc = com::initializeCom(fGui);
    // A thread that already runs the other model was not started again: undoing "this" start
    // would take away one of the thread's earlier ones and stop COM under its other users.
    if (FAILED(hrc) && hrc != RPC_E_CHANGED_MODE)
        com::shutdownCom();
    return hrc;
}

HRESULT COMBase::cleanupCom()
{
    return com::shutdownCom();
}

BSTR COMBase::toBSTR(const QString &str)
{
    if (str.isNull())
        return nullptr;
    const QChar *pch = str.constData();
    int cch = 0;
    while (cch < str.size() && !pch[cch].isNull())
        ++cch;
    return SysAllocStringLen(reinterpret_cast<const OLECHAR *>(pch), static_cast<UINT>(cch));
}

QString COMBase::fromBSTR(BSTR bstr)
{
    if (!bstr)
        return QString();
    int cch = 0;
    while (bstr[cch])
        ++cch;
    if (cch == 0)
        return QString(QLatin1String("")); // empty, not null
    return QString(reinterpret_cast<const QChar *>(bstr), cch);
}

GUID COMBase::toGUID(const QUuid &uuid) noexcept
{
    GUID guid;
    guid.Data1 = uuid.data1;
    guid.Data2 = uuid.data2;
    guid.Data3 = uuid.data3;
    std::memcpy(guid.Data4, uuid.data4, sizeof(guid.Data4));
    return guid;
}

QUuid COMBase::toQUuid(const GUID &guid) noexcept
{
    return QUuid(guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                 guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

bool COMBase::ToSafeArray(const QVector<QString> &vec, com::SafeArray<BSTR> &arr)
{
    if (!arr.reset(static_cast<size_t>(vec.size())))
        return false;
    for (int i = 0; i < vec.size(); ++i)
        arr[static_cast<size_t>(i)] = toBSTR(vec[i]);
    return true;
}

void COMBase::FromSafeArray(const com::SafeArray<BSTR> &arr, QVector<QString> &vec)
{
    vec.resize(static_cast<int>(arr.size()));
    for (int i = 0; i < vec.size(); ++i)
        vec[i] = fromBSTR(arr[static_cast<size_t>(i)]);
}

bool COMBase::ToSafeArray(const QVector<QUuid> &vec, com::SafeArray<ULONG64> &arr)
{
    if (!arr.reset(static_cast<size_t>(vec.size()) * 2))
        return false;
    for (int i = 0; i < vec.size(); ++i)
    {
        GUID const guid = toGUID(vec[i]);
        std::memcpy(&arr[static_cast<size_t>(i) * 2], &guid, sizeof(guid));
    }
    return true;
}

void COMBase::FromSafeArray(const com::SafeArray<ULONG64> &arr, QVector<QUuid> &vec)
{
    vec.resize(static_cast<int>(arr.size() / 2));
    for (int i = 0; i < vec.size(); ++i)
    {
        GUID guid;
        std::memcpy(&guid, &arr[static_cast<size_t>(i) * 2], sizeof(guid));
        vec[i] = toQUuid(guid);
    }
}
