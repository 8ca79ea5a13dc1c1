// The notify object's methods and the rule that decides where the bridged filter binds.
//
// Linux notes:
// - The machine's registry keys are read through the Win32 registry calls over the registry
//   store (see win/registry.h); their errors become 0x8007xxxx as on the platform.
#include "QuilNetFltNobj.h"

#include <com/taskmem.h>
#include <win/registry.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

/** A task-memory string that the engine handed out, freed at scope end. */
class NobjTaskString
{
public:
    NobjTaskString() = default;
    NobjTaskString(const NobjTaskString &) = delete;
    NobjTaskString &operator=(const NobjTaskString &) = delete;
    ~NobjTaskString() { CoTaskMemFree(m_pwsz); }
    LPWSTR *out() noexcept { return &m_pwsz; }
    std::u16string_view view() const noexcept { return m_pwsz ? std::u16string_view(m_pwsz) : std::u16string_view(); }

private:
    LPWSTR m_pwsz = nullptr;
};

/** An open registry key, closed at scope end. */
class NobjRegKey
{
public:
    NobjRegKey() = default;
    NobjRegKey(const NobjRegKey &) = delete;
    NobjRegKey &operator=(const NobjRegKey &) = delete;
    ~NobjRegKey() { close(); }
    win::HKEY get() const noexcept { return m_hKey; }
    win::HKEY *out() noexcept { return &m_hKey; }
    void close() noexcept
    {
        if (m_hKey)
            win::RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }

private:
    win::HKEY m_hKey = nullptr;
};

/** Whole-string comparison ignoring the case of ASCII letters. */
bool nobjEqualsIgnoreCase(std::u16string_view str, std::u16string_view strOther) noexcept
{
    if (str.size() != strOther.size())
        return false;
    auto const fnLower = [](char16_t wc) { return wc >= u'A' && wc <= u'Z' ? char16_t(wc - u'A' + u'a') : wc; };
    for (size_t i = 0; i < str.size(); ++i)
        if (fnLower(str[i]) != fnLower(strOther[i]))
            return false;
    return true;
}

/**
 * A string value read into a buffer of cbMax bytes. False when it cannot be read (missing, too
 * long, not a string); the text ends at its first terminator.
 */
bool nobjReadString(win::HKEY hKey, const char16_t *pwszName, uint32_t cbMax, std::u16string &rstr)
{
    std::u16string strBuf(cbMax / sizeof(char16_t), u'\0');
    uint32_t cb = static_cast<uint32_t>(strBuf.size() * sizeof(char16_t));
    uint32_t uType = 0;
    if (win::RegQueryValueExW(hKey, pwszName, nullptr, &uType, reinterpret_cast<uint8_t *>(strBuf.data()), &cb) !=
            win::ERROR_SUCCESS ||
        uType != win::REG_SZ)
        return false;
    strBuf.resize(cb / sizeof(char16_t));
    rstr.assign(strBuf.c_str());
    return true;
}

/** An unsigned number in decimal, or with a "0x" (hexadecimal) or "0" (octal) prefix, as a whole. */
bool nobjParseUnsigned(std::u16string_view str, unsigned long long &ru)
{
    std::string strAscii;
    for (char16_t wc : str)
    {
        if (wc > 0x7f)
            return false;
        strAscii += static_cast<char>(wc);
    }
    // strtoull would also take leading blanks and signs; a number here starts with a digit.
    if (strAscii.empty() || strAscii[0] < '0' || strAscii[0] > '9')
        return false;
    char *pszEnd = nullptr;
    errno = 0;
    ru = std::strtoull(strAscii.c_str(), &pszEnd, 0);
    return errno == 0 && *pszEnd == '\0';
}

/** Opens the class key of the component's driver: Enum\<device node> names it in "Driver". */
HRESULT nobjOpenClassKey(INetCfgComponent *pComponent, NobjRegKey &rClassKey)
{
    NobjTaskString devNodeId;
    HRESULT hrc = pComponent->GetPnpDevNodeId(devNodeId.out());
    if (FAILED(hrc))
        return hrc;
    std::u16string strDriver;
    {
        NobjRegKey enumKey;
        std::u16string const strEnum = u"SYSTEM\\CurrentControlSet\\Enum\\" + std::u16string(devNodeId.view());
        long lErr = win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, strEnum.c_str(), 0, win::KEY_READ, enumKey.out());
        if (lErr != win::ERROR_SUCCESS)
            return win::HRESULT_FROM_WIN32(lErr);
        strDriver.resize(520 / sizeof(char16_t));
        uint32_t cb = 520;
        lErr = win::RegQueryValueExW(enumKey.get(), u"Driver", nullptr, nullptr,
                                     reinterpret_cast<uint8_t *>(strDriver.data()), &cb);
        if (lErr != win::ERROR_SUCCESS)
            return win::HRESULT_FROM_WIN32(lErr);
        strDriver.resize(std::u16string_view(strDriver.c_str()).size());
    }
    std::u16string const strClass = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + strDriver;
    long const lErr = win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, strClass.c_str(), 0, win::KEY_READ, rClassKey.out());
    return win::HRESULT_FROM_WIN32(lErr);
}

/** Whether the filter may bind to this component; a failure leaves the answer unset. */
HRESULT nobjComponentRule(INetCfgComponent *pComponent, bool &rfBind)
{
    DWORD fCharacteristics = 0;
    HRESULT hrc = pComponent->GetCharacteristics(&fCharacteristics);
    if (FAILED(hrc))
        return hrc;
    if (fCharacteristics & NCF_HIDDEN)
    {
        rfBind = false;
        return S_OK;
    }
    NobjTaskString id;
    hrc = pComponent->GetId(id.out());
    if (FAILED(hrc))
        return hrc;

    if (nobjEqualsIgnoreCase(id.view(), u"*msloop"))
    {
        // The loopback adapter: only while its medium is Ethernet (0).
        NobjRegKey classKey;
        hrc = nobjOpenClassKey(pComponent, classKey);
        if (FAILED(hrc))
            return hrc;
        std::u16string strMedium;
        unsigned long long uMedium = 0;
        rfBind = !nobjReadString(classKey.get(), u"Medium", 128, strMedium) || !nobjParseUnsigned(strMedium, uMedium) ||
                 uMedium == 0;
        return S_OK;
    }
    if (nobjEqualsIgnoreCase(id.view(), u"mol_QuilNetAdp"))
    {
        rfBind = false; // our own host-only adapters
        return S_OK;
    }

    NobjRegKey classKey;
    hrc = nobjOpenClassKey(pComponent, classKey);
    if (FAILED(hrc))
        return hrc;
    NobjRegKey interfacesKey;
    long const lErr = win::RegOpenKeyExW(classKey.get(), u"Ndi\\Interfaces", 0, win::KEY_READ, interfacesKey.out());
    classKey.close();
    if (lErr != win::ERROR_SUCCESS)
        return win::HRESULT_FROM_WIN32(lErr);
    std::u16string strLowerRange;
    rfBind = nobjReadString(interfacesKey.get(), u"LowerRange", 520, strLowerRange) &&
             (strLowerRange.find(u"ethernet") != std::u16string::npos || strLowerRange.find(u"wan") != std::u16string::npos);
    return S_OK;
}

/**
 * Applies the component rule to the lower component of each binding interface of the path, in
 * order, up to the first failure or refusal. A path without binding interfaces is not bound:
 * the filter binds only where the rule said yes.
 */
HRESULT nobjEvaluatePath(INetCfgBindingPath *pPath, bool &rfBind)
{
    rfBind = false;
    if (!pPath)
        return E_POINTER;
    IEnumNetCfgBindingInterface *pEnum = nullptr;
    HRESULT hrc = pPath->EnumBindingInterfaces(&pEnum);
    if (FAILED(hrc))
        return hrc;
    hrc = pEnum->Reset();
    while (SUCCEEDED(hrc))
    {
        INetCfgBindingInterface *pInterface = nullptr;
        ULONG cFetched = 0;
        hrc = pEnum->Next(1, &pInterface, &cFetched);
        if (hrc != S_OK || cFetched != 1 || !pInterface)
        {
            if (SUCCEEDED(hrc))
                hrc = S_OK; // the end of the path
            break;
        }
        INetCfgComponent *pLower = nullptr;
        hrc = pInterface->GetLowerComponent(&pLower);
        if (SUCCEEDED(hrc))
        {
            bool fBind = false;
            hrc = nobjComponentRule(pLower, fBind);
            if (SUCCEEDED(hrc))
                rfBind = fBind;
            pLower->Release();
        }
        pInterface->Release();
        if (SUCCEEDED(hrc) && !rfBind)
            break;
    }
    pEnum->Release();
    return hrc;
}

HRESULT nobjAnswer(INetCfgBindingPath *pPath)
{
    bool fBind = false;
    HRESULT const hrc = nobjEvaluatePath(pPath, fBind);
    return SUCCEEDED(hrc) && fBind ? S_OK : NETCFG_S_DISABLE_QUERY;
}

} // namespace

void QuilNetFltNobj::releaseReferences() noexcept
{
    if (m_pNetCfg)
        m_pNetCfg->Release();
    if (m_pComponent)
        m_pComponent->Release();
    m_pNetCfg = nullptr;
    m_pComponent = nullptr;
}

void QuilNetFltNobj::FinalRelease() noexcept
{
    releaseReferences();
}

HRESULT QuilNetFltNobj::Initialize(INetCfgComponent *pIComp, INetCfg *pINetCfg, BOOL fInstalling)
{
    releaseReferences();
    if (pINetCfg)
    {
        pINetCfg->AddRef();
        m_pNetCfg = pINetCfg;
    }
    if (pIComp)
    {
        pIComp->AddRef();
        m_pComponent = pIComp;
    }
    m_fInstalling = fInstalling != FALSE;
    return S_OK;
}

HRESULT QuilNetFltNobj::ApplyRegistryChanges()
{
    return S_OK;
}

HRESULT QuilNetFltNobj::ApplyPnpChanges(INetCfgPnpReconfigCallback *)
{
    return S_OK;
}

HRESULT QuilNetFltNobj::CancelChanges()
{
    return S_OK;
}

HRESULT QuilNetFltNobj::QueryBindingPath(DWORD, INetCfgBindingPath *pIPath)
{
    return nobjAnswer(pIPath);
}

HRESULT QuilNetFltNobj::NotifyBindingPath(DWORD dwChangeFlag, INetCfgBindingPath *pIPath)
{
    if ((dwChangeFlag & NCN_ENABLE) && !(dwChangeFlag & NCN_REMOVE))
        return nobjAnswer(pIPath);
    return S_OK;
}
