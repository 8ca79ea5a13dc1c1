// QRDEServerInfo: each attribute asks the glue's QueryInfo under the object's lock.
#include <client/qrde-server-info.h>

#include <client/console-qrdp-server.h>
#include <client/console.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>

#include <qrdp/qrde-interface.h>

#include <cstring>
#include <new>
#include <vector>

HRESULT QRDEServerInfo::init(Console *aParent)
{
    HRESULT const hrc = ConsoleChild<quilapifake::IQRDEServerInfoNotImpl>::init(aParent);
    if (FAILED(hrc) && !aParent)
        reportAssertion("aParent", __FILE__, __LINE__, "QRDEServerInfo::init");
    return hrc;
}

template <class T>
HRESULT QRDEServerInfo::readNumber(uint32_t index, T *pValue, const char *pszName)
{
    HRESULT hrc = outPointerCheck(pValue, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    T value{};
    uint32_t cbOut = 0;
    if (ConsoleQRDPServer *pServer = parent() ? parent()->consoleQRDPServer() : nullptr)
        pServer->QueryInfo(index, &value, sizeof(value), &cbOut);
    *pValue = cbOut ? value : T{};
    return S_OK;
}

HRESULT QRDEServerInfo::readText(uint32_t index, BSTR *pValue, const char *pszName)
{
    HRESULT hrc = outPointerCheck(pValue, pszName);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    ConsoleQRDPServer *pServer = parent() ? parent()->consoleQRDPServer() : nullptr;
    uint32_t cbOut = 0;
    if (pServer)
        pServer->QueryInfo(index, nullptr, 0, &cbOut);
    if (cbOut == 0)
    {
        com::Bstr().detachTo(pValue);
        return S_OK;
    }
    std::vector<char> buffer;
    try
    {
        buffer.resize(size_t(cbOut) + 1);
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    uint32_t cbRead = 0;
    pServer->QueryInfo(index, buffer.data(), cbOut, &cbRead);
    buffer[cbOut] = '\0';
    com::Bstr(buffer.data()).detachTo(pValue);
    return S_OK;
}

HRESULT QRDEServerInfo::get_Active(BOOL *aActive)
{
    uint32_t u32 = 0;
    HRESULT const hrc = readNumber(QRDE_QI_ACTIVE, &u32, "aActive");
    if (SUCCEEDED(hrc))
        *aActive = u32 != 0;
    return hrc;
}

HRESULT QRDEServerInfo::get_Port(LONG *aPort)
{
    uint32_t u32 = 0;
    HRESULT const hrc = readNumber(QRDE_QI_PORT, &u32, "aPort");
    if (SUCCEEDED(hrc))
    {
        // Without a glue the port is unknown, as before a server reported it.
        ConsoleQRDPServer *pServer = parent() ? parent()->consoleQRDPServer() : nullptr;
        *aPort = pServer ? LONG(pServer->boundPort()) : -1;
    }
    return hrc;
}

HRESULT QRDEServerInfo::get_NumberOfClients(ULONG *aNumberOfClients)
{
    uint32_t u32 = 0;
    HRESULT const hrc = readNumber(QRDE_QI_NUMBER_OF_CLIENTS, &u32, "aNumberOfClients");
    if (SUCCEEDED(hrc))
        *aNumberOfClients = u32;
    return hrc;
}

namespace {

HRESULT topBitCleared(HRESULT hrc, uint64_t u64, LONG64 *pValue)
{
    if (SUCCEEDED(hrc))
        *pValue = LONG64(u64 & ~(uint64_t(1) << 63));
    return hrc;
}

} // namespace

HRESULT QRDEServerInfo::get_BeginTime(LONG64 *aBeginTime)
{
    uint64_t u64 = 0;
    HRESULT const hrc = readNumber(QRDE_QI_BEGIN_TIME, &u64, "aBeginTime");
    if (SUCCEEDED(hrc))
        *aBeginTime = LONG64(u64);
    return hrc;
}

HRESULT QRDEServerInfo::get_EndTime(LONG64 *aEndTime)
{
    uint64_t u64 = 0;
    HRESULT const hrc = readNumber(QRDE_QI_END_TIME, &u64, "aEndTime");
    if (SUCCEEDED(hrc))
        *aEndTime = LONG64(u64);
    return hrc;
}

HRESULT QRDEServerInfo::get_BytesSent(LONG64 *aBytesSent)
{
    uint64_t u64 = 0;
    return topBitCleared(readNumber(QRDE_QI_BYTES_SENT, &u64, "aBytesSent"), u64, aBytesSent);
}

HRESULT QRDEServerInfo::get_BytesSentTotal(LONG64 *aBytesSentTotal)
{
    uint64_t u64 = 0;
    return topBitCleared(readNumber(QRDE_QI_BYTES_SENT_TOTAL, &u64, "aBytesSentTotal"), u64, aBytesSentTotal);
}

HRESULT QRDEServerInfo::get_BytesReceived(LONG64 *aBytesReceived)
{
    uint64_t u64 = 0;
    return topBitCleared(readNumber(QRDE_QI_BYTES_RECEIVED, &u64, "aBytesReceived"), u64, aBytesReceived);
}

HRESULT QRDEServerInfo::get_BytesReceivedTotal(LONG64 *aBytesReceivedTotal)
{
    uint64_t u64 = 0;
    return topBitCleared(readNumber(QRDE_QI_BYTES_RECEIVED_TOTAL, &u64, "aBytesReceivedTotal"), u64,
                         aBytesReceivedTotal);
}

HRESULT QRDEServerInfo::get_User(BSTR *aUser)
{
    return readText(QRDE_QI_USER, aUser, "aUser");
}

HRESULT QRDEServerInfo::get_Domain(BSTR *aDomain)
{
    return readText(QRDE_QI_DOMAIN, aDomain, "aDomain");
}

HRESULT QRDEServerInfo::get_ClientName(BSTR *aClientName)
{
    return readText(QRDE_QI_CLIENT_NAME, aClientName, "aClientName");
}

HRESULT QRDEServerInfo::get_ClientIP(BSTR *aClientIP)
{
    return readText(QRDE_QI_CLIENT_IP, aClientIP, "aClientIP");
}

HRESULT QRDEServerInfo::get_ClientVersion(ULONG *aClientVersion)
{
    uint32_t u32 = 0;
    HRESULT const hrc = readNumber(QRDE_QI_CLIENT_VERSION, &u32, "aClientVersion");
    if (SUCCEEDED(hrc))
        *aClientVersion = u32;
    return hrc;
}

HRESULT QRDEServerInfo::get_EncryptionStyle(ULONG *aEncryptionStyle)
{
    uint32_t u32 = 0;
    HRESULT const hrc = readNumber(QRDE_QI_ENCRYPTION_STYLE, &u32, "aEncryptionStyle");
    if (SUCCEEDED(hrc))
        *aEncryptionStyle = u32;
    return hrc;
}
