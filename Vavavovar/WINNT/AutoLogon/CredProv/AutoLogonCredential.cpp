// The credential: its fields from the host's credentials, the serialisation for the logon, and
// the wipes of user name, password and domain.
#include "AutoLogonCredential.h"

#include "CredentialProvider.h"
#include "QuilCredProv.h"

#include <AutoLogon/AutoLogon.h>
#include <QuilCredProv/QuilCredProvClassId.h>

#include <com/taskmem.h>
#include <logon/logon-system.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/mem.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <cstring>
#include <string>

namespace credprov {

const FieldDescriptor g_aFieldDescriptors[kcFields] = {
    {kFieldTileImage, CPFT_TILE_IMAGE, u"Image"},
    {kFieldUsername, CPFT_LARGE_TEXT, u"Username"},
    {kFieldPassword, CPFT_PASSWORD_TEXT, u"Password"},
    {kFieldSubmit, CPFT_SUBMIT_BUTTON, u"Submit"},
    {kFieldDomainName, CPFT_LARGE_TEXT, u"Domain Name"},
};

const FieldStatePair g_aFieldStatePairs[kcFields] = {
    {CPFS_DISPLAY_IN_BOTH, CPFIS_NONE},
    {CPFS_DISPLAY_IN_BOTH, CPFIS_NONE},
    {CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_FOCUSED},
    {CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE},
    {CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_FOCUSED},
};

namespace {

constexpr uint32_t kErrorArithmeticOverflow = 534;
constexpr size_t kcwcCountedStringMax = 32767;
constexpr size_t kcwcPasswordMax = 128;

/** A failing Windows error as a result. */
HRESULT hresultFromWin32(uint32_t uError)
{
    return uError ? static_cast<HRESULT>(0x80070000 | (uError & 0xFFFF)) : S_OK;
}

/** A failing NT status as a result. */
HRESULT hresultFromNt(int32_t status)
{
    return static_cast<HRESULT>(static_cast<uint32_t>(status) | 0x10000000);
}

size_t utf16Length(const char16_t *pwsz)
{
    return std::char_traits<char16_t>::length(pwsz);
}

HRESULT taskStrDup(const char16_t *pwsz, char16_t **ppwszCopy)
{
    size_t const cb = (utf16Length(pwsz) + 1) * sizeof(char16_t);
    auto *pwszCopy = static_cast<char16_t *>(CoTaskMemAlloc(cb));
    if (!pwszCopy)
    {
        *ppwszCopy = nullptr;
        return E_OUTOFMEMORY;
    }
    std::memcpy(pwszCopy, pwsz, cb);
    *ppwszCopy = pwszCopy;
    return S_OK;
}

void utf16Wipe(char16_t *pwsz)
{
    if (pwsz)
        autologon::wipe(pwsz, utf16Length(pwsz) * sizeof(char16_t));
}

/** A counted string's length in bytes: E_INVALIDARG when absent, an overflow when too long. */
HRESULT countedLength(const char16_t *pwsz, uint16_t *pcb)
{
    if (!pwsz)
        return E_INVALIDARG;
    size_t const cwc = utf16Length(pwsz);
    if (cwc > kcwcCountedStringMax)
        return hresultFromWin32(kErrorArithmeticOverflow);
    *pcb = static_cast<uint16_t>(cwc * sizeof(char16_t));
    return S_OK;
}

void putU16(BYTE *pb, uint16_t u)
{
    std::memcpy(pb, &u, sizeof(u));
}
void putU32(BYTE *pb, uint32_t u)
{
    std::memcpy(pb, &u, sizeof(u));
}
void putU64(BYTE *pb, uint64_t u)
{
    std::memcpy(pb, &u, sizeof(u));
}

struct LogonResult
{
    NTSTATUS status;
    NTSTATUS substatus;
    const char16_t *pwszText;
    CREDENTIAL_PROVIDER_STATUS_ICON icon;
};
constexpr LogonResult g_aLogonResults[] = {
    {static_cast<NTSTATUS>(0xC000006D), 0, u"Incorrect password or username.", CPSI_ERROR},
    {static_cast<NTSTATUS>(0xC000006E), static_cast<NTSTATUS>(0xC0000072), u"The account is disabled.", CPSI_WARNING},
};

} // namespace

HRESULT fieldDescriptorCopy(const FieldDescriptor &desc, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR **ppcpfd) noexcept
{
    auto *pCopy = static_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR *>(
        CoTaskMemAlloc(sizeof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR)));
    if (!pCopy)
    {
        *ppcpfd = nullptr;
        return E_OUTOFMEMORY;
    }
    *pCopy = {};
    pCopy->dwFieldID = desc.dwFieldID;
    pCopy->cpft = desc.cpft;
    if (desc.pwszLabel)
    {
        HRESULT const hrc = taskStrDup(desc.pwszLabel, &pCopy->pszLabel);
        if (FAILED(hrc))
        {
            CoTaskMemFree(pCopy);
            *ppcpfd = nullptr;
            return hrc;
        }
    }
    *ppcpfd = pCopy;
    return S_OK;
}

HRESULT kerbInteractiveUnlockLogonPack(uint32_t uMessageType, const char16_t *pwszDomain, const char16_t *pwszUser,
                                       const char16_t *pwszPassword, BYTE **ppbSerialization,
                                       ULONG *pcbSerialization) noexcept
{
    uint16_t cbDomain = 0, cbUser = 0, cbPassword = 0;
    HRESULT hrc = countedLength(pwszDomain, &cbDomain);
    if (SUCCEEDED(hrc))
        hrc = countedLength(pwszUser, &cbUser);
    if (SUCCEEDED(hrc))
        hrc = countedLength(pwszPassword, &cbPassword);
    if (FAILED(hrc))
        return hrc;

    size_t const cb = kcbKerbUnlockLogonHeader + cbDomain + cbUser + cbPassword;
    auto *pb = static_cast<BYTE *>(CoTaskMemAlloc(cb));
    if (!pb)
        return E_OUTOFMEMORY;
    std::memset(pb, 0, kcbKerbUnlockLogonHeader);
    putU32(pb, uMessageType);
    // Each counted string: length, maximum length (the same), padding, then the offset of its
    // characters from the start of the block.
    size_t offChars = kcbKerbUnlockLogonHeader;
    struct
    {
        size_t offField;
        const char16_t *pwsz;
        uint16_t cb;
    } const aStrings[] = {{8, pwszDomain, cbDomain}, {24, pwszUser, cbUser}, {40, pwszPassword, cbPassword}};
    for (const auto &str : aStrings)
    {
        putU16(pb + str.offField, str.cb);
        putU16(pb + str.offField + 2, str.cb);
        putU64(pb + str.offField + 8, offChars);
        std::memcpy(pb + offChars, str.pwsz, str.cb);
        offChars += str.cb;
    }
    *ppbSerialization = pb;
    *pcbSerialization = static_cast<ULONG>(cb);
    return S_OK;
}

AutoLogonCredential::AutoLogonCredential(CredentialProvider *pProvider)
    : m_pProvider(pProvider)
{
    moduleObjectCount++;
}

AutoLogonCredential::~AutoLogonCredential()
{
    fieldsWipe();
    for (DWORD i = 0; i < kcFields; i++)
    {
        CoTaskMemFree(m_aDescriptors[i].pszLabel);
        m_aDescriptors[i].pszLabel = nullptr;
        CoTaskMemFree(m_apwszFields[i]);
        m_apwszFields[i] = nullptr;
    }
    if (m_pEvents)
        m_pEvents->Release();
    moduleObjectCount--;
}

HRESULT AutoLogonCredential::Initialize(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus) noexcept
{
    m_enmUsageScenario = cpus;
    for (DWORD i = 0; i < kcFields; i++)
    {
        m_aDescriptors[i] = {};
        m_aDescriptors[i].dwFieldID = g_aFieldDescriptors[i].dwFieldID;
        m_aDescriptors[i].cpft = g_aFieldDescriptors[i].cpft;
        if (g_aFieldDescriptors[i].pwszLabel)
        {
            HRESULT const hrc = taskStrDup(g_aFieldDescriptors[i].pwszLabel, &m_aDescriptors[i].pszLabel);
            if (FAILED(hrc))
                return hrc;
        }
    }
    for (DWORD i = 0; i < kcFields; i++)
        m_aStates[i] = g_aFieldStatePairs[i];
    return fieldSet(kFieldSubmit, u"Submit");
}

HRESULT AutoLogonCredential::fieldSet(DWORD dwFieldID, const char16_t *pwsz) noexcept
{
    char16_t *pwszNew = nullptr;
    HRESULT const hrc = taskStrDup(pwsz, &pwszNew);
    if (FAILED(hrc))
        return hrc;
    utf16Wipe(m_apwszFields[dwFieldID]);
    CoTaskMemFree(m_apwszFields[dwFieldID]);
    m_apwszFields[dwFieldID] = pwszNew;
    return S_OK;
}

HRESULT AutoLogonCredential::fieldSetUtf8(DWORD dwFieldID, const char *psz) noexcept
{
    PRTUTF16 pwsz = nullptr;
    int const rc = RTStrToUtf16(psz, &pwsz);
    if (RT_FAILURE(rc))
        return E_FAIL;
    HRESULT const hrc = fieldSet(dwFieldID, pwsz);
    utf16Wipe(pwsz);
    RTUtf16Free(pwsz);
    return hrc;
}

char16_t *AutoLogonCredential::accountByFullName(const char16_t *pwszFullName) noexcept
{
    char16_t *pwszFound = nullptr;
    uint32_t uResume = 0;
    uint32_t uStatus = 0;
    do
    {
        uint8_t *pbBuf = nullptr;
        uint32_t cRead = 0, cTotal = 0;
        uStatus = NetUserEnum(nullptr, 2, FILTER_NORMAL_ACCOUNT, &pbBuf, MAX_PREFERRED_LENGTH, &cRead, &cTotal,
                              &uResume);
        if ((uStatus == NERR_Success || uStatus == QUIL_LOGON_ERROR_MORE_DATA) && pbBuf)
        {
            auto const *paInfo = reinterpret_cast<const USER_INFO_2 *>(pbBuf);
            for (uint32_t i = 0; i < cRead && !pwszFound; i++)
                if (paInfo[i].usri2_full_name && StrCmpIW(pwszFullName, paInfo[i].usri2_full_name) == 0)
                    taskStrDup(paInfo[i].usri2_name, &pwszFound);
        }
        if (pbBuf)
            NetApiBufferFree(pbBuf);
    } while (uStatus == QUIL_LOGON_ERROR_MORE_DATA && !pwszFound);
    return pwszFound;
}

void AutoLogonCredential::Update(const char *pszUser, const char *pszPassword, const char *pszDomain) noexcept
{
    if (pszDomain && *pszDomain)
        fieldSetUtf8(kFieldDomainName, pszDomain);
    if (pszUser && *pszUser && SUCCEEDED(fieldSetUtf8(kFieldUsername, pszUser)))
    {
        if (char16_t *pwszAccount = accountByFullName(m_apwszFields[kFieldUsername]))
        {
            fieldSet(kFieldUsername, pwszAccount);
            CoTaskMemFree(pwszAccount);
        }
        else
        {
            // "user@domain": the part before the first "@" and the part after it, when both exist.
            std::u16string const text(m_apwszFields[kFieldUsername]);
            size_t const off = text.find(u'@');
            if (off != std::u16string::npos && off > 0 && off + 1 < text.size())
            {
                std::u16string user = text.substr(0, off), domain = text.substr(off + 1);
                fieldSet(kFieldUsername, user.c_str());
                fieldSet(kFieldDomainName, domain.c_str());
                std::fill(user.begin(), user.end(), u'\0');
                std::fill(domain.begin(), domain.end(), u'\0');
            }
        }
    }
    if (pszPassword && *pszPassword)
        fieldSetUtf8(kFieldPassword, pszPassword);
}

void AutoLogonCredential::fieldsWipe() noexcept
{
    for (DWORD id : {kFieldUsername, kFieldPassword, kFieldDomainName})
    {
        utf16Wipe(m_apwszFields[id]);
        if (m_pEvents)
            m_pEvents->SetFieldString(this, id, nullptr);
    }
}

HRESULT AutoLogonCredential::QueryInterface(REFIID iid, void **ppvObject)
{
    if (!ppvObject)
        return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_ICredentialProviderCredential)
    {
        *ppvObject = static_cast<ICredentialProviderCredential *>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG AutoLogonCredential::AddRef()
{
    return ++m_cRefs;
}

ULONG AutoLogonCredential::Release()
{
    ULONG const cRefs = --m_cRefs;
    if (!cRefs)
        delete this;
    return cRefs;
}

HRESULT AutoLogonCredential::Advise(ICredentialProviderCredentialEvents *pcpce)
{
    if (pcpce)
        pcpce->AddRef();
    if (m_pEvents)
        m_pEvents->Release();
    m_pEvents = pcpce;
    return S_OK;
}

HRESULT AutoLogonCredential::UnAdvise()
{
    fieldsWipe();
    if (m_pProvider)
        m_pProvider->OnCredentialsWiped();
    if (m_pEvents)
    {
        m_pEvents->Release();
        m_pEvents = nullptr;
    }
    return S_OK;
}

HRESULT AutoLogonCredential::SetSelected(BOOL *pbAutoLogon)
{
    if (pbAutoLogon)
        *pbAutoLogon = FALSE;
    return S_OK;
}

HRESULT AutoLogonCredential::SetDeselected()
{
    char16_t *const pwszPassword = m_apwszFields[kFieldPassword];
    if (!pwszPassword)
        return S_OK;
    size_t cwc = 0;
    while (cwc < kcwcPasswordMax && pwszPassword[cwc])
        cwc++;
    if (cwc == kcwcPasswordMax)
        return E_INVALIDARG;
    autologon::wipe(pwszPassword, cwc * sizeof(char16_t));
    CoTaskMemFree(pwszPassword);
    m_apwszFields[kFieldPassword] = nullptr;
    HRESULT const hrc = taskStrDup(u"", &m_apwszFields[kFieldPassword]);
    if (m_pEvents)
        m_pEvents->SetFieldString(this, kFieldPassword, m_apwszFields[kFieldPassword]);
    return hrc;
}

HRESULT AutoLogonCredential::GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE *pcpfs,
                                           CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE *pcpfis)
{
    if (dwFieldID >= kcFields || !pcpfs || !pcpfis)
        return E_INVALIDARG;
    *pcpfs = m_aStates[dwFieldID].cpfs;
    *pcpfis = m_aStates[dwFieldID].cpfis;
    return S_OK;
}

HRESULT AutoLogonCredential::GetStringValue(DWORD dwFieldID, LPWSTR *ppsz)
{
    if (dwFieldID >= kcFields || !ppsz)
        return E_INVALIDARG;
    return taskStrDup(m_apwszFields[dwFieldID] ? m_apwszFields[dwFieldID] : u"", ppsz);
}

HRESULT AutoLogonCredential::GetBitmapValue(DWORD, HBITMAP *)
{
    return E_NOTIMPL;
}

HRESULT AutoLogonCredential::GetCheckboxValue(DWORD, BOOL *, LPWSTR *)
{
    return E_NOTIMPL;
}

HRESULT AutoLogonCredential::GetSubmitButtonValue(DWORD dwFieldID, DWORD *pdwAdjacentTo)
{
    if (dwFieldID != kFieldSubmit || !pdwAdjacentTo)
        return E_INVALIDARG;
    *pdwAdjacentTo = kFieldPassword;
    return S_OK;
}

HRESULT AutoLogonCredential::GetComboBoxValueCount(DWORD, DWORD *, DWORD *)
{
    return E_NOTIMPL;
}

HRESULT AutoLogonCredential::GetComboBoxValueAt(DWORD, DWORD, LPWSTR *)
{
    return E_NOTIMPL;
}

HRESULT AutoLogonCredential::SetStringValue(DWORD, LPCWSTR)
{
    return E_NOTIMPL;
}

HRESULT AutoLogonCredential::SetCheckboxValue(DWORD, BOOL)
{
    return E_NOTIMPL;
}

HRESULT AutoLogonCredential::SetComboBoxSelectedValue(DWORD, DWORD)
{
    return E_NOTIMPL;
}

HRESULT AutoLogonCredential::CommandLinkClicked(DWORD)
{
    return E_NOTIMPL;
}

HRESULT AutoLogonCredential::GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE *pcpgsr,
                                              CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION *pcpcs,
                                              LPWSTR *ppszOptionalStatusText,
                                              CREDENTIAL_PROVIDER_STATUS_ICON *pcpsiOptionalStatusIcon)
{
    (void)ppszOptionalStatusText;
    (void)pcpsiOptionalStatusIcon;
    if (!pcpgsr || !pcpcs)
        return E_INVALIDARG;
    char16_t wszComputerName[16];
    uint32_t cwcComputerName = 16;
    if (!GetComputerNameW(wszComputerName, &cwcComputerName))
        return hresultFromWin32(GetLastError());

    const char16_t *pwszDomain = m_apwszFields[kFieldDomainName] ? m_apwszFields[kFieldDomainName] : wszComputerName;
    uint32_t uMessageType = 0;
    if (m_enmUsageScenario == CPUS_LOGON)
        uMessageType = KerbInteractiveLogon;
    else if (m_enmUsageScenario == CPUS_UNLOCK_WORKSTATION)
        uMessageType = KerbWorkstationUnlockLogon;
    // Strings are checked before the scenario, as the counted strings are made first.
    uint16_t cbIgnored = 0;
    for (const char16_t *pwsz : {pwszDomain, static_cast<const char16_t *>(m_apwszFields[kFieldUsername]),
                                 static_cast<const char16_t *>(m_apwszFields[kFieldPassword])})
    {
        HRESULT const hrc = countedLength(pwsz, &cbIgnored);
        if (FAILED(hrc))
            return hrc;
    }
    if (!uMessageType)
        return E_FAIL;

    BYTE *pbSerialization = nullptr;
    ULONG cbSerialization = 0;
    HRESULT hrc = kerbInteractiveUnlockLogonPack(uMessageType, pwszDomain, m_apwszFields[kFieldUsername],
                                                 m_apwszFields[kFieldPassword], &pbSerialization, &cbSerialization);
    if (FAILED(hrc))
        return hrc;

    LSA_HANDLE hLsa = nullptr;
    int32_t status = LsaConnectUntrusted(&hLsa);
    ULONG ulPackage = 0;
    if (status >= 0)
    {
        char szNegotiate[] = "Negotiate";
        LSA_STRING const name{9, 10, szNegotiate};
        uint32_t uPackage = 0;
        status = LsaLookupAuthenticationPackage(hLsa, &name, &uPackage);
        ulPackage = uPackage;
        LsaDeregisterLogonProcess(hLsa);
    }
    if (status < 0)
    {
        // The block holds the password: it does not outlive the failure.
        autologon::wipe(pbSerialization, cbSerialization);
        CoTaskMemFree(pbSerialization);
        return hresultFromNt(status);
    }
    pcpcs->ulAuthenticationPackage = ulPackage;
    pcpcs->clsidCredentialProvider = CLSID_QuilCredProvider;
    pcpcs->cbSerialization = cbSerialization;
    pcpcs->rgbSerialization = pbSerialization;
    *pcpgsr = CPGSR_RETURN_CREDENTIAL_FINISHED;
    return S_OK;
}

HRESULT AutoLogonCredential::ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus, LPWSTR *ppszOptionalStatusText,
                                          CREDENTIAL_PROVIDER_STATUS_ICON *pcpsiOptionalStatusIcon)
{
    if (ppszOptionalStatusText)
        *ppszOptionalStatusText = nullptr;
    if (pcpsiOptionalStatusIcon)
        *pcpsiOptionalStatusIcon = CPSI_NONE;
    for (const LogonResult &result : g_aLogonResults)
        if (result.status == ntsStatus && result.substatus == ntsSubstatus && ppszOptionalStatusText
            && SUCCEEDED(taskStrDup(result.pwszText, ppszOptionalStatusText)) && pcpsiOptionalStatusIcon)
            *pcpsiOptionalStatusIcon = result.icon;

    char16_t *pwszMessage = nullptr;
    HMODULE const hNtDll = LoadLibraryW(u"NTDLL.DLL");
    if (hNtDll)
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM,
                       hNtDll, static_cast<uint32_t>(ntsStatus), 0, reinterpret_cast<char16_t *>(&pwszMessage), 0,
                       nullptr);
    if (ntsStatus < 0)
    {
        if (pwszMessage)
            RTLogBackdoorPrintf("QuilCredProv: %ls\n", pwszMessage);
        fieldsWipe();
    }
    LocalFree(pwszMessage);
    if (hNtDll)
        FreeLibrary(hNtDll);
    return S_OK;
}

} // namespace credprov
