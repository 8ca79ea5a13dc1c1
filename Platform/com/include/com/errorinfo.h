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
template <>
struct ComIIDOf<IErrorInfo>
{
    static constexpr const IID &iid = IID_IErrorInfo;
};

// The calling thread's error slot: the error object that the last failed call left behind.

/**
 * Hands the thread's error object to the caller (the reference moves with it) and clears the
 * slot: S_OK, or S_FALSE with null when the slot is empty. dwReserved must be 0.
 */
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo **ppErrorInfo) noexcept;
/** Puts an error object into the slot (taking a reference of its own); null clears it. */
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo *pErrorInfo) noexcept;
