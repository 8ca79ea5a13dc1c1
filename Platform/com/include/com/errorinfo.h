// IErrorInfo: the error object that a failed call leaves on the calling thread (slots 3 to
// 7, right after IUnknown). The API's extended error interface builds on it.
#pragma once

#include <com/bstr.h>
#include <com/unknown.h>

struct IErrorInfo : IUnknown
{
    virtual HRESULT GetGUID(GUID *aGuid) = 0;
    virtual HRESULT GetSource(BSTR *aSource) = 0;
    virtual HRESULT GetDescription(BSTR *aDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR *aHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD *aHelpContext) = 0;
};

inline constexpr IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
