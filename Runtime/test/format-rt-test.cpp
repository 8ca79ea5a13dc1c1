// The %R directives: runtime types, status codes, hex dumps, names, XML, time specs, control
// registers, and custom types.
#include <rt/err.h>
#include <rt/format-type.h>
#include <rt/netaddr.h>
#include <rt/string.h>
#include <rt/time.h>
#include <rt/uuid.h>

#include "../common/string/format-rt-internal.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace format_rt_test {

// Compares the text that the %R directives produce with expected text, mostly in tables. row()
// formats its arguments at once and stores the result beside the expectation, and expectRows()
// reports the differences; fmt() and fmtExact() both go through fmtV(). Many rows put a '|' or a
// plain %d after a directive to show where it ended and whether it used up an argument. The custom
// type tests work on one shared registry, so their fixture notes the names it registers and
// removes them after each test.
std::string fmtV(const char *pszFormat, va_list va)
{
    char *psz = RTStrAPrintf2V(pszFormat, va);
    // Building a std::string from null is undefined, so a failed allocation becomes a marker text
    // that no row expects. The text is copied here, before the buffer is freed.
    std::string str = psz ? psz : "<out of memory>";
    RTStrFree(psz);
    return str;
}

std::string fmt(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    std::string str = fmtV(pszFormat, va);
    va_end(va);
    return str;
}

// Keeps the format as a bare pointer for the failure message, so the format has to outlive the
// row; string literals do.
struct Row
{
    const char *pszFormat;
    std::string strActual;
    std::string strExpected;
};

// The arguments pass through C varargs, so their types have to match what the directive reads.
// That is why 64-bit values are written with INT64_C or UINT64_C: a plain int would have the wrong
// size. Pointed-to data is read during this call and need not live longer.
template <typename... Args>
Row row(std::string strExpected, const char *pszFormat, Args... args)
{
    return { pszFormat, fmt(pszFormat, args...), std::move(strExpected) };
}

// EXPECT rather than ASSERT, so one wrong row does not hide the ones after it.
void expectRows(const std::vector<Row> &rows)
{
    for (const Row &r : rows)
        EXPECT_EQ(r.strActual, r.strExpected) << "format: " << r.pszFormat;
}

// Hex dumps begin each line with the data's address, which differs from run to run. This builds
// the expected 16 digits, zero-padded.
std::string hexAddress(const void *pv)
{
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%016" PRIxPTR, reinterpret_cast<uintptr_t>(pv));
    return sz;
}

// Counting bytes make the byte order visible: the first UUID field prints as 03020100, while the
// tail prints in memory order as 0a0b0c0d0e0f.
const uint8_t g_abUuid[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
const uint8_t g_abMac[6] = { 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc };
const uint8_t g_abIPv6[16] = { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0x01 };
// The offset comes first and the selector second, while the printed form is selector:offset,
// "0010:12345678".
const RTFAR32 g_far32 = { 0x12345678, 0x10 };
const RTFAR64 g_far64 = { 0x12345678, 0x10 };

// Bytes not given stay zero because the value is zero-initialised, so { 0xfe, 0x80 } is a full
// IPv6 address. The list must not be longer than au8Addr.
RTNETADDRVALUE netAddr(uint32_t enmType, std::initializer_list<uint8_t> bytes, uint32_t uPort)
{
    RTNETADDRVALUE addr{};
    std::copy(bytes.begin(), bytes.end(), addr.au8Addr);
    addr.enmType = enmType;
    addr.uPort = uPort;
    return addr;
}

uint32_t ipv4(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    uint8_t const ab[4] = { b0, b1, b2, b3 };
    uint32_t u32;
    std::memcpy(&u32, ab, sizeof(u32));
    return u32;
}

// Every name of the type table, each followed by '|' so that the row shows where the
// directive ended; the name is the format text between "%R" and the '|'.
TEST(RTStrFormatRuntimeType, EveryTableNameResolves)
{
    RTNETADDRVALUE const addr = netAddr(RTNETADDRTYPE_IPV4, { 10, 0, 0, 1 }, 80);
    // Address-like types read a 64-bit argument and print 16 digits; an int literal would not do.
    uint64_t const u64Addr = 0x1234;
    const std::vector<Row> rows = {
        row("-5|", "%RCi|", -5),
        row("0000000000001234|", "%RCp|", u64Addr),
        row("0000000000001234|", "%RCr|", u64Addr),
        row("4294967295|", "%RCu|", -1),
        row("0000000000001234|", "%RCv|", u64Addr),
        row("beef|", "%RCx|", 0xBEEF),
        row("-5|", "%RGi|", INT64_C(-5)),
        row("0000000000001234|", "%RGp|", u64Addr),
        row("0000000000001234|", "%RGr|", u64Addr),
        row("18446744073709551615|", "%RGu|", UINT64_MAX),
        row("0000000000001234|", "%RGv|", u64Addr),
        row("abcdef0123|", "%RGx|", UINT64_C(0xABCDEF0123)),
        row("-6|", "%RHi|", -6),
        row("0000000000001234|", "%RHp|", u64Addr),
        row("0000000000001234|", "%RHr|", u64Addr),
        row("7|", "%RHu|", 7),
        row("0000000000001234|", "%RHv|", u64Addr),
        row("7f|", "%RHx|", 0x7f),
        row("-300|", "%RI16|", -300),
        row("-2147483648|", "%RI32|", INT32_MIN),
        row("-9223372036854775808|", "%RI64|", INT64_MIN),
        row("-128|", "%RI8|", -128),
        row("00000012|", "%RRv|", 0x12),
        row("true |", "%RTbool|", 1),
        row("123|", "%RTfile|", UINT64_C(123)),
        row("000081a4|", "%RTfmode|", 0x81a4),
        row("-1|", "%RTfoff|", INT64_C(-1)),
        row("0008:1234|", "%RTfp16|", 0x00081234),
        row("0010:12345678|", "%RTfp32|", &g_far32),
        row("0010:0000000012345678|", "%RTfp64|", &g_far64),
        row("-1|", "%RTgid|", -1),
        row("0000000000000042|", "%RTino|", UINT64_C(0x42)),
        row("-7|", "%RTint|", -7),
        row("0060|", "%RTiop|", 0x60),
        row("0000000000001234|", "%RTldrm|", u64Addr),
        row("00:11:22:aa:bb:cc|", "%RTmac|", g_abMac),
        row("10.0.0.1:80|", "%RTnaddr|", &addr),
        row("192.168.0.1|", "%RTnaipv4|", ipv4(0xC0, 0xA8, 0x00, 0x01)),
        row("2001:0db8:0000:0000:0000:0000:0000:ab01|", "%RTnaipv6|", g_abIPv6),
        row("0000000000001234|", "%RTnthrd|", u64Addr),
        row("00000012|", "%RTproc|", 0x12),
        row("0000000000001234|", "%RTptr|", reinterpret_cast<void *>(0x1234)),
        row("0000000000001234|", "%RTreg|", u64Addr),
        row("0010|", "%RTsel|", 0x10),
        row("0000000000001234|", "%RTsem|", u64Addr),
        row("3|", "%RTsock|", UINT64_C(3)),
        row("0000000000001234|", "%RTthrd|", u64Addr),
        row("-2|", "%RTuid|", -2),
        row("4000000000|", "%RTuint|", 4000000000U),
        row("000020ac|", "%RTunicp|", 0x20ac),
        row("d800|", "%RTutf16|", 0xd800),
        row("03020100-0504-0706-0809-0a0b0c0d0e0f|", "%RTuuid|", g_abUuid),
        row("ff|", "%RTxint|", 0xff),
        row("9029|", "%RU16|", 0x12345),
        row("4294967295|", "%RU32|", 0xFFFFFFFFU),
        row("18446744073709551615|", "%RU64|", UINT64_MAX),
        row("255|", "%RU8|", 0x1ff),
        row("2345|", "%RX16|", 0x12345),
        row("DEADBEEF|", "%RX32|", 0xDEADBEEFU),
        row("FEDCBA9876543210|", "%RX64|", UINT64_C(0xFEDCBA9876543210)),
        row("FF|", "%RX8|", 0x1ff),
    };
    expectRows(rows);

    // The rows above cover the table exactly.
    std::set<std::string> tested;
    // Skips "%R" and stops at the '|', so "%RU8|" yields the table name "U8". A row without a '|'
    // would break this, as strchr would return null.
    for (const Row &r : rows)
        tested.insert(std::string(r.pszFormat + 2, std::strchr(r.pszFormat, '|')));
    std::set<std::string> table;
    for (size_t i = 0; i < rt::fmt::g_cRtTypes; i++)
        table.insert(rt::fmt::g_aRtTypes[i].szName);
    // The sets alone would miss a name listed twice in the table. With 61 distinct names tested, a
    // count of 61 and equal sets rule that out. A new table entry needs a new row and a new count.
    EXPECT_EQ(rt::fmt::g_cRtTypes, 61U);
    EXPECT_EQ(tested, table);
}

TEST(RTStrFormatRuntimeType, TableTypeFormsFlagsAndSizes)
{
    uint8_t abUuid[16];
    RTUUIDVALUE uuid;
    // Parsing a text and printing the bytes again has to give the same text, which checks that
    // both directions agree on the field byte order.
    ASSERT_EQ(RTUuidFromStr(&uuid, "01020304-0506-0708-090a-0b0c0d0e0f10"), VINF_SUCCESS);
    std::memcpy(abUuid, &uuid, sizeof(abUuid));
    // RTNETADDR_PORT_NA suppresses the port. With a port, IPv4 prints ":80" but IPv6 prints " 80",
    // as a colon would read as part of the address. The MAC value carries port 99 to show that it
    // is not printed.
    RTNETADDRVALUE const ipv4NoPort = netAddr(RTNETADDRTYPE_IPV4, { 10, 0, 0, 1 }, RTNETADDR_PORT_NA);
    RTNETADDRVALUE const ipv6Port = netAddr(RTNETADDRTYPE_IPV6, { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 }, 80);
    RTNETADDRVALUE const ipv6NoPort = netAddr(RTNETADDRTYPE_IPV6, { 0xfe, 0x80 }, RTNETADDR_PORT_NA);
    RTNETADDRVALUE const mac = netAddr(RTNETADDRTYPE_MAC, { 1, 2, 3, 4, 5, 6 }, 99);
    RTNETADDRVALUE const type3 = netAddr(3, { 1, 2, 3, 4 }, 80);
    RTTIMEVALUE const time = { 1234567890 };
    RTTIMEVALUE const timeNegative = { -1234 };
    RTTIMEVALUE const time5 = { 5 };

    // %RTbool of 0x100 is "false" because its low byte is 0, and 5 prints as "!5!" because it is
    // neither 0 nor 1. %RU8 of -1 keeps 0xff and gives 255, while %RI8 of 200 is not narrowed to
    // -56. In "%RTfoo%d" the "%RT" is dropped, "foo" is printed and the 7 is left for %d. For
    // %RTmac the pointer value 16 counts as null, so the check covers more than zero.
    expectRows({
        // true/false keep five characters; only the low byte counts
        row("true |false|!5!|false", "%RTbool|%RTbool|%RTbool|%RTbool", 1, 0, 5, 0x100),
        // default width, '#' and explicit widths
        row("00000012", "%RTproc", 0x12),
        row("0x00000012", "%#RTproc", 0x12),
        row("        12", "%10RTproc", 0x12),
        row("12        ", "%-10RTproc", 0x12),
        row("000041|00041|0041", "%6RTunicp|%5RTutf16|%RTutf16", 0x41, 0x41, 0x10041),
        // sizes: unsigned types keep their bits, signed ones the whole int
        row("2345", "%RX16", 0x12345),
        row("200", "%RI8", 200),
        row("255", "%RU8", -1),
        row("4294967295", "%RCu", -1),
        row("1 234 567", "%'RU32", 1234567),
        row("-5|+5|   42|0X2A", "%RI8|%+RI32|%5RU64|%#RX32", -5, 5, UINT64_C(42), 42),
        // the name is a prefix: what follows it is format text again
        row("12x|Abc", "%RU32x|%RX8bc", 12, 0xa),
        // no such name: the rest is text and no argument is taken
        row("foo7|ZZ7", "%RTfoo%d|%RXZZ%d", 7, 7),
        // far pointers: fixed widths; '#' prefixes each part
        row("0008:1234", "%RTfp16", 0x00081234),
        row("0x0008:0x1234", "%#RTfp16", 0x00081234),
        row("<NULL>|<NULL>", "%RTfp32|%RTfp64", static_cast<void *>(nullptr), static_cast<void *>(nullptr)),
        // network addresses
        row("192.168.0.1", "%RTnaipv4", ipv4(0xC0, 0xA8, 0x00, 0x01)),
        row("10.0.0.1", "%RTnaddr", &ipv4NoPort),
        row("fe80:0000:0000:0000:0000:0000:0000:0001 80", "%RTnaddr", &ipv6Port),
        row("fe80:0000:0000:0000:0000:0000:0000:0000", "%RTnaddr", &ipv6NoPort),
        row("01:02:03:04:05:06", "%RTnaddr", &mac),
        row("unsupported-netaddr-type=3", "%RTnaddr", &type3),
        row("<NULL>|<NULL>|<NULL>|<NULL>", "%RTnaddr|%RTnaipv6|%RTmac|%RTuuid", static_cast<void *>(nullptr),
            static_cast<void *>(nullptr), reinterpret_cast<void *>(16), static_cast<void *>(nullptr)),
        // UUIDs: the first three fields as numbers, then the bytes in memory order
        row("01020304-0506-0708-090a-0b0c0d0e0f10", "%RTuuid", abUuid),
        row("03020100-0504-0706-0809-0a0b0c0d0e0f", "%RTuuid", g_abUuid),
        // time specs
        row("1 234 567 890 ns", "%RDtimespec", &time),
        row("-1 234 ns", "%RDtimespec", &timeNegative),
        row("5 nsX", "%RDtimespecX", &time5),
        row("time7", "%RDtime%d", 7),
        row("<null>", "%RDtimespec", static_cast<void *>(nullptr)),
    });
}

TEST(RTStrFormatRuntimeType, StatusCodesWindowsErrorsAndComResults)
{
    // 12345 is 0x3039, and an unknown code stands in for both its name and its message. In
    // "%Rrx|%d" the -8 is used up without output, so %d prints 7; were it not taken, %d would
    // print -8. 0x80070004 has no name of its own here, so its low half, 4, is looked up as a
    // Windows error and the full code is added. 0x80BB000D gets no such lookup and stays unknown.
    expectRows({
        row("VERR_NO_MEMORY Memory allocation failed.", "%Rrc %Rrs", -8, -8),
        row("VERR_INVALID_PARAMETER (-2) - Invalid parameter.", "%Rra", -2),
        row("VINF_SUCCESS|Success.|Success.", "%Rrc|%Rrs|%Rrf", 0, 0, 0),
        row("Unknown Status 0x3039", "%Rrc", 12345),
        row("Unknown Status 0x3039 (12345) - Unknown Status 0x3039", "%Rra", 12345),
        // status directives ignore width, precision and flags
        row("VERR_NO_MEMORY", "%-30.3Rrc", -8),
        // an unknown letter prints nothing but the argument and the letter are used up
        row("|7", "%Rrx|%d", -8, 7),
        row("ERROR_ACCESS_DENIED (0x00000005) - Access is denied.", "%Rwa", 5),
        row("ERROR_ACCESS_DENIED|Access is denied.", "%Rwc|%Rwf", 5, 5),
        row("ERROR_SUCCESS (0x00000000) - The operation completed successfully.", "%Rwa", 0),
        // codes without a message text print the rule with an empty message
        row("ERROR_FILE_NOT_FOUND (0x00000002) - |", "%Rwa|%Rwf", 2, 2),
        row("|7", "%Rws|%d", 5, 7),
        row("E_FAIL (0x80004005) - Unspecified error", "%Rhra", 0x80004005U),
        row("E_FAIL|Unspecified error", "%Rhrc|%Rhrf", 0x80004005U, 0x80004005U),
        // the API's own codes by their names; the low half of another of theirs names no Windows error
        row("QUIL_E_FILE_ERROR 0x80BB0004", "%Rhrc 0x%08X", 0x80BB0004U, 0x80BB0004U),
        row("QUIL_E_OBJECT_NOT_FOUND|QUIL_E_OBJECT_IN_USE", "%Rhrc|%Rhrc", 0x80BB0001U, 0x80BB000CU),
        row("QUIL_E_INVALID_VM_STATE (0x80BB0002) - ", "%Rhra", 0x80BB0002U),
        row("Unknown Status 0x80BB000D", "%Rhrc", 0x80BB000DU),
        row("ERROR_TOO_MANY_OPEN_FILES 0x80070004", "%Rhrc", 0x80070004U),
    });
}

TEST(RTStrFormatRuntimeType, HexBytes)
{
    uint8_t const abThree[] = { 0x01, 0x02, 0xAB };
    // One byte more than the default length of 16, so a dump that ran too far would show a
    // trailing "10".
    uint8_t abSixteen[17];
    for (uint8_t i = 0; i < sizeof(abSixteen); i++)
        abSixteen[i] = i;
    uint8_t const abDigits[] = { 0x30, 0x31, 0x32, 0x33, 0x34, 0x35 };
    std::string const strA = hexAddress(abDigits);
    std::string const strA4 = hexAddress(abDigits + 4);

    // Nine bytes across an 8-column boundary, with bytes that are not printable.
    uint8_t const abMixed[] = { 'A', 0x00, 0x7F, 0x20, 'z', 0x80, 0xFF, 0x1F, 'q' };
    std::string const strMixed = hexAddress(abMixed);

    // Without a precision, or with 0, 16 bytes are dumped. In "%4.6Rhxd" the width 4 is the bytes
    // per line and the precision 6 the total, so the second line starts at offset 0004 with two
    // bytes. Its two missing columns are filled with 2 * 3 = 6 spaces, plus the one before the
    // text column. In the nine-byte dump a '-' stands before the ninth byte, and 16 - 9 = 7
    // columns are filled.
    expectRows({
        row("01 02 ab", "%.3Rhxs", abThree),
        row("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f", "%Rhxs", abSixteen),
        row("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f", "%.0Rhxs", abSixteen),
        row(strA + " 0000: 30 31 32 33 0123\n" + strA4 + " 0004: 34 35       45", "%4.6Rhxd", abDigits),
        row(strMixed + " 0000: 41 00 7f 20 7a 80 ff 1f-71" + std::string(7 * 3, ' ') + " A.. z...q",
            "%.9Rhxd", abMixed),
        row("<null>|<null>", "%Rhxs|%Rhxd", static_cast<void *>(nullptr), static_cast<void *>(nullptr)),
        // an unknown letter after "hx" uses up the pointer, one after "h" takes nothing
        row("|7", "%Rhxq|%d", abThree, 7),
        row("|7", "%Rhq|%d", 7),
    });
}

TEST(RTStrFormatRuntimeType, FileAndFunctionNames)
{
    // Trailing slashes do not begin a new name, so "a/b//" gives "b//" and not an empty text. %Rfn
    // drops the return type, calling convention and parameters but keeps a class scope. An unknown
    // last letter, as in "%Rbx%d", takes no argument, so %d still gets the 7.
    expectRows({
        row("file.c", "%Rbn", "C:\\dir/sub/file.c"),
        row("b//", "%Rbn", "a/b//"),
        row("/", "%Rbn", "/"),
        row("plain", "%Rbn", "plain"),
        row("<null>", "%Rbn", static_cast<const char *>(nullptr)),
        row("7|7", "%Rbx%d|%Rfq%d", 7, 7),
        row("foo", "%Rfn", "int __cdecl foo(int a)"),
        row("Class::method", "%Rfn", "void Class::method(int)"),
        row("bar)", "%Rfn", "foo (bar)"),
        row("main", "%Rfn", "main"),
        row("<null>", "%Rfn", static_cast<const char *>(nullptr)),
    });
}

TEST(RTStrFormatRuntimeType, XmlEscaping)
{
    const char *pszText = "a<b>&\"'\n";
    // The attribute form adds quotes and turns line breaks into character references, but leaves
    // the apostrophe; the element form does the opposite on each point. Width and precision count
    // source characters, not escaped output: "%3RMas" of "<" pads by 3 - 1 = 2 inside the quotes,
    // and "%.2RMes" of "a<b" keeps "a<" and prints "a&lt;". Null becomes the text "<NULL>" before
    // escaping, so its brackets are escaped as well.
    expectRows({
        row("\"a&lt;b&gt;&amp;&quot;'&#xA;\"", "%RMas", pszText),
        row("a&lt;b&gt;&amp;&quot;&apos;\n", "%RMes", pszText),
        row("\"&#xD;\"", "%RMas", "\r"),
        row("\r", "%RMes", "\r"),
        row("         x", "%10RMes", "x"),
        row("\"x  \"", "%-3RMas", "x"),
        row("\"  &lt;\"", "%3RMas", "<"),
        row("a&lt;", "%.2RMes", "a<b"),
        row("\"&lt;NULL&gt;\"", "%RMas", static_cast<const char *>(nullptr)),
        // a bad form letter leaves it as text; a bad third letter swallows both
        row("xs7", "%RMxs%d", 7),
        row("|7", "%RMaz|%d", 7),
    });
}

TEST(RTStrFormatRuntimeType, X86ControlRegisters)
{
    // 0x80000011 has bits 0, 4 and 31 set, which print as PE, ET and PG. Bits without a name are
    // collected in "unkn=": 0x2006f9 has eight named bits and leaves 200000. Eight digits are a
    // minimum, so 0x100000000 prints in full, and a zero value prints no braces. The register name
    // has to match as a whole: "cr00" is not taken for "cr0".
    expectRows({
        row("80000011{PE,ET,PG}", "%RAx86[cr0]", UINT64_C(0x80000011)),
        row("002006f9{VME,DE,PSE,PAE,MCE,PGE,OSFSXR,OSXMMEEXCPT,unkn=200000}", "%RAx86[cr4]", UINT64_C(0x2006f9)),
        row("00000008{TS}", "%RAx86[cr0]", UINT64_C(0x8)),
        row("100000000{unkn=100000000}", "%RAx86[cr0]", UINT64_C(0x100000000)),
        row("00000000|", "%RAx86[cr0]|", UINT64_C(0)),
        // unknown registers print nothing and take nothing; no brackets leave the text
        row("7", "%RAx86[cr9]%d", 7),
        row("7", "%RAx64[cr0]%d", 7),
        row("7", "%RAx86[cr00]%d", 7),
        row("x86 7", "%RAx86 %d", 7),
    });
}

// Formats from a heap copy of exactly the format's size, so that a handler reading past the
// terminator is caught by the address sanitizer.
std::string fmtExact(const char *pszFormat, ...)
{
    // The + 1 copies the terminator as the vector's last byte, so reading one byte further leaves
    // the allocation. A string literal could have other readable data behind it and hide such a
    // read.
    std::vector<char> format(pszFormat, pszFormat + std::strlen(pszFormat) + 1);
    va_list va;
    va_start(va, pszFormat);
    std::string str = fmtV(format.data(), va);
    va_end(va);
    return str;
}

TEST(RTStrFormatRuntimeType, UnknownGroupsAndFormatsEndingInsideADirective)
{
    // In "a%R%%d" the '%' right after "%R" is used up as the unknown group letter, so what remains
    // is "%d", which prints the 7.
    expectRows({
        row("z", "%RZz"),
        row("a7", "a%R%%d", 7),
    });
    // A format that ends inside a directive keeps the text before it and prints nothing for the
    // directive. Where the group was complete but the rest was not, the rest comes out as text:
    // "%RAx86[cr0" without its bracket prints "x86[cr0", and "%RTboo" prints "boo" because part of
    // a name is no match.
    EXPECT_EQ(fmtExact("ab%R"), "ab");
    EXPECT_EQ(fmtExact("ab%Rr", -8), "ab");
    EXPECT_EQ(fmtExact("ab%Rw", 5), "ab");
    EXPECT_EQ(fmtExact("ab%Rh"), "ab");
    EXPECT_EQ(fmtExact("ab%Rhx", "x"), "ab");
    EXPECT_EQ(fmtExact("ab%Rb"), "ab");
    EXPECT_EQ(fmtExact("ab%Rf"), "ab");
    EXPECT_EQ(fmtExact("ab%RM"), "ab");
    EXPECT_EQ(fmtExact("ab%RMa"), "ab");
    EXPECT_EQ(fmtExact("ab%RD"), "ab");
    EXPECT_EQ(fmtExact("ab%RA"), "ab");
    EXPECT_EQ(fmtExact("ab%RAx86[cr0"), "abx86[cr0");
    EXPECT_EQ(fmtExact("ab%RT"), "ab");
    EXPECT_EQ(fmtExact("ab%RTboo"), "abboo");
}

// Custom types: each test starts and ends with an empty registry.
class RTStrFormatCustomType : public ::testing::Test
{
protected:
    // Runs after a failed ASSERT too, so one broken test leaves no names behind for the next. The
    // result is ignored on purpose of cleanup: a name already removed does no harm.
    void TearDown() override
    {
        for (const std::string &strName : m_registered)
            RTStrFormatTypeDeregister(strName.c_str());
    }

    // Notes a name only when registering worked. A refused name is not noted, so TearDown does not
    // try to remove it.
    int registerType(const std::string &strName, void *pvUser = nullptr)
    {
        int const rc = RTStrFormatTypeRegister(strName.c_str(), echoType, pvUser);
        if (RT_SUCCESS(rc))
            m_registered.insert(strName);
        return rc;
    }

    /** Prints "name:value:width:precision:flags:user" with the value and user as texts. */
    static size_t echoType(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char *pszType, const void *pvValue,
                           int cchWidth, int cchPrecision, unsigned fFlags, void *pvUser)
    {
        char sz[256];
        // Printing each parameter makes the handler's whole input comparable as one text. A null
        // user pointer comes out as "<NULL>".
        size_t const cch = RTStrPrintf(sz, sizeof(sz), "%s:%s:%d:%d:%#x:%s", pszType, static_cast<const char *>(pvValue),
                                       cchWidth, cchPrecision, fFlags, static_cast<const char *>(pvUser));
        return pfnOutput(pvArgOutput, sz, cch);
    }

    std::set<std::string> m_registered;
};

TEST_F(RTStrFormatCustomType, HandlerGetsTheDirectiveAndTheUserPointer)
{
    // Arrays rather than literals, because the user pointer is a plain void * and a const string
    // does not convert to it.
    char szUser[] = "user";
    char szOther[] = "other";
    ASSERT_EQ(registerType("abc", szUser), VINF_SUCCESS);
    // The ']' after the name's own bracket is ordinary text again. Without a width or precision
    // the handler gets -1 for each, as the next check shows, so it can tell "not given" from 0.
    EXPECT_EQ(fmt("[%-5.2R[abc]]", "val"), "[abc:val:5:2:0x182:user]");
    EXPECT_EQ(fmt("%R[abc]", "v"), "abc:v:-1:-1:0x0:user");

    EXPECT_EQ(RTStrFormatTypeSetUser("abc", szOther), VINF_SUCCESS);
    EXPECT_EQ(fmt("%R[abc]", "v"), "abc:v:-1:-1:0x0:other");
    EXPECT_EQ(RTStrFormatTypeSetUser("abd", szOther), VERR_FILE_NOT_FOUND);

    EXPECT_EQ(RTStrFormatTypeRegister("abc", echoType, nullptr), VERR_ALREADY_EXISTS);
    EXPECT_EQ(RTStrFormatTypeRegister("x", nullptr, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTStrFormatTypeRegister(nullptr, echoType, nullptr), VERR_INVALID_PARAMETER);

    EXPECT_EQ(RTStrFormatTypeDeregister("abc"), VINF_SUCCESS);
    // The name was removed directly and not through the fixture, so the fixture's list is brought
    // back in step.
    m_registered.clear();
    EXPECT_EQ(fmt("%R[abc]", "v"), "<missing:%R[abc]>");
    EXPECT_EQ(RTStrFormatTypeDeregister("abc"), VERR_FILE_NOT_FOUND);
}

// Output callback that stores each piece separately, so a test can check how the text was split
// and not just the total. A call with null text is not stored, but its length is still returned.
size_t countingOutput(void *pvArg, const char *pach, size_t cch)
{
    auto pCalls = static_cast<std::vector<std::string> *>(pvArg);
    if (pach)
        pCalls->emplace_back(pach, cch);
    return cch;
}

TEST_F(RTStrFormatCustomType, MissingAndMalformedNames)
{
    std::vector<std::string> calls;
    // The returned length is the sum of the three pieces: 12 + 3 + 2 = 17.
    EXPECT_EQ(RTStrFormat(countingOutput, &calls, nullptr, nullptr, "%R[foo]", "v"), 17U);
    EXPECT_EQ(calls, (std::vector<std::string>{ "<missing:%R[", "foo", "]>" }));

    // The pointer is always taken; a name cut short goes on as format text.
    EXPECT_EQ(fmt("%R[fo%o]", "v", 8), "fo10]");
    EXPECT_EQ(fmt("%R[a[b]%d", "v", 7), "a[b]7");
    EXPECT_EQ(fmtExact("%R[abc", "v"), "abc");
    EXPECT_EQ(fmt("%R[]|%d", "v", 7), "<missing:%R[]>|7");
}

TEST_F(RTStrFormatCustomType, RegistryOrderAndLimits)
{
    // A shorter name sorts before a longer one it begins: both must still be found.
    ASSERT_EQ(registerType("abc"), VINF_SUCCESS);
    ASSERT_EQ(registerType("ab"), VINF_SUCCESS);
    EXPECT_EQ(fmt("%R[ab]|%R[abc]", "1", "2"), "ab:1:-1:-1:0x0:<NULL>|abc:2:-1:-1:0x0:<NULL>");

    // 46 characters is the longest name accepted; 47 is refused.
    std::string const str46(46, 'n');
    EXPECT_EQ(registerType(std::string(47, 'n')), VERR_INVALID_PARAMETER);
    ASSERT_EQ(registerType(str46), VINF_SUCCESS);
    EXPECT_EQ(fmt(("%R[" + str46 + "]").c_str(), "v"), str46 + ":v:-1:-1:0x0:<NULL>");

    // Fill the registry in a scrambled order; every name is found by the binary search.
    std::vector<std::string> names;
    // 37 and 61 share no factor, so i * 37 % 61 gives each number from 0 to 60 once, in the order
    // 0, 37, 13, 50 and so on. Together with "abc", "ab" and the long name that makes 3 + 61 = 64
    // entries, and the next registration is refused.
    for (unsigned i = 0; i < 61; i++)
    {
        char sz[8];
        std::snprintf(sz, sizeof(sz), "t%02u", (i * 37) % 61);
        names.push_back(sz);
        ASSERT_EQ(registerType(sz), VINF_SUCCESS) << sz;
    }
    EXPECT_EQ(registerType("zzz"), VERR_TOO_MANY_OPEN_FILES);
    for (const std::string &strName : names)
        EXPECT_EQ(fmt(("%R[" + strName + "]").c_str(), "v"), strName + ":v:-1:-1:0x0:<NULL>");

    // Removing every other entry keeps the rest in order.
    for (size_t i = 0; i < names.size(); i += 2)
    {
        ASSERT_EQ(RTStrFormatTypeDeregister(names[i].c_str()), VINF_SUCCESS);
        // Keeps the fixture's list equal to the registry after a direct removal.
        m_registered.erase(names[i]);
    }
    // Even positions were removed and odd ones kept, so 31 names have to be reported missing and
    // 30 still found.
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(fmt(("%R[" + names[i] + "]").c_str(), "v"),
                  i % 2 ? names[i] + ":v:-1:-1:0x0:<NULL>" : "<missing:%R[" + names[i] + "]>");
    // The name refused while the registry was full is accepted now, so removed entries free their
    // places.
    EXPECT_EQ(registerType("zzz"), VINF_SUCCESS);
}

} // namespace format_rt_test
