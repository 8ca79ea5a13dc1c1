// The logon interface's credential-provider binary interface: the scenarios, field and status
// values, the descriptor and serialisation records, and the four interfaces in their slot order.
// The interface ids are this system's own.
#pragma once

#include <com/unknown.h>

using LPWSTR = char16_t *;
using LPCWSTR = const char16_t *;
using NTSTATUS = int32_t;
using HBITMAP = void *;
using HWND = struct QuilWindow *;

enum CREDENTIAL_PROVIDER_USAGE_SCENARIO : int32_t
{
    CPUS_INVALID = 0,
    CPUS_LOGON = 1,
    CPUS_UNLOCK_WORKSTATION = 2,
    CPUS_CHANGE_PASSWORD = 3,
    CPUS_CREDUI = 4,
    CPUS_PLAP = 5,
};

enum CREDENTIAL_PROVIDER_FIELD_TYPE : int32_t
{
    CPFT_INVALID = 0,
    CPFT_LARGE_TEXT = 1,
    CPFT_SMALL_TEXT = 2,
    CPFT_COMMAND_LINK = 3,
    CPFT_EDIT_TEXT = 4,
    CPFT_PASSWORD_TEXT = 5,
    CPFT_TILE_IMAGE = 6,
    CPFT_CHECKBOX = 7,
    CPFT_COMBOBOX = 8,
    CPFT_SUBMIT_BUTTON = 9,
};

enum CREDENTIAL_PROVIDER_FIELD_STATE : int32_t
{
    CPFS_HIDDEN = 0,
    CPFS_DISPLAY_IN_SELECTED_TILE = 1,
    CPFS_DISPLAY_IN_DESELECTED_TILE = 2,
    CPFS_DISPLAY_IN_BOTH = 3,
};

enum CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE : int32_t
{
    CPFIS_NONE = 0,
    CPFIS_READONLY = 1,
    CPFIS_DISABLED = 2,
    CPFIS_FOCUSED = 3,
};

enum CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE : int32_t
{
    CPGSR_NO_CREDENTIAL_NOT_FINISHED = 0,
    CPGSR_NO_CREDENTIAL_FINISHED = 1,
    CPGSR_RETURN_CREDENTIAL_FINISHED = 2,
    CPGSR_RETURN_NO_CREDENTIAL_FINISHED = 3,
};

enum CREDENTIAL_PROVIDER_STATUS_ICON : int32_t
{
    CPSI_NONE = 0,
    CPSI_ERROR = 1,
    CPSI_WARNING = 2,
    CPSI_SUCCESS = 3,
};

inline constexpr DWORD CREDENTIAL_PROVIDER_NO_DEFAULT = 0xFFFFFFFF;

struct CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR
{
    DWORD dwFieldID;
    CREDENTIAL_PROVIDER_FIELD_TYPE cpft;
    LPWSTR pszLabel;
    GUID guidFieldType;
};

struct CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION
{
    ULONG ulAuthenticationPackage;
    CLSID clsidCredentialProvider;
    ULONG cbSerialization;
    BYTE *rgbSerialization;
};

/** The serialised interactive logon of the Negotiate package, 64-bit layout. */
inline constexpr uint32_t KerbInteractiveLogon = 2;
inline constexpr uint32_t KerbWorkstationUnlockLogon = 7;
inline constexpr size_t kcbKerbUnlockLogonHeader = 64;

struct ICredentialProviderEvents : IUnknown
{
    virtual HRESULT CredentialsChanged(uintptr_t upAdviseContext) = 0;
};

struct ICredentialProviderCredential;

struct ICredentialProviderCredentialEvents : IUnknown
{
    virtual HRESULT SetFieldState(ICredentialProviderCredential *pcpc, DWORD dwFieldID,
                                  CREDENTIAL_PROVIDER_FIELD_STATE cpfs) = 0;
    virtual HRESULT SetFieldInteractiveState(ICredentialProviderCredential *pcpc, DWORD dwFieldID,
                                             CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE cpfis) = 0;
    virtual HRESULT SetFieldString(ICredentialProviderCredential *pcpc, DWORD dwFieldID, LPCWSTR psz) = 0;
    virtual HRESULT SetFieldCheckbox(ICredentialProviderCredential *pcpc, DWORD dwFieldID, BOOL bChecked,
                                     LPCWSTR pszLabel) = 0;
    virtual HRESULT SetFieldBitmap(ICredentialProviderCredential *pcpc, DWORD dwFieldID, HBITMAP hbmp) = 0;
    virtual HRESULT SetFieldComboBoxSelectedItem(ICredentialProviderCredential *pcpc, DWORD dwFieldID,
                                                 DWORD dwSelectedItem) = 0;
    virtual HRESULT DeleteFieldComboBoxItem(ICredentialProviderCredential *pcpc, DWORD dwFieldID, DWORD dwItem) = 0;
    virtual HRESULT AppendFieldComboBoxItem(ICredentialProviderCredential *pcpc, DWORD dwFieldID,
                                            LPCWSTR pszItem) = 0;
    virtual HRESULT SetFieldSubmitButton(ICredentialProviderCredential *pcpc, DWORD dwFieldID,
                                         DWORD dwAdjacentTo) = 0;
    virtual HRESULT OnCreatingWindow(HWND *phwndOwner) = 0;
};

struct ICredentialProviderCredential : IUnknown
{
    virtual HRESULT Advise(ICredentialProviderCredentialEvents *pcpce) = 0;
    virtual HRESULT UnAdvise() = 0;
    virtual HRESULT SetSelected(BOOL *pbAutoLogon) = 0;
    virtual HRESULT SetDeselected() = 0;
    virtual HRESULT GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE *pcpfs,
                                  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE *pcpfis) = 0;
    virtual HRESULT GetStringValue(DWORD dwFieldID, LPWSTR *ppsz) = 0;
    virtual HRESULT GetBitmapValue(DWORD dwFieldID, HBITMAP *phbmp) = 0;
    virtual HRESULT GetCheckboxValue(DWORD dwFieldID, BOOL *pbChecked, LPWSTR *ppszLabel) = 0;
    virtual HRESULT GetSubmitButtonValue(DWORD dwFieldID, DWORD *pdwAdjacentTo) = 0;
    virtual HRESULT GetComboBoxValueCount(DWORD dwFieldID, DWORD *pcItems, DWORD *pdwSelectedItem) = 0;
    virtual HRESULT GetComboBoxValueAt(DWORD dwFieldID, DWORD dwItem, LPWSTR *ppszItem) = 0;
    virtual HRESULT SetStringValue(DWORD dwFieldID, LPCWSTR psz) = 0;
    virtual HRESULT SetCheckboxValue(DWORD dwFieldID, BOOL bChecked) = 0;
    virtual HRESULT SetComboBoxSelectedValue(DWORD dwFieldID, DWORD dwSelectedItem) = 0;
    virtual HRESULT CommandLinkClicked(DWORD dwFieldID) = 0;
    virtual HRESULT GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE *pcpgsr,
                                     CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION *pcpcs, LPWSTR *ppszOptionalStatusText,
                                     CREDENTIAL_PROVIDER_STATUS_ICON *pcpsiOptionalStatusIcon) = 0;
    virtual HRESULT ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus, LPWSTR *ppszOptionalStatusText,
                                 CREDENTIAL_PROVIDER_STATUS_ICON *pcpsiOptionalStatusIcon) = 0;
};

struct ICredentialProvider : IUnknown
{
    virtual HRESULT SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags) = 0;
    virtual HRESULT SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION *pcpcs) = 0;
    virtual HRESULT Advise(ICredentialProviderEvents *pcpe, uintptr_t upAdviseContext) = 0;
    virtual HRESULT UnAdvise() = 0;
    virtual HRESULT GetFieldDescriptorCount(DWORD *pdwCount) = 0;
    virtual HRESULT GetFieldDescriptorAt(DWORD dwIndex, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR **ppcpfd) = 0;
    virtual HRESULT GetCredentialCount(DWORD *pdwCount, DWORD *pdwDefault, BOOL *pbAutoLogonWithDefault) = 0;
    virtual HRESULT GetCredentialAt(DWORD dwIndex, ICredentialProviderCredential **ppcpc) = 0;
};

inline constexpr IID IID_ICredentialProviderEvents = {0x5a0e1c31, 0x7d42, 0x4b6e, {0x9a, 0x13, 0x2f, 0x6c, 0x80, 0x11, 0x4e, 0x01}};
inline constexpr IID IID_ICredentialProviderCredentialEvents = {0x5a0e1c31, 0x7d42, 0x4b6e, {0x9a, 0x13, 0x2f, 0x6c, 0x80, 0x11, 0x4e, 0x02}};
inline constexpr IID IID_ICredentialProviderCredential = {0x5a0e1c31, 0x7d42, 0x4b6e, {0x9a, 0x13, 0x2f, 0x6c, 0x80, 0x11, 0x4e, 0x03}};
inline constexpr IID IID_ICredentialProvider = {0x5a0e1c31, 0x7d42, 0x4b6e, {0x9a, 0x13, 0x2f, 0x6c, 0x80, 0x11, 0x4e, 0x04}};

template <>
struct ComIIDOf<ICredentialProviderEvents>
{
    static constexpr const IID &iid = IID_ICredentialProviderEvents;
};
template <>
struct ComIIDOf<ICredentialProviderCredentialEvents>
{
    static constexpr const IID &iid = IID_ICredentialProviderCredentialEvents;
};
template <>
struct ComIIDOf<ICredentialProviderCredential>
{
    static constexpr const IID &iid = IID_ICredentialProviderCredential;
};
template <>
struct ComIIDOf<ICredentialProvider>
{
    static constexpr const IID &iid = IID_ICredentialProvider;
};
