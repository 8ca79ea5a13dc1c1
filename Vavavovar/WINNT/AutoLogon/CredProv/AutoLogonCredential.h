// The one credential tile: user name, password and domain from the host, serialised for the
// Negotiate package; the field and state tables it is made from.
#pragma once

#include <logon/credprov.h>

#include <cstddef>

namespace credprov {

class CredentialProvider;

/** Field ids. */
enum : DWORD
{
    kFieldTileImage = 0,
    kFieldUsername = 1,
    kFieldPassword = 2,
    kFieldDomainName = 3,
    kFieldSubmit = 4,
};
inline constexpr DWORD kcFields = 5;

struct FieldDescriptor
{
    DWORD dwFieldID;
    CREDENTIAL_PROVIDER_FIELD_TYPE cpft;
    const char16_t *pwszLabel;
};
/** In the order of GetFieldDescriptorAt. */
extern const FieldDescriptor g_aFieldDescriptors[kcFields];

struct FieldStatePair
{
    CREDENTIAL_PROVIDER_FIELD_STATE cpfs;
    CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE cpfis;
};
/** By field id. */
extern const FieldStatePair g_aFieldStatePairs[kcFields];

/** A task-allocated copy of a descriptor with its label duplicated; the copy is freed and
 *  *ppcpfd cleared when the label cannot be. */
HRESULT fieldDescriptorCopy(const FieldDescriptor &desc, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR **ppcpfd) noexcept;

/** The Negotiate package's interactive logon (message type 2 or 7) in one task-allocated block:
 *  the 64-byte head, then domain, user name and password characters. */
HRESULT kerbInteractiveUnlockLogonPack(uint32_t uMessageType, const char16_t *pwszDomain, const char16_t *pwszUser,
                                       const char16_t *pwszPassword, BYTE **ppbSerialization,
                                       ULONG *pcbSerialization) noexcept;

class AutoLogonCredential final : public ICredentialProviderCredential
{
public:
    explicit AutoLogonCredential(CredentialProvider *pProvider);

    /** The scenario, the descriptors, the states and the submit button's text. */
    HRESULT Initialize(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus) noexcept;
    /** Replaces the fields from UTF-8 (an absent or empty string leaves its field). */
    void Update(const char *pszUser, const char *pszPassword, const char *pszDomain) noexcept;

    HRESULT QueryInterface(REFIID iid, void **ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Advise(ICredentialProviderCredentialEvents *pcpce) override;
    HRESULT UnAdvise() override;
    HRESULT SetSelected(BOOL *pbAutoLogon) override;
    HRESULT SetDeselected() override;
    HRESULT GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE *pcpfs,
                          CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE *pcpfis) override;
    HRESULT GetStringValue(DWORD dwFieldID, LPWSTR *ppsz) override;
    HRESULT GetBitmapValue(DWORD dwFieldID, HBITMAP *phbmp) override;
    HRESULT GetCheckboxValue(DWORD dwFieldID, BOOL *pbChecked, LPWSTR *ppszLabel) override;
    HRESULT GetSubmitButtonValue(DWORD dwFieldID, DWORD *pdwAdjacentTo) override;
    HRESULT GetComboBoxValueCount(DWORD dwFieldID, DWORD *pcItems, DWORD *pdwSelectedItem) override;
    HRESULT GetComboBoxValueAt(DWORD dwFieldID, DWORD dwItem, LPWSTR *ppszItem) override;
    HRESULT SetStringValue(DWORD dwFieldID, LPCWSTR psz) override;
    HRESULT SetCheckboxValue(DWORD dwFieldID, BOOL bChecked) override;
    HRESULT SetComboBoxSelectedValue(DWORD dwFieldID, DWORD dwSelectedItem) override;
    HRESULT CommandLinkClicked(DWORD dwFieldID) override;
    HRESULT GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE *pcpgsr,
                             CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION *pcpcs, LPWSTR *ppszOptionalStatusText,
                             CREDENTIAL_PROVIDER_STATUS_ICON *pcpsiOptionalStatusIcon) override;
    HRESULT ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus, LPWSTR *ppszOptionalStatusText,
                         CREDENTIAL_PROVIDER_STATUS_ICON *pcpsiOptionalStatusIcon) override;

    /** For tests: a field's string as it is now (null when absent). */
    const char16_t *FieldString(DWORD dwFieldID) const noexcept { return m_apwszFields[dwFieldID]; }

private:
    ~AutoLogonCredential();
    /** Zeros over user name, password and domain in place; the logon interface is told. */
    void fieldsWipe() noexcept;
    /** Replaces a field with a task-allocated copy (the old one wiped and freed). */
    HRESULT fieldSet(DWORD dwFieldID, const char16_t *pwsz) noexcept;
    HRESULT fieldSetUtf8(DWORD dwFieldID, const char *psz) noexcept;
    /** The account whose full name is pwszFullName, or null (task-allocated). */
    static char16_t *accountByFullName(const char16_t *pwszFullName) noexcept;

    ULONG m_cRefs = 1;
    CredentialProvider *m_pProvider;
    CREDENTIAL_PROVIDER_USAGE_SCENARIO m_enmUsageScenario = CPUS_INVALID;
    CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR m_aDescriptors[kcFields]{};
    FieldStatePair m_aStates[kcFields]{};
    char16_t *m_apwszFields[kcFields]{};
    ICredentialProviderCredentialEvents *m_pEvents = nullptr;
};

} // namespace credprov
