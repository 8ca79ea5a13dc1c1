// QRDEServerInfo: what the remote display server reports about its connections, read from the
// server module through the console's remote display glue (0 or empty without a server).
#pragma once

#include <client/console-child.h>

#include <QuilAPINotImpl.h>

class QRDEServerInfo : public ConsoleChild<quilapifake::IQRDEServerInfoNotImpl>
{
public:
    QUIL_API_OBJECT(QRDEServerInfo, IQRDEServerInfo)

    /** E_INVALIDARG through the assertion report for a null parent. */
    HRESULT init(Console *aParent);

    HRESULT get_Active(BOOL *aActive) override;
    HRESULT get_Port(LONG *aPort) override;
    HRESULT get_NumberOfClients(ULONG *aNumberOfClients) override;
    HRESULT get_BeginTime(LONG64 *aBeginTime) override;
    HRESULT get_EndTime(LONG64 *aEndTime) override;
    HRESULT get_BytesSent(LONG64 *aBytesSent) override;
    HRESULT get_BytesSentTotal(LONG64 *aBytesSentTotal) override;
    HRESULT get_BytesReceived(LONG64 *aBytesReceived) override;
    HRESULT get_BytesReceivedTotal(LONG64 *aBytesReceivedTotal) override;
    HRESULT get_User(BSTR *aUser) override;
    HRESULT get_Domain(BSTR *aDomain) override;
    HRESULT get_ClientName(BSTR *aClientName) override;
    HRESULT get_ClientIP(BSTR *aClientIP) override;
    HRESULT get_ClientVersion(ULONG *aClientVersion) override;
    HRESULT get_EncryptionStyle(ULONG *aEncryptionStyle) override;

protected:
    QRDEServerInfo() = default;
    ~QRDEServerInfo() override = default;

private:
    template <class T>
    HRESULT readNumber(uint32_t index, T *pValue, const char *pszName);
    HRESULT readText(uint32_t index, BSTR *pValue, const char *pszName);
};
