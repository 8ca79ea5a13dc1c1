// The licence queries' shared rules.
#include "ext-pack-license.h"

#include <main/ext-pack-util.h>

#include <rt/utf16.h>
#include <rt/utf8.h>

HRESULT extPackLicenseFileName(QuillstoneBase *pObj, BSTR a_bstrPreferredLocale, BSTR a_bstrPreferredLanguage,
                               BSTR a_bstrFormat, BSTR *a_pbstrLicense, com::Utf8Str &rstrFile)
{
    HRESULT hrc = pObj->outPointerCheck(a_pbstrLicense, "a_pbstrLicense");
    if (SUCCEEDED(hrc))
        hrc = pObj->argumentNotNullCheck(a_bstrPreferredLocale, "a_bstrPreferredLocale");
    if (SUCCEEDED(hrc))
        hrc = pObj->argumentNotNullCheck(a_bstrPreferredLanguage, "a_bstrPreferredLanguage");
    if (SUCCEEDED(hrc))
        hrc = pObj->argumentNotNullCheck(a_bstrFormat, "a_bstrFormat");
    if (FAILED(hrc))
        return hrc;

    size_t const cwcLocale = RTUtf16Len(a_bstrPreferredLocale);
    size_t const cwcLanguage = RTUtf16Len(a_bstrPreferredLanguage);
    if (cwcLocale != 0 && cwcLocale != 2)
        return pObj->setError(E_FAIL, "The preferred locale is a two character string or empty.");
    if (cwcLanguage != 0 && cwcLanguage != 2)
        return pObj->setError(E_FAIL, "The preferred lanuage is a two character string or empty.");
    com::Utf8Str const strFormat(a_bstrFormat);
    if (strFormat != "html" && strFormat != "rtf" && strFormat != "txt")
        return pObj->setError(E_FAIL, "The license format can only have the values 'html', 'rtf' and 'txt'.");

    com::Utf8Str const strLocale(a_bstrPreferredLocale);
    com::Utf8Str const strLanguage(a_bstrPreferredLanguage);
    if (cwcLocale && cwcLanguage)
        rstrFile = com::Utf8StrFmt("%s-%s_%s.%s", kszExtPackLicenseNamePrefix, strLocale.c_str(), strLanguage.c_str(),
                                   strFormat.c_str());
    else if (cwcLocale)
        rstrFile = com::Utf8StrFmt("%s-%s.%s", kszExtPackLicenseNamePrefix, strLocale.c_str(), strFormat.c_str());
    else if (cwcLanguage)
        rstrFile = com::Utf8StrFmt("%s-_%s.%s", kszExtPackLicenseNamePrefix, strLanguage.c_str(), strFormat.c_str());
    else
        rstrFile = com::Utf8StrFmt("%s.%s", kszExtPackLicenseNamePrefix, strFormat.c_str());
    return S_OK;
}

com::Bstr extPackLicenseText(const char *pch, size_t cb)
{
    com::Bstr bstrText;
    if (RT_SUCCESS(RTStrValidateEncodingEx(pch, cb, 0)))
        bstrText.copyFromN(pch, cb);
    return bstrText;
}
