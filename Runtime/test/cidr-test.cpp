// IPv4 networks in CIDR notation, row by row as the network settings and diagnostics read them.
#include <rt/cidr.h>
#include <rt/err.h>

#include <gtest/gtest.h>

// The rows fix these rules: with a prefix, missing trailing octets count as zero, but the prefix
// may not reach into them, so "10.0.0/24" passes and "10.0.0/29" fails. Bits outside the mask must
// be zero, so "10.1.2/16" fails. Without a prefix all four octets are required and the mask is all
// ones.
TEST(RTCidr, EveryRowOfTheTable)
{
    struct Row
    {
        const char *pszText;
        int rc;
        uint32_t uNetwork;
        uint32_t uNetmask;
    } const aRows[] = {
        {"10.0.0/45", VERR_INVALID_PARAMETER, 0, 0},
        {"10.0.0/-45", VERR_INVALID_PARAMETER, 0, 0},
        {"10.0.0/24", VINF_SUCCESS, 0x0A000000, 0xFFFFFF00},
        {"10..0.0/24", VERR_INVALID_PARAMETER, 0, 0},
        {".10.0.0/24", VERR_INVALID_PARAMETER, 0, 0},
        {"10.0.0//24", VERR_INVALID_PARAMETER, 0, 0},
        {"10.0.0/8", VINF_SUCCESS, 0x0A000000, 0xFF000000},
        {"10.0.0./24", VERR_INVALID_PARAMETER, 0, 0},
        {"0.1.0/24", VERR_INVALID_PARAMETER, 0, 0},
        {"10.255.0.0/24", VINF_SUCCESS, 0x0AFF0000, 0xFFFFFF00},
        {"10.1234.0.0/24", VERR_INVALID_PARAMETER, 0, 0},
        {"10.256.0.0/24", VERR_INVALID_PARAMETER, 0, 0},
        {"10.0.0/3", VERR_INVALID_PARAMETER, 0, 0},
        {"10.1.2.3/8", VERR_INVALID_PARAMETER, 0, 0},
        {"10.1.2.4/30", VINF_SUCCESS, 0x0A010204, 0xFFFFFFFC},
        {"10.0.0/29", VERR_INVALID_PARAMETER, 0, 0},
        {"10.0.0/240", VERR_INVALID_PARAMETER, 0, 0},
        {"10.0.0/24.", VERR_INVALID_PARAMETER, 0, 0},
        {"10.1.2/16", VERR_INVALID_PARAMETER, 0, 0},
        {"10.1/16", VINF_SUCCESS, 0x0A010000, 0xFFFF0000},
        {"10.1.0.0/16", VINF_SUCCESS, 0x0A010000, 0xFFFF0000},
        {"10.1.0.0.0/16", VERR_INVALID_PARAMETER, 0, 0},
        {"1.2.3.4", VINF_SUCCESS, 0x01020304, 0xFFFFFFFF},
        {"1.2.3.255", VINF_SUCCESS, 0x010203FF, 0xFFFFFFFF},
        {"1.2.3.256", VERR_INVALID_PARAMETER, 0, 0},
        {"10.1.255/24", VINF_SUCCESS, 0x0A01FF00, 0xFFFFFF00},
        {"10.1.254/24", VINF_SUCCESS, 0x0A01FE00, 0xFFFFFF00},
        {"10.255.1/24", VINF_SUCCESS, 0x0AFF0100, 0xFFFFFF00},
        {"10.255.1.1/24", VERR_INVALID_PARAMETER, 0, 0},
        {"1.2", VERR_INVALID_PARAMETER, 0, 0},
        {"1.2.3.4.5", VERR_INVALID_PARAMETER, 0, 0},
        /* What the port-forwarding address check relies on besides the table. */
        {"", VERR_INVALID_PARAMETER, 0, 0},
        {"10.0.2.", VERR_INVALID_PARAMETER, 0, 0},
        {"10.0.2.15 ", VERR_INVALID_PARAMETER, 0, 0},
        {"0.0.0.0", VINF_SUCCESS, 0, 0xFFFFFFFF},
    };
    for (const Row &row : aRows)
    {
        // Adds the row's text to a failure message, as the checks below do not name it.
        SCOPED_TRACE(row.pszText);
        // Marker values that no row expects, used to detect whether the call wrote its outputs.
        uint32_t uNetwork = 0x5a5a5a5a, uNetmask = 0xa5a5a5a5;
        EXPECT_EQ(row.rc, RTCidrStrToIPv4(row.pszText, &uNetwork, &uNetmask));
        if (row.rc == VINF_SUCCESS)
        {
            EXPECT_EQ(row.uNetwork, uNetwork);
            EXPECT_EQ(row.uNetmask, uNetmask);
        }
        else
        {
            // A failed parse must leave both outputs alone, so callers keep their previous values.
            // The zeros in the failing rows are never compared.
            EXPECT_EQ(0x5a5a5a5au, uNetwork);
            EXPECT_EQ(0xa5a5a5a5u, uNetmask);
        }
    }
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTCidrStrToIPv4(nullptr, nullptr, nullptr));
}
