// IDispatch: slots 3 to 6 of every dual interface of the API, ahead of the interface's own
// members. The type information those slots would serve is not modelled.
#pragma once

#include <com/bstr.h>
#include <com/unknown.h>

struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

struct IDispatch : IUnknown
{
    virtual HRESULT GetTypeInfoCount(UINT *pcInfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iInfo, LCID idLocale, ITypeInfo **ppInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR *papwszNames, UINT cNames, LCID idLocale,
                                  DISPID *paidMembers) = 0;
    virtual HRESULT Invoke(DISPID idMember, REFIID iid, LCID idLocale, WORD fFlags, DISPPARAMS *pParams,
                           VARIANT *pResult, EXCEPINFO *pException, UINT *piBadArg) = 0;
};

inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
template <>
struct ComIIDOf<IDispatch>
{
    static constexpr const IID &iid = IID_IDispatch;
};
