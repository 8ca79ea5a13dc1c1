// Feeds arbitrary bytes to the UTF-8, UTF-16 and Latin-1 validation and conversion functions
// and checks that they agree with each other and that every accepted text round-trips.
#include <rt/latin1.h>
#include <rt/string.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool fOk, const char *pszWhat)
{
    if (!fOk)
    {
        std::fprintf(stderr, "invariant broken: %s\n", pszWhat);
        std::abort();
    }
}

/** The input as UTF-8 text limited to its size (it may hold zeros, which end the text). */
void checkUtf8(const std::string &str)
{
    const char *psz = str.c_str();
    size_t const cb = str.size();
    size_t const cchText = strnlen(psz, cb);

    // The validator and the single code-point decoder accept and refuse alike.
    int const rcValid = RTStrValidateEncodingEx(psz, cb, 0);
    int rcWalk = VINF_SUCCESS;
    size_t cCpsWalk = 0;
    const char *pszCur = psz;
    for (size_t cchLeft = cb;;)
    {
        RTUNICP cp;
        int rc = RTStrGetCpNEx(&pszCur, &cchLeft, &cp);
        if (rc == VERR_END_OF_STRING || (RT_SUCCESS(rc) && cp == 0))
            break;
        if (RT_FAILURE(rc))
        {
            rcWalk = rc;
            break;
        }
        cCpsWalk++;
        // Stepping back from after a code point lands on its first byte.
        const char *pszPrev = RTStrPrevCp(psz, pszCur);
        RTUNICP cpAgain = RTStrGetCp(pszPrev);
        check(cpAgain == cp, "RTStrPrevCp finds the start of the code point just read");
    }
    check(rcWalk == rcValid, "validator and decoder agree");
    size_t cCps = 0;
    check(RTStrUniLenEx(psz, cb, &cCps) == rcValid, "RTStrUniLenEx status");
    check(cCps == (RT_SUCCESS(rcValid) ? cCpsWalk : 0), "RTStrUniLenEx count");

    // UTF-8 -> UTF-16 -> UTF-8 is the identity on accepted text.
    size_t cwc = 0;
    int const rcUtf16 = RTStrCalcUtf16LenEx(psz, cb, &cwc);
    // It may stop earlier, at a code point above U+10FFFF, but refuses nothing else.
    check(rcUtf16 == VERR_CANT_RECODE_AS_UTF16 || rcUtf16 == rcValid,
          "UTF-16 length pass refuses what the validator refuses, and more only above U+10FFFF");
    PRTUTF16 pwsz = nullptr;
    size_t cwc2 = 0;
    check(RTStrToUtf16ExTag(psz, cb, &pwsz, 0, &cwc2, "fuzz") == rcUtf16, "RTStrToUtf16ExTag status");
    if (RT_SUCCESS(rcUtf16))
    {
        check(cwc2 == cwc && RTUtf16Len(pwsz) == cwc, "UTF-16 length");
        char *pszBack = nullptr;
        size_t cchBack = 0;
        check(RTUtf16ToUtf8ExTag(pwsz, RTSTR_MAX, &pszBack, 0, &cchBack, "fuzz") == VINF_SUCCESS, "back to UTF-8");
        check(cchBack == cchText && std::memcmp(pszBack, psz, cchText) == 0, "UTF-8 round trip");
        RTStrFree(pszBack);

        // The caller's buffer: exactly big enough works, one unit less writes nothing.
        std::vector<RTUTF16> buf(cwc + 1, 0x5555);
        PRTUTF16 pwszBuf = buf.data();
        check(RTStrToUtf16ExTag(psz, cb, &pwszBuf, buf.size(), nullptr, "fuzz") == VINF_SUCCESS, "exact buffer");
        check(std::memcmp(pwszBuf, pwsz, (cwc + 1) * sizeof(RTUTF16)) == 0, "same units in the caller's buffer");
        if (cwc > 0)
        {
            std::vector<RTUTF16> small(cwc, 0x5555);
            pwszBuf = small.data();
            check(RTStrToUtf16ExTag(psz, cb, &pwszBuf, small.size(), nullptr, "fuzz") == VERR_BUFFER_OVERFLOW
                  && small[0] == 0x5555, "short buffer is refused untouched");
        }
    }
    RTUtf16Free(pwsz);

    // Code points re-encode to the same bytes.
    PRTUNICP paCps = nullptr;
    check(RTStrToUniEx(psz, cb, &paCps, 0, nullptr) == rcValid, "RTStrToUniEx status");
    if (paCps)
    {
        std::string strBack;
        for (PRTUNICP pCp = paCps; *pCp; pCp++)
        {
            char ach[8];
            strBack.append(ach, RTStrPutCp(ach, *pCp));
        }
        check(strBack == std::string(psz, cchText), "code points re-encode to the same bytes");
        RTMemFree(paCps);
    }

    // Latin-1: accepted exactly when every code point is 0xFF or below, and it comes back.
    char *pszLatin1 = nullptr;
    int const rcLatin1 = RTStrToLatin1ExTag(psz, cb, &pszLatin1, 0, nullptr, "fuzz");
    if (RT_SUCCESS(rcLatin1))
    {
        char *pszBack = nullptr;
        check(RTLatin1ToUtf8Tag(pszLatin1, &pszBack, "fuzz") == VINF_SUCCESS, "Latin-1 back to UTF-8");
        check(std::strlen(pszBack) == cchText && std::memcmp(pszBack, psz, cchText) == 0, "Latin-1 round trip");
        RTStrFree(pszBack);
    }
    RTStrFree(pszLatin1);

    // The zero-terminated functions on the text up to its first zero.
    std::string const strText(psz, cchText);
    bool const fTextValid = RTStrIsValidEncoding(strText.c_str());
    std::string strPurged = strText;
    size_t const cReplaced = RTStrPurgeEncoding(strPurged.data());
    check(RTStrIsValidEncoding(strPurged.c_str()) && (cReplaced == 0) == fTextValid, "purge leaves valid text");

    std::string const strCopy = strText;
    check(RTStrICmp(strText.c_str(), strCopy.c_str()) == 0, "RTStrICmp of equal texts");
    check(RTStrNICmp(strText.c_str(), strCopy.c_str(), cchText / 2 + 1) == 0, "RTStrNICmp of equal texts");
    RTStrIStr(strText.c_str(), strCopy.c_str() + cchText / 2);
    for (bool fUpper : { false, true })
    {
        std::vector<char> conv(strText.begin(), strText.end());
        conv.push_back('\0');
        char *pszConv = fUpper ? RTStrToUpper(conv.data()) : RTStrToLower(conv.data());
        check(std::strlen(pszConv) <= cchText, "case conversion never lengthens");
        check(!fTextValid || RTStrIsValidEncoding(pszConv), "case conversion keeps valid text valid");
        // Both mappings are idempotent, so a converted valid text still equals the original.
        check(!fTextValid || RTStrICmp(pszConv, strText.c_str()) == 0, "converted text compares equal");
    }
}

/** The input as UTF-16 units (a trailing odd byte is dropped). */
void checkUtf16(const uint8_t *pb, size_t cb)
{
    std::u16string wstr(cb / 2, u'\0');
    std::memcpy(wstr.data(), pb, wstr.size() * sizeof(RTUTF16));
    PCRTUTF16 pwsz = wstr.c_str();
    size_t const cwc = wstr.size();
    size_t const cwcText = RTUtf16Len(pwsz) < cwc ? RTUtf16Len(pwsz) : cwc;

    // The decoder agrees with the UTF-8 length pass.
    int rcWalk = VINF_SUCCESS;
    for (PCRTUTF16 pwc = pwsz; pwc < pwsz + cwcText;)
    {
        RTUNICP cp;
        int rc = RTUtf16GetCpExInternal(&pwc, &cp);
        if (RT_FAILURE(rc))
        {
            rcWalk = rc;
            break;
        }
    }
    size_t cch = 0;
    int const rcUtf8 = RTUtf16CalcUtf8LenEx(pwsz, cwc, &cch);
    check(rcUtf8 == rcWalk, "UTF-16 decoder and UTF-8 length pass agree");

    char *psz = nullptr;
    check(RTUtf16ToUtf8ExTag(pwsz, cwc, &psz, 0, nullptr, "fuzz") == rcUtf8, "RTUtf16ToUtf8ExTag status");
    if (psz)
    {
        check(std::strlen(psz) == cch && RTStrIsValidEncoding(psz), "UTF-8 result is valid");
        PRTUTF16 pwszBack = nullptr;
        check(RTStrToUtf16Tag(psz, &pwszBack, "fuzz") == VINF_SUCCESS, "back to UTF-16");
        check(std::u16string(pwszBack) == std::u16string(pwsz, cwcText), "UTF-16 round trip");
        RTUtf16Free(pwszBack);
        RTStrFree(psz);
    }

    char *pszLatin1 = nullptr;
    if (RT_SUCCESS(RTUtf16ToLatin1ExTag(pwsz, cwc, &pszLatin1, 0, nullptr, "fuzz")))
    {
        PRTUTF16 pwszBack = nullptr;
        check(RTLatin1ToUtf16Tag(pszLatin1, &pwszBack, "fuzz") == VINF_SUCCESS, "Latin-1 back to UTF-16");
        check(std::u16string(pwszBack) == std::u16string(pwsz, cwcText), "Latin-1 round trip");
        RTUtf16Free(pwszBack);
    }
    RTStrFree(pszLatin1);

    std::u16string const wstrText(pwsz, cwcText);
    std::u16string const wstrCopy = wstrText;
    check(RTUtf16ICmp(wstrText.c_str(), wstrCopy.c_str()) == 0, "RTUtf16ICmp of equal texts");
    for (bool fUpper : { false, true })
    {
        std::u16string wstrConv = wstrText;
        fUpper ? RTUtf16ToUpper(wstrConv.data()) : RTUtf16ToLower(wstrConv.data());
        check(RTUtf16Len(wstrConv.c_str()) == cwcText, "UTF-16 case conversion keeps the length");
        // Exactly sized copies let the sanitizers see reads past either string.
        std::vector<RTUTF16> a(wstrConv.begin(), wstrConv.end()), b(wstrText.begin(), wstrText.end());
        a.push_back(0);
        b.push_back(0);
        RTUtf16ICmp(a.data(), b.data());
        RTUtf16ICmp(b.data(), a.data());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    checkUtf8(std::string(reinterpret_cast<const char *>(pb), cb));
    checkUtf16(pb, cb);
    return 0;
}
