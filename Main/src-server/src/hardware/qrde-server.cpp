// The remote display settings' internal operations.
#include <server/hardware/qrde-server.h>

QRDEServer::QRDEServer() = default;
QRDEServer::~QRDEServer() = default;

HRESULT QRDEServer::init(Machine *aParent)
{
    return initNew(aParent, "QRDEServer::init", hardware::noFill);
}

HRESULT QRDEServer::init(Machine *aParent, QRDEServer *aThat)
{
    return initFrom(aParent, aThat, false, "aParent && aThat", "QRDEServer::init", hardware::noFill);
}

HRESULT QRDEServer::initCopy(Machine *aParent, QRDEServer *aThat)
{
    return initFrom(aParent, aThat, true, "aParent && aThat", "QRDEServer::initCopy", hardware::noFill);
}

void QRDEServer::uninit()
{
    uninitData();
}

HRESULT QRDEServer::loadSettings(const settings::QRDESettings &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    mData->fEnabled = data.fEnabled ? TRUE : FALSE;
    mData->authType = data.authType;
    mData->ulAuthTimeout = data.ulAuthTimeout;
    mData->strAuthLibrary = com::Bstr(data.strAuthLibrary);
    mData->fAllowMultiConnection = data.fAllowMultiConnection ? TRUE : FALSE;
    mData->fReuseSingleConnection = data.fReuseSingleConnection ? TRUE : FALSE;
    mData->strQrdeExtPack = data.strQRDEExtPack;
    mData->mapProperties = data.mapProperties;
    return S_OK;
}

HRESULT QRDEServer::saveSettings(settings::QRDESettings &data)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    data.fEnabled = mData->fEnabled != 0;
    data.authType = mData->authType;
    data.strAuthLibrary = com::Utf8Str(mData->strAuthLibrary);
    data.ulAuthTimeout = mData->ulAuthTimeout;
    data.fAllowMultiConnection = mData->fAllowMultiConnection != 0;
    data.fReuseSingleConnection = mData->fReuseSingleConnection != 0;
    data.strQRDEExtPack = mData->strQrdeExtPack;
    data.mapProperties = mData->mapProperties;
    return S_OK;
}
