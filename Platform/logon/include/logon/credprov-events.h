// A start for the logon interface's side of a credential's events: every notice but the
// field strings accepted and dropped. The logon interface program and tests derive from it.
#pragma once

#include <logon/credprov.h>

namespace logon {

struct CredentialEventsBase : ICredentialProviderCredentialEvents
{
    HRESULT SetFieldState(ICredentialProviderCredential *, DWORD, CREDENTIAL_PROVIDER_FIELD_STATE) override { return S_OK; }
    HRESULT SetFieldInteractiveState(ICredentialProviderCredential *, DWORD,
                                     CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) override
    {
        return S_OK;
    }
    HRESULT SetFieldCheckbox(ICredentialProviderCredential *, DWORD, BOOL, LPCWSTR) override { return S_OK; }
    HRESULT SetFieldBitmap(ICredentialProviderCredential *, DWORD, HBITMAP) override { return S_OK; }
    HRESULT SetFieldComboBoxSelectedItem(ICredentialProviderCredential *, DWORD, DWORD) override { return S_OK; }
    HRESULT DeleteFieldComboBoxItem(ICredentialProviderCredential *, DWORD, DWORD) override { return S_OK; }
    HRESULT AppendFieldComboBoxItem(ICredentialProviderCredential *, DWORD, LPCWSTR) override { return S_OK; }
    HRESULT SetFieldSubmitButton(ICredentialProviderCredential *, DWORD, DWORD) override { return S_OK; }
    HRESULT OnCreatingWindow(HWND *phwndOwner) override
    {
        if (phwndOwner)
            *phwndOwner = nullptr;
        return S_OK;
    }
};

} // namespace logon
