// Base64 encoding and decoding.
#include <rt/base64.h>
#include <rt/err.h>

namespace {

// Converts between bytes and Base64 text broken into lines of 64 characters. Decoding and size
// queries share one routine, which either stores the bytes or only counts them. Encoding checks
// the buffer against the computed length first and then writes without further checks, so the
// length formula and the writing loop must agree on line breaks.
constexpr char g_achAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 64;

int sextet(char ch) noexcept
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return -1;
}

bool isSpace(char ch) noexcept
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v';
}

/**
 * Decodes into pbOut when given (cbOut bytes), always counting the bytes in *pcbTotal.
 * Returns VERR_BUFFER_OVERFLOW as soon as a byte does not fit.
 */
int decode(const char *psz, uint8_t *pbOut, size_t cbOut, size_t *pcbTotal, char **ppszEnd) noexcept
{
    size_t cb = 0;
    uint32_t uQuad = 0;
    unsigned cSextets = 0;
    // A null pbOut means counting only, with no limit; otherwise a byte past cbOut is refused
    // before it is written.
    auto put = [&](uint8_t b) {
        if (pbOut)
        {
            if (cb >= cbOut)
                return false;
            pbOut[cb] = b;
        }
        cb++;
        return true;
    };

    while (*psz)
    {
        char const ch = *psz;
        if (isSpace(ch))
        {
            psz++;
            continue;
        }
        int const iValue = sextet(ch);
        // Padding, or a character outside the alphabet, ends the main loop; the code below decides
        // whether that is acceptable.
        if (iValue < 0)
            break;
        psz++;
        uQuad = uQuad << 6 | static_cast<uint32_t>(iValue);
        // Four sextets make three bytes: "TWFu" gives 19, 22, 5, 46, which combine to 0x4D616E,
        // the bytes of "Man".
        if (++cSextets == 4)
        {
            if (!put(uint8_t(uQuad >> 16)) || !put(uint8_t(uQuad >> 8)) || !put(uint8_t(uQuad)))
                return VERR_BUFFER_OVERFLOW;
            uQuad = 0;
            cSextets = 0;
        }
    }

    // A partial group: two or three characters, then the padding that completes it (or none).
    if (cSextets == 1)
        return VERR_INVALID_BASE64_ENCODING;
    if (cSextets != 0)
    {
        unsigned cPad = 0;
        while (cPad < 4 - cSextets && (*psz == '=' || isSpace(*psz)))
            if (*psz++ == '=')
                cPad++;
        // Padding may be left out entirely but not in part: after two characters, a single '=' is
        // an error.
        if (cPad != 0 && cPad != 4 - cSextets)
            return VERR_INVALID_BASE64_ENCODING;
        // Moves the partial group to where a full one would have its bits. "TQ" gives 19 and 16,
        // shifted by 12 to 0x4D0000, so the top byte is 'M'.
        uQuad <<= 6 * (4 - cSextets);
        if (!put(uint8_t(uQuad >> 16)) || (cSextets == 3 && !put(uint8_t(uQuad >> 8))))
            return VERR_BUFFER_OVERFLOW;
        while (isSpace(*psz))
            psz++;
    }

    // With ppszEnd the caller learns where decoding stopped and may have other text there; without
    // it, the whole string must have been consumed.
    if (ppszEnd)
        *ppszEnd = const_cast<char *>(psz);
    else if (*psz)
        return VERR_INVALID_BASE64_ENCODING;
    *pcbTotal = cb;
    return VINF_SUCCESS;
}

} // namespace

int RTBase64Decode(const char *pszString, void *pvData, size_t cbData, size_t *pcbActual, char **ppszEnd) noexcept
{
    if (!pszString || (!pvData && cbData))
        return VERR_INVALID_POINTER;
    size_t cb = 0;
    // Without a buffer the decoder only counts; give it a non-null one of no bytes.
    uint8_t bDummy;
    int const rc = decode(pszString, pvData ? static_cast<uint8_t *>(pvData) : &bDummy, cbData, &cb, ppszEnd);
    // The count is reported on success only, though a failed call may already have written bytes
    // to the buffer.
    if (RT_SUCCESS(rc) && pcbActual)
        *pcbActual = cb;
    return rc;
}

ssize_t RTBase64DecodedSize(const char *pszString, char **ppszEnd) noexcept
{
    if (!pszString)
        return -1;
    size_t cb = 0;
    if (RT_FAILURE(decode(pszString, nullptr, 0, &cb, ppszEnd)))
        return -1;
    return static_cast<ssize_t>(cb);
}

// Excludes the terminator. Breaks stand between lines, not after the last: 48 bytes give 64
// characters, while 49 give 68 plus one two-character break, 70.
size_t RTBase64EncodedLength(size_t cbData) noexcept
{
    size_t const cchData = (cbData + 2) / 3 * 4;
    size_t const cBreaks = cchData ? (cchData - 1) / kLineLength : 0;
    return cchData + cBreaks * 2;
}

int RTBase64Encode(const void *pvData, size_t cbData, char *pszBuf, size_t cbBuf, size_t *pcchActual) noexcept
{
    if ((!pvData && cbData) || !pszBuf)
        return VERR_INVALID_POINTER;
    // An equal size is also refused, because the terminator needs one more character.
    if (cbData > (SIZE_MAX - 16) / 4 * 3 || cbBuf <= RTBase64EncodedLength(cbData))
        return VERR_BUFFER_OVERFLOW;
    auto const *pb = static_cast<const uint8_t *>(pvData);
    char *pch = pszBuf;
    size_t cchLine = 0;
    auto put = [&](char ch) {
        // The break is written only when another character follows a full line, so the text never
        // ends in one.
        if (cchLine == kLineLength)
        {
            *pch++ = '\r';
            *pch++ = '\n';
            cchLine = 0;
        }
        *pch++ = ch;
        cchLine++;
    };
    for (size_t off = 0; off < cbData; off += 3)
    {
        // The last group may have one or two bytes; missing ones count as zero bits and their
        // characters become '='.
        size_t const cbGroup = cbData - off < 3 ? cbData - off : 3;
        uint32_t const uGroup = uint32_t(pb[off]) << 16 | (cbGroup > 1 ? uint32_t(pb[off + 1]) << 8 : 0)
                              | (cbGroup > 2 ? pb[off + 2] : 0);
        put(g_achAlphabet[uGroup >> 18 & 63]);
        put(g_achAlphabet[uGroup >> 12 & 63]);
        put(cbGroup > 1 ? g_achAlphabet[uGroup >> 6 & 63] : '=');
        put(cbGroup > 2 ? g_achAlphabet[uGroup & 63] : '=');
    }
    *pch = '\0';
    if (pcchActual)
        *pcchActual = static_cast<size_t>(pch - pszBuf);
    return VINF_SUCCESS;
}
