// What installed packs and pack files share of their licence queries: the argument rules and
// the licence file's name, and the text a licence file gives.
#pragma once

#include <main/quillstone-base.h>

#include <glue/bstr.h>
#include <glue/utf8str.h>

/**
 * The checks of QueryLicense (output, then locale, language and format, errors set on pObj)
 * and the name of the licence file they ask for: "ExtPack-license" with "-<locale>" and
 * "_<language>" as given, then ".<format>".
 */
HRESULT extPackLicenseFileName(QuillstoneBase *pObj, BSTR a_bstrPreferredLocale, BSTR a_bstrPreferredLanguage,
                               BSTR a_bstrFormat, BSTR *a_pbstrLicense, com::Utf8Str &rstrFile);

/** The licence text of cb bytes at pch; empty when it is empty or not UTF-8. */
com::Bstr extPackLicenseText(const char *pch, size_t cb);
