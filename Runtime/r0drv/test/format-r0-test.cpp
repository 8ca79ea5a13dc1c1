// The kernel forms of the format engine.
#include "r0-fixture.h"

#include <rt/err.h>
#include <rt/format.h>

#include <string>

namespace {

std::string Format(const char *pszFormat, ...)
{
    char szBuf[256];
    va_list va;
    va_start(va, pszFormat);
    RTStrPrintfV(szBuf, sizeof(szBuf), pszFormat, va);
    va_end(va);
    return szBuf;
}

} // namespace

TEST(R0Format, KernelForms)
{
    static const char16_t s_wsz[] = u"\u00C4\u20AC";
    static const RTUNICP s_usz[] = {0x1F600, 'b', 0};
    struct
    {
        std::string sGot;
        std::string sExpected;
    } const aCases[] = {
        {Format("%Rrc", VERR_NO_MEMORY), "-8"},
        {Format("%Rrs|%Rrf|%Rra", 1, VERR_TIMEOUT, -1), "1|-40|-1"},
        {Format("%ls", s_wsz), "\xC4\xAC"},
        {Format("%S", s_wsz), "\xC4\xAC"},
        {Format("%lS|%LS", s_wsz, s_wsz), "\xC4\xAC|\xC4\xAC"},
        {Format("%Ls", s_usz), "\x00" "b"},
        {Format("[%4ls][%-3.1ls]", s_wsz, s_wsz), "[  \xC4\xAC][\xC4  ]"},
        {Format("%ls", (const char16_t *)nullptr), "<NULL>"},
        // No argument is taken by the unknown groups: the next directive gets the 5.
        {Format("%Rwc %d", 5), "c 5"},
        {Format("%RMas %d", 5), "as 5"},
        {Format("%Rhrc %d", 5), "c 5"},
        {Format("%.2Rhxs", "\x01\xAB"), "01 ab"},
        {Format("%RX32", 0xBEEFu), "BEEF"},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(c.sGot, c.sExpected);
    // Kernel addresses are plausible string pointers; a non-canonical one is not.
    EXPECT_EQ(Format("%s", reinterpret_cast<const char *>(UINT64_C(0x0000800000000000))), "<NULL>");
    EXPECT_EQ(Format("%s", reinterpret_cast<const char *>(UINT64_C(0xFFFFFFFFFFFFF000))), "<NULL>");
}
