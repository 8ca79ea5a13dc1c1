// IPv4 networks in CIDR notation: one RTCidrStrToIPv4 call per row.
#include <rt/cidr.h>
#include <rt/err.h>
#include <rt/test.h>

namespace {

// Runs a table of address texts through RTCidrStrToIPv4 and compares the status, network and
// netmask with those the row expects. Two macros build the rows and store the source line of each,
// so a report points at the row and not at the loop. main goes through the table once, in order,
// and a mismatch is recorded without ending the loop, so one run shows all bad rows.
struct Row
{
    int iLine;
    const char *pszText;
    int rcExpected;
    uint32_t uNetwork;
    uint32_t uNetmask;
};

// The zero network and netmask are fillers: main compares addresses only where the call succeeds
// and success was expected.
#define FAILS(text) {__LINE__, text, VERR_INVALID_PARAMETER, 0, 0}
#define GIVES(text, net, mask) {__LINE__, text, VINF_SUCCESS, net, mask}
const Row g_aRows[] = {
    FAILS("10.0.0/45"),
    FAILS("10.0.0/-45"),
    GIVES("10.0.0/24", 0x0A000000, 0xFFFFFF00),
    FAILS("10..0.0/24"),
    FAILS(".10.0.0/24"),
    FAILS("10.0.0//24"),
    GIVES("10.0.0/8", 0x0A000000, 0xFF000000),
    FAILS("10.0.0./24"),
    FAILS("0.1.0/24"),
    GIVES("10.255.0.0/24", 0x0AFF0000, 0xFFFFFF00),
    FAILS("10.1234.0.0/24"),
    FAILS("10.256.0.0/24"),
    FAILS("10.0.0/3"),
    FAILS("10.1.2.3/8"),
    GIVES("10.1.2.4/30", 0x0A010204, 0xFFFFFFFC),
    FAILS("10.0.0/29"),
    FAILS("10.0.0/240"),
    FAILS("10.0.0/24."),
    FAILS("10.1.2/16"),
    GIVES("10.1/16", 0x0A010000, 0xFFFF0000),
    GIVES("10.1.0.0/16", 0x0A010000, 0xFFFF0000),
    FAILS("10.1.0.0.0/16"),
    GIVES("1.2.3.4", 0x01020304, 0xFFFFFFFF),
    GIVES("1.2.3.255", 0x010203FF, 0xFFFFFFFF),
    FAILS("1.2.3.256"),
    GIVES("10.1.255/24", 0x0A01FF00, 0xFFFFFF00),
    GIVES("10.1.254/24", 0x0A01FE00, 0xFFFFFF00),
    GIVES("10.255.1/24", 0x0AFF0100, 0xFFFFFF00),
    FAILS("10.255.1.1/24"),
    FAILS("1.2"),
    FAILS("1.2.3.4.5"),
};
#undef FAILS
#undef GIVES

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-cidr", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    for (const Row &R : g_aRows)
    {
        // Cleared for each row, so no result of the row before can pass for this one's.
        uint32_t uNetwork = 0;
        uint32_t uNetmask = 0;
        int const rc = RTCidrStrToIPv4(R.pszText, &uNetwork, &uNetmask);
        if (RT_FAILURE(R.rcExpected) && RT_SUCCESS(rc))
            RTTestIFailed("at line %d: '%s': expected %Rrc got %Rrc\n", R.iLine, R.pszText, R.rcExpected, rc);
        else if (rc != R.rcExpected
                 || (RT_SUCCESS(rc) && (uNetwork != R.uNetwork || uNetmask != R.uNetmask)))
            RTTestIFailed("at line %d: '%s': expected %Rrc got %Rrc, expected network %08x got %08x, expected netmask %08x got %08x\n",
                          R.iLine, R.pszText, R.rcExpected, rc, R.uNetwork, uNetwork, R.uNetmask, uNetmask);
    }

    return RTTestSummaryAndDestroy(hTest);
}
