// Drives the format engine with formats taken from the input.
//
// The input is a format text, then optionally a zero byte and a pool of bytes that the
// argument values are drawn from. The text is read as a sequence of pieces, each either
// literal text or one directive (flags, width, precision, size letter and a type from the
// fixed list below, which includes the %R types, %M and %N). A '%' that does not start a
// listed directive is literal text. Every directive is formatted, behind the literal text
// before it, with arguments of exactly the types it reads, built here: so no directive ever
// reads an argument it was not given. Each piece goes through the bounded and the allocating
// form, and the bounded output must be the terminated prefix of the allocated one.
#include <rt/format-type.h>
#include <rt/format.h>
#include <rt/netaddr.h>
#include <rt/string.h>

#include "../common/string/format-rt-internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool fOk, const char *pszWhat, const std::string &strFormat)
{
    if (!fOk)
    {
        std::fprintf(stderr, "invariant broken: %s (format \"%s\")\n", pszWhat, strFormat.c_str());
        std::abort();
    }
}

// Widths and precisions are capped so that one piece stays small; the engine's handling of
// huge fields is covered by the unit tests.
constexpr int kMaxField = 300;

/** What a directive reads from the argument list, after any '*' arguments. */
enum class Arg
{
    None,
    Int,          ///< int (also 32-bit unsigned, which takes the same slot)
    U64,
    Pointer,      ///< any pointer value (%p)
    Utf8,         ///< pointer to a string (UTF-16 or code points by the size letter of %s and %S)
    Value,        ///< pointer to a record of up to 32 bytes (%RTuuid, %RTnaddr, far pointers ...)
    HexBytes,     ///< pointer to as many bytes as the precision says (16 without one)
    TimeSpec,     ///< pointer to a 64-bit nanosecond count
    Custom,       ///< the one pointer of %R[...]
    Switch,       ///< %M: another format, then the arguments that one reads
    Nested,       ///< %N: another format and a pointer to its own argument list
};

struct DirectiveType
{
    std::string strName;   ///< the text after flags, width, precision and size
    Arg enmArg;
};

/** The fixed list of directive types: engine letters, %R groups and the runtime type table. */
std::vector<DirectiveType> makeTypes()
{
    std::vector<DirectiveType> aTypes = {
        { "c", Arg::Int }, { "s", Arg::Utf8 }, { "S", Arg::Utf8 },
        { "d", Arg::Int }, { "i", Arg::Int }, { "u", Arg::Int }, { "o", Arg::Int }, { "x", Arg::Int },
        { "X", Arg::Int }, { "p", Arg::Pointer }, { "M", Arg::Switch }, { "N", Arg::Nested },
        { "q", Arg::None },   // unknown letters are dropped without an argument
        { "Rrc", Arg::Int }, { "Rrs", Arg::Int }, { "Rrf", Arg::Int }, { "Rra", Arg::Int }, { "Rrz", Arg::Int },
        { "Rwc", Arg::Int }, { "Rwf", Arg::Int }, { "Rwa", Arg::Int }, { "Rwz", Arg::Int },
        { "Rhrc", Arg::Int }, { "Rhrf", Arg::Int }, { "Rhra", Arg::Int }, { "Rhq", Arg::None },
        { "Rhxs", Arg::HexBytes }, { "Rhxd", Arg::HexBytes }, { "Rhxq", Arg::HexBytes },
        { "Rbn", Arg::Utf8 }, { "Rbq", Arg::None }, { "Rfn", Arg::Utf8 }, { "Rfq", Arg::None },
        { "RMas", Arg::Utf8 }, { "RMes", Arg::Utf8 }, { "RMa", Arg::None }, { "RMq", Arg::None },
        { "RDtimespec", Arg::TimeSpec }, { "RDtime", Arg::None },
        { "RAx86[cr0]", Arg::U64 }, { "RAx86[cr4]", Arg::U64 }, { "RAx86[cr3]", Arg::None },
        { "RAx86[cr0", Arg::None }, { "RZ", Arg::None },
        { "R[fuzz]", Arg::Custom }, { "R[missing]", Arg::Custom }, { "R[open", Arg::Custom },
    };
    using rt::fmt::RtTypeForm;
    for (size_t i = 0; i < rt::fmt::g_cRtTypes; i++)
    {
        const rt::fmt::RtTypeEntry &type = rt::fmt::g_aRtTypes[i];
        Arg enmArg = type.cbArg == 8 ? Arg::U64 : Arg::Int;
        switch (type.enmForm)
        {
            case RtTypeForm::Far32: case RtTypeForm::Far64: case RtTypeForm::IPv6: case RtTypeForm::Mac:
            case RtTypeForm::NetAddr: case RtTypeForm::Uuid:
                enmArg = Arg::Value;
                break;
            default:
                break;
        }
        aTypes.push_back({ "R" + std::string(type.szName, type.cchName), enmArg });
    }
    // Longest names first, so that the first match is the whole name.
    std::stable_sort(aTypes.begin(), aTypes.end(), [](const DirectiveType &a, const DirectiveType &b) {
        return a.strName.size() > b.strName.size();
    });
    return aTypes;
}

const std::vector<DirectiveType> g_aTypes = makeTypes();

/** Argument values, drawn from the pool; zeros once it runs out. */
class Pool
{
public:
    Pool(const uint8_t *pb, size_t cb) : m_pb(pb), m_cb(cb) {}

    uint8_t byte() { return m_off < m_cb ? m_pb[m_off++] : 0; }
    uint64_t u64()
    {
        uint64_t u = 0;
        for (unsigned i = 0; i < 8; i++)
            u = u << 8 | byte();
        return u;
    }
    std::string bytes(size_t cb)
    {
        std::string str;
        while (cb-- > 0)
            str += char(byte());
        return str;
    }

private:
    const uint8_t *m_pb;
    size_t m_cb;
    size_t m_off = 0;
};

/** The values one directive's arguments point at; they live until the piece is checked. */
struct Storage
{
    std::string strUtf8;
    std::u16string wstrUtf16;
    std::vector<RTUNICP> aCodePoints;
    std::vector<uint8_t> abValue;
    int64_t i64Nano = 0;
};

/** A pointer argument: usually to the value, sometimes null or implausible. */
const void *choosePointer(Pool &pool, const void *pvValid)
{
    switch (pool.byte() % 8)
    {
        case 0: return nullptr;
        case 1: return reinterpret_cast<const void *>(uintptr_t(0x800));
        default: return pvValid;
    }
}

template <typename... Args>
void formatAndCompare(const std::string &strFormat, size_t cbBuffer, Args... args);

/** Formats through both forms with the '*' arguments in front of the directive's own. */
struct Piece
{
    std::string strFormat;
    size_t cbBuffer;
    bool fWidthStar = false;
    int iWidthStar = 0;
    bool fPrecisionStar = false;
    int iPrecisionStar = 0;

    template <typename... Args>
    void run(Args... args) const
    {
        if (fWidthStar && fPrecisionStar)
            formatAndCompare(strFormat, cbBuffer, iWidthStar, iPrecisionStar, args...);
        else if (fWidthStar)
            formatAndCompare(strFormat, cbBuffer, iWidthStar, args...);
        else if (fPrecisionStar)
            formatAndCompare(strFormat, cbBuffer, iPrecisionStar, args...);
        else
            formatAndCompare(strFormat, cbBuffer, args...);
    }
};

void formatBothV(const std::string &strFormat, size_t cbBuffer, va_list va)
{
    va_list vaAlloc;
    va_copy(vaAlloc, va);
    char *pszAlloc = nullptr;
    int const cchAlloc = RTStrAPrintfV(&pszAlloc, strFormat.c_str(), vaAlloc);
    va_end(vaAlloc);

    // Exactly the size asked for, so that the sanitizer sees a write past it.
    std::vector<char> buf(cbBuffer ? cbBuffer : 1, '\x55');
    va_list vaBounded;
    va_copy(vaBounded, va);
    size_t const cchBounded = RTStrPrintfV(buf.data(), cbBuffer, strFormat.c_str(), vaBounded);
    va_end(vaBounded);

    if (cbBuffer == 0)
        check(cchBounded == 0 && buf[0] == '\x55', "a zero-size buffer is left alone", strFormat);
    if (cchAlloc < 0)
    {
        check(pszAlloc == nullptr, "a failed allocating form stores null", strFormat);
        return;
    }
    check(pszAlloc != nullptr && pszAlloc[cchAlloc] == '\0', "the allocated result is terminated", strFormat);
    if (cbBuffer > 0)
    {
        size_t const cchExpected = std::min(size_t(cchAlloc), cbBuffer - 1);
        check(cchBounded == cchExpected, "the bounded length is the allocated one, cut to the buffer", strFormat);
        check(buf[cchBounded] == '\0', "the bounded result is terminated", strFormat);
        check(std::memcmp(buf.data(), pszAlloc, cchBounded) == 0, "the bounded result is a prefix", strFormat);
    }
    RTStrFree(pszAlloc);
}

void formatBoth(const std::string *pstrFormat, size_t cbBuffer, ...)
{
    va_list va;
    va_start(va, cbBuffer);
    formatBothV(*pstrFormat, cbBuffer, va);
    va_end(va);
}

template <typename... Args>
void formatAndCompare(const std::string &strFormat, size_t cbBuffer, Args... args)
{
    formatBoth(&strFormat, cbBuffer, args...);
}

/** %N: the nested format's own list comes from a call of its own. */
void runNestedV(const Piece *pPiece, const char *pszNested, ...)
{
    va_list va;
    va_start(va, pszNested);
    pPiece->run(pszNested, &va);
    va_end(va);
}

/** Another format for %M and %N, and the arguments it reads. */
void runWithFormat(const Piece &piece, Pool &pool, bool fNested)
{
    const char *const pszLow = reinterpret_cast<const char *>(uintptr_t(0x800));
    std::string const strText = pool.bytes(pool.byte() % 8);
    int const iValue = int(pool.u64());
    uint32_t const u32Value = uint32_t(pool.u64());
    auto go = [&](const char *pszFormat, auto... args) {
        if (fNested)
            runNestedV(&piece, pszFormat, args...);
        else
            piece.run(pszFormat, args...);
    };
    switch (pool.byte() % 6)
    {
        case 0: go(static_cast<const char *>(nullptr)); break;
        case 1: go(pszLow); break;
        case 2: go(""); break;
        case 3: go("[%d]", iValue); break;
        case 4: go("%s|%RX32|%Rrc", strText.c_str(), u32Value, iValue); break;
        default: go("%5.2s%%%-4x", strText.c_str(), u32Value); break;
    }
}

void runDirective(const Piece &piece, const DirectiveType &type, char chSize, int cchPrecision, Pool &pool)
{
    Storage store;
    switch (type.enmArg)
    {
        case Arg::None:
            piece.run();
            break;
        case Arg::Int:
            // The integer letters read 64 bits with these sizes; everything else reads an int.
            if (   type.strName.size() == 1 && std::strchr("diuoxX", type.strName[0])
                && (chSize == 'L' || chSize == 'j' || chSize == 'z' || chSize == 't'))
                piece.run(pool.u64());
            else
                piece.run(int(pool.u64()));
            break;
        case Arg::U64:
            piece.run(pool.u64());
            break;
        case Arg::Pointer:
            piece.run(reinterpret_cast<void *>(uintptr_t(pool.u64())));
            break;
        case Arg::Utf8:
            // %s and %S read UTF-16 with 'l' and code points with 'L'.
            if (type.strName.size() == 1 && chSize == 'l')
            {
                for (size_t cwc = pool.byte() % 16; cwc > 0; cwc--)
                    store.wstrUtf16 += char16_t(pool.byte() << 8 | pool.byte());
                piece.run(choosePointer(pool, store.wstrUtf16.c_str()));
            }
            else if (type.strName.size() == 1 && chSize == 'L')
            {
                for (size_t cCps = pool.byte() % 16; cCps > 0; cCps--)
                    store.aCodePoints.push_back(RTUNICP(pool.u64()));
                store.aCodePoints.push_back(0);
                piece.run(choosePointer(pool, store.aCodePoints.data()));
            }
            else
            {
                store.strUtf8 = pool.bytes(pool.byte() % 48);
                piece.run(choosePointer(pool, store.strUtf8.c_str()));
            }
            break;
        case Arg::Value:
            store.abValue.resize(32);
            for (uint8_t &b : store.abValue)
                b = pool.byte();
            store.abValue[16] = pool.byte() % 6;   // a network address's type, mostly a known one
            piece.run(choosePointer(pool, store.abValue.data()));
            break;
        case Arg::HexBytes:
            store.abValue.resize(cchPrecision > 0 ? size_t(cchPrecision) : 16);
            for (uint8_t &b : store.abValue)
                b = pool.byte();
            piece.run(choosePointer(pool, store.abValue.data()));
            break;
        case Arg::TimeSpec:
            store.i64Nano = int64_t(pool.u64());
            piece.run(choosePointer(pool, &store.i64Nano));
            break;
        case Arg::Custom:
            store.strUtf8 = pool.bytes(pool.byte() % 16);
            piece.run(choosePointer(pool, store.strUtf8.c_str()));
            break;
        case Arg::Switch:
            runWithFormat(piece, pool, false);
            break;
        case Arg::Nested:
            runWithFormat(piece, pool, true);
            break;
    }
}

/** Reads a run of digits, capped; false when there is none. */
bool readNumber(std::string_view &text, int &iValue)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    iValue = 0;
    while (!text.empty() && text[0] >= '0' && text[0] <= '9')
    {
        iValue = std::min(iValue * 10 + (text[0] - '0'), kMaxField);
        text.remove_prefix(1);
    }
    return true;
}

/** An int for a '*': mostly small, sometimes negative. */
int starValue(Pool &pool)
{
    return int(int8_t(pool.byte())) * kMaxField / 128;
}

/**
 * Parses one directive after its '%' and formats it behind strLiteral. False when the text is
 * not a listed directive; then nothing was consumed.
 */
bool parseDirective(std::string_view &text, const std::string &strLiteral, size_t cbBuffer, Pool &pool)
{
    std::string_view rest = text;
    Piece piece;
    piece.cbBuffer = cbBuffer;
    std::string strDirective = "%";
    while (!rest.empty() && rest[0] != '\0' && std::strchr(" #'+-0", rest[0]))
    {
        strDirective += rest[0];
        rest.remove_prefix(1);
    }
    int iValue = 0;
    if (readNumber(rest, iValue))
        strDirective += std::to_string(std::max(iValue, 1));
    else if (!rest.empty() && rest[0] == '*')
    {
        rest.remove_prefix(1);
        strDirective += '*';
        piece.fWidthStar = true;
        piece.iWidthStar = starValue(pool);
    }
    int cchPrecision = -1;
    if (!rest.empty() && rest[0] == '.')
    {
        rest.remove_prefix(1);
        strDirective += '.';
        cchPrecision = 0;
        if (readNumber(rest, iValue))
        {
            strDirective += std::to_string(iValue);
            cchPrecision = iValue;
        }
        else if (!rest.empty() && rest[0] == '*')
        {
            rest.remove_prefix(1);
            strDirective += '*';
            piece.fPrecisionStar = true;
            piece.iPrecisionStar = starValue(pool);
            cchPrecision = std::max(piece.iPrecisionStar, 0);
        }
    }
    char chSize = 0;
    static const char *const s_apszSizes[] = { "ll", "hh", "l", "h", "L", "j", "z", "t" };
    for (const char *pszSize : s_apszSizes)
        if (rest.substr(0, std::strlen(pszSize)) == pszSize)
        {
            strDirective += pszSize;
            rest.remove_prefix(std::strlen(pszSize));
            chSize = std::strcmp(pszSize, "ll") == 0 ? 'L' : std::strcmp(pszSize, "hh") == 0 ? 'H' : pszSize[0];
            break;
        }
    for (const DirectiveType &type : g_aTypes)
        if (rest.substr(0, type.strName.size()) == type.strName)
        {
            rest.remove_prefix(type.strName.size());
            piece.strFormat = strLiteral + strDirective + type.strName;
            runDirective(piece, type, chSize, cchPrecision, pool);
            text = rest;
            return true;
        }
    return false;
}

/** The registered custom type: the pointed-to text in brackets, padded to the width. */
size_t customType(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char *, const void *pvValue, int cchWidth,
                  int, unsigned, void *)
{
    const char *psz = RT_VALID_PTR(pvValue) ? static_cast<const char *>(pvValue) : "-";
    char szBuf[64];
    size_t const cch = RTStrPrintf(szBuf, sizeof(szBuf), "{%*s}", std::min(cchWidth, 40), psz);
    return pfnOutput(pvArgOutput, szBuf, cch);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    RTStrFormatTypeRegister("fuzz", customType, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    auto const *pbEnd = pb + cb;
    auto const *pbZero = static_cast<const uint8_t *>(std::memchr(pb, 0, cb));
    std::string_view text(reinterpret_cast<const char *>(pb), size_t((pbZero ? pbZero : pbEnd) - pb));
    Pool pool(pbZero ? pbZero + 1 : pbEnd, pbZero ? size_t(pbEnd - pbZero - 1) : 0);
    size_t const cbBuffer = pool.byte();

    std::string strLiteral;
    while (!text.empty())
    {
        char const ch = text[0];
        text.remove_prefix(1);
        if (ch == '%' && parseDirective(text, strLiteral, cbBuffer, pool))
        {
            strLiteral.clear();
            continue;
        }
        // Literal text; a '%' that starts no listed directive prints as itself.
        strLiteral += ch == '%' ? "%%" : std::string(1, ch);
    }
    if (!strLiteral.empty())
    {
        Piece piece;
        piece.strFormat = strLiteral;
        piece.cbBuffer = cbBuffer;
        piece.run();
    }
    return 0;
}
