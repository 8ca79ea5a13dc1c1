// The UNC names the redirector claims, path queries answered from their input, and how names
// split into server, share and rest.
#include "SfNetRootName.h"
#include "SfServerName.h"

#include <nt/status.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quilsf_names_test {

std::string Narrow(const std::u16string &s)
{
    return std::string(s.begin(), s.end());
}

std::u16string Text(SfNameSpan span)
{
    return std::u16string(span.pwc, span.cb / 2);
}

TEST(QuilSfNames, ServerNamesTheRedirectorClaims)
{
    struct
    {
        std::u16string name;
        bool fOurs;
    } const aCases[] = {
        {u"\\QUILSVR", true},
        {u"\\quilsrv\\share", true},
        {u"\\QuilSvr\\", true},
        {std::u16string(u"\\QUILSVR\0x", 10), true},
        {u"\\QUILSVRX", false},
        {u"\\QUILSV", false},
        {u"QUILSVR\\x", false},
        {u"\\QUILSVQ", false},
        {u"\\OTHERSVR\\x", false},
    };
    for (auto const &tc : aCases)
        EXPECT_EQ(SfIsOurServerName(tc.name.data(), uint32_t(tc.name.size() * 2)), tc.fOurs)
            << Narrow(tc.name);
    EXPECT_FALSE(SfIsOurServerName(u"\\QUILSVR\\x", 14));   // the length counts, not the NUL
}

/** Both query forms, with the path inline or behind a counted string. */
TEST(QuilSfNames, PathQueriesAreClaimedFromTheirInput)
{
    struct
    {
        std::u16string path;
        NTSTATUS rc;
    } const aCases[] = {
        {u"\\QUILSVR", STATUS_SUCCESS},
        {u"\\quilsrv\\share", STATUS_SUCCESS},
        {u"\\QUILSVRX", STATUS_BAD_NETWORK_NAME},
        {u"\\QUILSV", STATUS_BAD_NETWORK_NAME},
    };
    for (auto const &tc : aCases)
    {
        SCOPED_TRACE(Narrow(tc.path));
        uint32_t const cbPath = uint32_t(tc.path.size() * 2);
        std::vector<uint8_t> abIn(8 + cbPath);
        std::memcpy(abIn.data(), &cbPath, 4);
        std::memcpy(abIn.data() + 8, tc.path.data(), cbPath);
        ULONG cbAccepted = 0;
        NTSTATUS rc = STATUS_PENDING;
        ASSERT_TRUE(SfAnswerPathQuery(IOCTL_REDIR_QUERY_PATH, abIn.data(), uint32_t(abIn.size()), &cbAccepted, &rc));
        EXPECT_EQ(rc, tc.rc);
        EXPECT_EQ(cbAccepted, tc.rc == STATUS_SUCCESS ? 16u : 0u);

        // The extended form: the counted string behind the router's two records.
        struct
        {
            void *pvSecurityContext;
            ULONG cbEa;
            void *pvEa;
            UNICODE_STRING PathName;
            uint8_t abPad[40];
        } ex{};
        ex.PathName.Length = USHORT(cbPath);
        ex.PathName.MaximumLength = USHORT(cbPath);
        ex.PathName.Buffer = const_cast<PWSTR>(tc.path.data());
        cbAccepted = 0;
        ASSERT_TRUE(SfAnswerPathQuery(IOCTL_REDIR_QUERY_PATH_EX, &ex, 40, &cbAccepted, &rc));
        EXPECT_EQ(rc, tc.rc);
        EXPECT_EQ(cbAccepted, tc.rc == STATUS_SUCCESS ? 16u : 0u);
    }

    std::u16string const ours = u"\\QUILSVR";
    std::vector<uint8_t> abIn(8 + 16);
    uint32_t cbPath = 16;
    std::memcpy(abIn.data(), &cbPath, 4);
    std::memcpy(abIn.data() + 8, ours.data(), 16);
    NTSTATUS rc = STATUS_PENDING;
    ASSERT_TRUE(SfAnswerPathQuery(IOCTL_REDIR_QUERY_PATH, abIn.data(), 24, nullptr, &rc));
    EXPECT_EQ(rc, STATUS_INVALID_PARAMETER);   // no output to write the accepted length to
    // Not for this routine: other codes and short inputs.
    EXPECT_FALSE(SfAnswerPathQuery(0x140194, abIn.data(), 24, &cbPath, &rc));
    EXPECT_FALSE(SfAnswerPathQuery(IOCTL_REDIR_QUERY_PATH, abIn.data(), 11, &cbPath, &rc));
    EXPECT_FALSE(SfAnswerPathQuery(IOCTL_REDIR_QUERY_PATH_EX, abIn.data(), 39, &cbPath, &rc));
    // A length beyond the input is cut to what the input holds.
    cbPath = 0x1000;
    std::memcpy(abIn.data(), &cbPath, 4);
    ASSERT_TRUE(SfAnswerPathQuery(IOCTL_REDIR_QUERY_PATH, abIn.data(), 22, &cbPath, &rc));
    EXPECT_EQ(rc, STATUS_BAD_NETWORK_NAME);   // 14 bytes of path: too short to be ours
}

TEST(QuilSfNames, PathsSplitIntoNetRootAndRest)
{
    struct
    {
        std::u16string path;
        std::u16string netRoot;
        std::u16string rest;
    } const aCases[] = {
        {u"\\quilsvr\\docs\\a\\b.txt", u"\\docs", u"\\a\\b.txt"},
        {u"\\quilsvr\\docs", u"\\docs", u""},
        {u"\\quilsvr\\docs\\", u"\\docs", u"\\"},
        {u"\\quilsvr", u"", u""},
        {u"\\quil", u"", u""},   // shorter than the server's name
    };
    for (auto const &tc : aCases)
    {
        SCOPED_TRACE(Narrow(tc.path));
        SfNameSpan netRoot{}, rest{};
        SfExtractNetRootName({tc.path.data(), uint32_t(tc.path.size() * 2)}, 16, &netRoot, &rest);
        EXPECT_EQ(Text(netRoot), tc.netRoot);
        EXPECT_EQ(Text(rest), tc.rest);
        SfExtractNetRootName({tc.path.data(), uint32_t(tc.path.size() * 2)}, 16, &netRoot, nullptr);
        EXPECT_EQ(Text(netRoot), tc.netRoot);
    }
}

TEST(QuilSfNames, ShareNamesAndDeviceTypesOfNetRoots)
{
    std::u16string const netRoot = u"\\quilsvr\\docs";
    SfNameSpan share{};
    ASSERT_TRUE(SfShareNameOf({netRoot.data(), uint32_t(netRoot.size() * 2)}, 16, &share));
    EXPECT_EQ(Text(share), u"docs");
    EXPECT_EQ(share.cb, 8u);
    EXPECT_FALSE(SfShareNameOf({netRoot.data(), 16}, 16, &share));

    struct
    {
        uint8_t bType;
        uint8_t bNewType;
        uint32_t uDeviceType;
    } const aCases[] = {{0, 0, 7}, {1, 1, 0x11}, {2, 2, 0x1B}, {3, 3, 0x18}, {4, 0, 7}, {5, 5, 0xC}};
    for (auto const &tc : aCases)
    {
        SfNetRootTypes const types = SfDeviceTypeOf(tc.bType);
        EXPECT_EQ(types.bNetRootType, tc.bNewType) << int(tc.bType);
        EXPECT_EQ(types.uDeviceType, tc.uDeviceType) << int(tc.bType);
    }
}

} // namespace quilsf_names_test
