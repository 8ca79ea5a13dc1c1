// The remote display settings' internal operations.
#include <server/hardware/qrde-server.h>

#include <server/root/qrde-library.h>

#include <glue/error-info.h>
#include <glue/safearray.h>

#include <rt/err.h>

#include <cstring>
#include <vector>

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

namespace {

/** The property whose value the server checks as a port list. */
constexpr const char *g_pszTcpPorts = "TCP/Ports";

/** One port number: 1 to 5 digits, 1 to 65535 (0 when it is none). */
unsigned portOf(const char *pszBegin, const char *pszEnd) noexcept
{
    size_t const cch = size_t(pszEnd - pszBegin);
    if (cch < 1 || cch > 5)
        return 0;
    unsigned uPort = 0;
    for (const char *pch = pszBegin; pch < pszEnd; pch++)
    {
        if (*pch < '0' || *pch > '9')
            return 0;
        uPort = uPort * 10 + unsigned(*pch - '0');
    }
    return uPort <= 65535 ? uPort : 0;
}

} // namespace

bool QRDEServer::isValidPortList(const com::Utf8Str &strPorts) noexcept
{
    const char *psz = strPorts.c_str();
    if (!*psz)
        return false;
    while (*psz)
    {
        const char *pszItemEnd = std::strchr(psz, ',');
        if (!pszItemEnd)
            pszItemEnd = psz + std::strlen(psz);
        if (pszItemEnd == psz)
            return false; // a leading comma or two in a row
        const char *pszDash = static_cast<const char *>(std::memchr(psz, '-', size_t(pszItemEnd - psz)));
        unsigned const uFirst = portOf(psz, pszDash ? pszDash : pszItemEnd);
        // A range runs upwards: the server could not bind a reversed one.
        unsigned const uLast = pszDash ? portOf(pszDash + 1, pszItemEnd) : uFirst;
        if (!uFirst || !uLast || uLast < uFirst)
            return false;
        psz = *pszItemEnd ? pszItemEnd + 1 : pszItemEnd; // one trailing comma ends the list
    }
    return true;
}

template <class FnRestore>
HRESULT QRDEServer::restartOrRestore(FnRestore &&fnRestore)
{
    HRESULT const hrc = hardware::onQRDEServerChange(mParent, TRUE);
    if (SUCCEEDED(hrc))
        return S_OK;
    com::ErrorInfoKeeper eik;
    {
        util::AutoMultiWriteLock2 alock(mPeer, this);
        fnRestore(*mData.data());
    }
    hardware::onQRDEServerChange(mParent, TRUE);
    return hrc;
}

template <class T>
HRESULT QRDEServer::set(T QRDEServerData::*pField, const T &value, hardware::StateDependency enmDep, bool fHook)
{
    std::unique_lock<std::mutex> turn(changeLock(), std::defer_lock);
    if (fHook)
        turn.lock();
    T oldValue{};
    HRESULT hrcHook = S_OK;
    HRESULT const hrc = setField(
        mParent, enmDep, hardware::Modified_QRDEServer,
        [&](const QRDEServerData &d) {
            if (d.*pField == value)
                return hardware::S_UNCHANGED;
            oldValue = d.*pField;
            return S_OK;
        },
        [&](QRDEServerData &d) { d.*pField = value; },
        [&] {
            if (fHook)
                hrcHook = restartOrRestore([&](QRDEServerData &d) { d.*pField = oldValue; });
        });
    return FAILED(hrc) ? hrc : hrcHook;
}

// Under the read lock: a concurrent backup or rollback replaces the record the flag sits in.
HRESULT QRDEServer::get_Enabled(BOOL *aEnabled)
{
    return getField(aEnabled, "aEnabled", [](const QRDEServerData &d) { return d.fEnabled; });
}

HRESULT QRDEServer::put_Enabled(BOOL aEnabled)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    std::lock_guard<std::mutex> const turn(changeLock());
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::MutableOrSaved);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    BOOL fOld;
    {
        util::AutoWriteLock alock(this);
        if (mData->fEnabled == aEnabled)
            return S_OK;
        fOld = mData->fEnabled;
        mData.backup();
        mData->fEnabled = aEnabled;
    }
    hardware::machineSetModified(mParent, hardware::Modified_QRDEServer);
    dependency.release();
    return restartOrRestore([&](QRDEServerData &d) { d.fEnabled = fOld; });
}

HRESULT QRDEServer::get_AuthType(AuthType *aType)
{
    return getField(aType, "aType", [](const QRDEServerData &d) { return d.authType; });
}

HRESULT QRDEServer::put_AuthType(AuthType aType)
{
    // The settings file has no text for another type: saved, the machine would not load.
    HRESULT const hrc = argumentConditionCheck(aType >= AuthType_Null && aType <= AuthType_Guest, "aType",
                                               "an AuthType value");
    if (FAILED(hrc))
        return hrc;
    return set(&QRDEServerData::authType, aType, hardware::StateDependency::Mutable, true);
}

HRESULT QRDEServer::get_AuthTimeout(ULONG *aTimeout)
{
    return getField(aTimeout, "aTimeout", [](const QRDEServerData &d) { return d.ulAuthTimeout; });
}

HRESULT QRDEServer::put_AuthTimeout(ULONG aTimeout)
{
    return set(&QRDEServerData::ulAuthTimeout, aTimeout, hardware::StateDependency::Mutable, false);
}

HRESULT QRDEServer::get_AllowMultiConnection(BOOL *aAllowMultiConnection)
{
    return getField(aAllowMultiConnection, "aAllowMultiConnection",
                    [](const QRDEServerData &d) { return d.fAllowMultiConnection; });
}

HRESULT QRDEServer::put_AllowMultiConnection(BOOL aAllowMultiConnection)
{
    return set(&QRDEServerData::fAllowMultiConnection, aAllowMultiConnection, hardware::StateDependency::Mutable,
               true);
}

HRESULT QRDEServer::get_ReuseSingleConnection(BOOL *aReuseSingleConnection)
{
    return getField(aReuseSingleConnection, "aReuseSingleConnection",
                    [](const QRDEServerData &d) { return d.fReuseSingleConnection; });
}

HRESULT QRDEServer::put_ReuseSingleConnection(BOOL aReuseSingleConnection)
{
    return set(&QRDEServerData::fReuseSingleConnection, aReuseSingleConnection, hardware::StateDependency::Mutable,
               true);
}

HRESULT QRDEServer::get_QRDEExtPack(BSTR *aExtPack)
{
    HRESULT hrc = outPointerCheck(aExtPack, "aExtPack");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    com::Utf8Str strName;
    {
        util::AutoReadLock alock(this);
        strName = mData->strQrdeExtPack;
    }
    if (strName.isEmpty())
    {
        ComPtr<ISystemProperties> pProperties;
        hrc = hardware::machineSystemProperties(mParent, pProperties.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pProperties->get_DefaultQRDEExtPack(aExtPack);
        return hrc;
    }
    if (strName != s_pszBuiltInExtPack)
    {
        hrc = hardware::machineCheckQrdeExtPack(mParent, strName);
        if (FAILED(hrc))
            return hrc;
    }
    strName.cloneTo(aExtPack);
    return S_OK;
}

HRESULT QRDEServer::put_QRDEExtPack(BSTR aExtPack)
{
    HRESULT hrc = argumentNotNullCheck(aExtPack, "aExtPack");
    if (FAILED(hrc))
        return hrc;
    com::Utf8Str const strName(aExtPack);
    hrc = hardware::settingsTextCheck(this, strName, "aExtPack");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    if (strName.isNotEmpty() && strName != s_pszBuiltInExtPack)
    {
        hrc = hardware::machineCheckQrdeExtPack(mParent, strName);
        if (FAILED(hrc))
            return hrc;
    }
    return set(&QRDEServerData::strQrdeExtPack, strName, hardware::StateDependency::AnyState, true);
}

HRESULT QRDEServer::get_AuthLibrary(BSTR *aLibrary)
{
    HRESULT hrc = outPointerCheck(aLibrary, "aLibrary");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    com::Bstr bstrLibrary;
    {
        util::AutoReadLock alock(this);
        bstrLibrary = mData->strAuthLibrary;
    }
    if (!bstrLibrary.isEmpty())
    {
        bstrLibrary.cloneTo(aLibrary);
        return S_OK;
    }
    ComPtr<ISystemProperties> pProperties;
    hrc = hardware::machineSystemProperties(mParent, pProperties.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = pProperties->get_QRDEAuthLibrary(aLibrary);
    if (FAILED(hrc))
        return setError(hrc, "failed to query the library setting\n");
    return S_OK;
}

HRESULT QRDEServer::put_AuthLibrary(BSTR aLibrary)
{
    com::Utf8Str const strLibrary(aLibrary);
    HRESULT const hrc = hardware::settingsTextCheck(this, strLibrary, "aLibrary");
    if (FAILED(hrc))
        return hrc;
    // Null and empty are stored as null; the comparison tells null from anything else.
    com::Bstr const bstrLibrary(aLibrary && *aLibrary ? aLibrary : nullptr);
    return set(&QRDEServerData::strAuthLibrary, bstrLibrary, hardware::StateDependency::Mutable, true);
}

HRESULT QRDEServer::get_QRDEProperties(SAFEARRAY **aQRDEProperties)
{
    if (!aQRDEProperties)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    BOOL fEnabled;
    {
        util::AutoReadLock alock(this);
        fEnabled = mData->fEnabled;
    }
    com::SafeArray<BSTR> aNames;
    if (fEnabled)
    {
        com::Bstr bstrExtPack;
        HRESULT hrc = get_QRDEExtPack(bstrExtPack.asOutParam());
        if (FAILED(hrc))
            return hrc;
        com::Utf8Str const strExtPack(bstrExtPack);
        if (strExtPack.isEmpty())
            return E_FAIL;
        com::Utf8Str strLibrary("QuilQRDP");
        if (strExtPack != s_pszBuiltInExtPack
            && FAILED(hardware::machineQrdeLibraryPathForExtPack(mParent, strExtPack, &strLibrary)))
            return E_FAIL;
        RTLDRHANDLE hMod = NIL_RTLDRHANDLE;
        PFNQRDESUPPORTEDPROPERTIES pfnSupported = nullptr;
        if (RT_FAILURE(loadQRDELibrary(strLibrary.c_str(), &hMod, &pfnSupported)))
            return E_FAIL;
        std::vector<com::Utf8Str> vecNames;
        if (const char *const *papsz = pfnSupported())
            for (; *papsz; papsz++)
                vecNames.emplace_back(*papsz);
        RTLdrClose(hMod);
        aNames.resize(vecNames.size());
        for (size_t i = 0; i < vecNames.size(); i++)
            vecNames[i].cloneTo(&aNames[i]);
    }
    aNames.detachTo(aQRDEProperties);
    return S_OK;
}

HRESULT QRDEServer::SetQRDEProperty(BSTR aKey, BSTR aValue)
{
    com::Utf8Str const strKey(aKey);
    com::Utf8Str const strValue(aValue);
    HRESULT const hrc = hardware::propertyTextCheck(this, strKey, strValue);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return autoCaller.rc();
    std::lock_guard<std::mutex> const turn(changeLock());
    hardware::AutoStateDependency dependency(mParent, hardware::StateDependency::Mutable);
    if (FAILED(dependency.rc()))
        return dependency.rc();
    bool fHadKey;
    com::Utf8Str strOld;
    {
        // An ordinary key is written in place into a record a session object may share with its
        // peer, whose readers hold the peer's lock only: both locks, peer first.
        util::AutoMultiWriteLock2 alock(mPeer, this);
        auto const itOld = mData->mapProperties.find(strKey);
        fHadKey = itOld != mData->mapProperties.end();
        if (fHadKey)
            strOld = itOld->second;
        if (strKey == g_pszTcpPorts)
        {
            if (!isValidPortList(strValue))
                return setError(E_INVALIDARG,
                                "Invalid remote display port list '%s': give ports from 1 to 65535 and ranges of "
                                "them from the lower port to the higher one, separated by commas without spaces "
                                "(for example \"3389\" or \"5000-5010,5020\")",
                                strValue.c_str());
            if (hardware::propertyValue(mData->mapProperties, strKey) == strValue)
                return S_OK;
            mData.backup();
            mData->mapProperties[strKey] = strValue;
        }
        else if (!hardware::storeProperty(mData->mapProperties, strKey, strValue))
            return S_OK;
    }
    hardware::machineSetModified(mParent, hardware::Modified_QRDEServer);
    dependency.release();
    return restartOrRestore([&](QRDEServerData &d) {
        if (fHadKey)
            d.mapProperties[strKey] = strOld;
        else
            d.mapProperties.erase(strKey);
    });
}

HRESULT QRDEServer::GetQRDEProperty(BSTR aKey, BSTR *aValue)
{
    com::Utf8Str const strKey(aKey);
    return getField(aValue, "aValue", [&](const QRDEServerData &d) {
        auto const it = d.mapProperties.find(strKey);
        return it == d.mapProperties.end() ? com::Utf8Str() : it->second;
    });
}
