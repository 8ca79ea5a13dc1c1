// The shared-folders client against a scripted host standing in for the guest library's
// host-guest calls: the records each operation sends, the fallback of map folder, what comes
// back into the caller's variables, and the page list of physically contiguous writes.
#include <qugl/QuglSf.h>

#include "qugl-sf-scripted-host.h"

#include <QuilDev/HGCM.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace qugl_sf_test {

using qugl_sf_host::g_pHost;
using qugl_sf_host::ParmsOf;
using qugl_sf_host::ScriptedHost;
using qugl_sf_host::SeenCall;
using Parm = qugl_sf_host::SfHostParm;

uintptr_t AddrOf(const Parm &parm)
{
    return uintptr_t(parm.u.Pointer.linearAddr);
}

class QuglSf : public testing::Test
{
protected:
    void SetUp() override
    {
        g_pHost = &m_Host;
        ASSERT_EQ(QuglR0SfConnect(&m_Client), VINF_SUCCESS);
        ASSERT_EQ(m_Client.idClient, 42u);
    }
    void TearDown() override { g_pHost = nullptr; }

    ScriptedHost m_Host;
    SfClient m_Client{};
};

TEST_F(QuglSf, ConnectNamesTheServiceAndKeepsTheIdOnlyWhenTheHostAccepts)
{
    EXPECT_EQ(m_Host.connect.loc.type, HGCM_SERVICE_LOCATION_EXISTING);
    EXPECT_STREQ(m_Host.connect.loc.szName, "QuilSharedFolders");

    SfClient refused{7, nullptr};
    m_Host.rcConnectResult = VERR_NOT_FOUND;
    EXPECT_EQ(QuglR0SfConnect(&refused), VERR_NOT_FOUND);
    EXPECT_EQ(refused.idClient, 7u);

    SfClient failed{7, &m_Host.handleData};
    m_Host.rcConnect = VERR_NO_MEMORY;
    EXPECT_EQ(QuglR0SfConnect(&failed), VERR_NO_MEMORY);
    EXPECT_EQ(failed.handle, nullptr);   // cleared before the attempt
}

TEST_F(QuglSf, DisconnectSendsOnlyForAConnectedClient)
{
    SfClient never{};
    QuglR0SfDisconnect(&never);
    EXPECT_TRUE(m_Host.disconnects.empty());

    QuglR0SfDisconnect(&m_Client);
    ASSERT_EQ(m_Host.disconnects.size(), 1u);
    EXPECT_EQ(m_Host.disconnects[0].result, 0);
    EXPECT_EQ(m_Host.disconnects[0].u32ClientID, 42u);
    EXPECT_EQ(m_Client.handle, &m_Host.handleData);   // left as it was
    EXPECT_EQ(m_Client.idClient, 42u);
}

/** Every operation: its function number, parameter count and kinds, and the record size. */
TEST_F(QuglSf, EachOperationSendsItsFunctionAndParameters)
{
    alignas(8) uint8_t abBuf[256] = {};
    SfString *pStr = SfStringInitBuffer(abBuf, 16);
    SfMapping aMappings[2];
    SfCreateParms parms{};
    SfObjInfo info{};
    uint32_t cb = 8, c = 2, cEntries = 0;
    struct Case
    {
        const char *pszName;
        std::function<int()> Call;
        uint32_t uFunction;
        std::vector<uint32_t> aTypes;
    } const aCases[] = {
        {"query mappings", [&] { return QuglR0SfQueryMappings(&m_Client, aMappings, &c); }, 1, {1, 1, 4}},
        {"query map name", [&] { return QuglR0SfQueryMapName(&m_Client, 3, pStr, 20); }, 2, {1, 4}},
        {"create", [&] { return QuglR0SfCreate(&m_Client, 3, pStr, &parms); }, 3, {1, 4, 4}},
        {"close", [&] { return QuglR0SfClose(&m_Client, 3, 9); }, 4, {1, 2}},
        {"read", [&] { return QuglR0SfRead(&m_Client, 3, 9, 0, &cb, abBuf, false); }, 5, {1, 2, 2, 1, 6}},
        {"read locked", [&] { return QuglR0SfRead(&m_Client, 3, 9, 0, &cb, abBuf, true); }, 5, {1, 2, 2, 1, 9}},
        {"write", [&] { return QuglR0SfWrite(&m_Client, 3, 9, 0, &cb, abBuf, false); }, 6, {1, 2, 2, 1, 5}},
        {"write locked", [&] { return QuglR0SfWrite(&m_Client, 3, 9, 0, &cb, abBuf, true); }, 6, {1, 2, 2, 1, 8}},
        {"lock", [&] { return QuglR0SfLock(&m_Client, 3, 9, 0, 1, SF_LOCK_SHARED); }, 7, {1, 2, 2, 2, 1}},
        {"list", [&] { return QuglR0SfList(&m_Client, 3, 9, 0, pStr, &cb, abBuf, 0, &cEntries); }, 8,
         {1, 2, 1, 1, 5, 6, 1, 1}},
        {"information", [&] { return QuglR0SfInformation(&m_Client, 3, 9, SF_INFO_FILE, &cb, abBuf); }, 9,
         {1, 2, 1, 1, 4}},
        {"remove", [&] { return QuglR0SfRemove(&m_Client, 3, pStr, SF_REMOVE_FILE); }, 11, {1, 5, 1}},
        {"unmap", [&] { return QuglR0SfUnmapFolder(&m_Client, 3); }, 13, {1}},
        {"rename", [&] { return QuglR0SfRename(&m_Client, 3, pStr, pStr, 1); }, 14, {1, 5, 5, 1}},
        {"flush", [&] { return QuglR0SfFlush(&m_Client, 3, 9); }, 15, {1, 2}},
        {"set utf-8", [&] { return QuglR0SfSetUtf8(&m_Client); }, 16, {}},
        {"read link", [&] { return QuglR0SfReadLink(&m_Client, 3, pStr, 64, abBuf); }, 18, {1, 5, 6}},
        {"symlink", [&] { return QuglR0SfSymlink(&m_Client, 3, pStr, pStr, &info); }, 19, {1, 5, 5, 6}},
        {"set symlinks", [&] { return QuglR0SfSetSymlinks(&m_Client); }, 20, {}},
    };
    for (Case const &tc : aCases)
    {
        SCOPED_TRACE(tc.pszName);
        m_Host.calls.clear();
        m_Host.Answer = [](QuilGuestHGCMCallInfo *pHdr, uint32_t) {
            pHdr->result = VINF_BUFFER_OVERFLOW;
            return VINF_SUCCESS;
        };
        EXPECT_EQ(tc.Call(), VINF_BUFFER_OVERFLOW);   // the host's status comes back unchanged
        ASSERT_EQ(m_Host.calls.size(), 1u);
        SeenCall const &seen = m_Host.calls[0];
        uint32_t const cParms = uint32_t(tc.aTypes.size());
        EXPECT_EQ(seen.abRecord.size(), sizeof(QuilGuestHGCMCallInfo) + cParms * sizeof(Parm));
        EXPECT_EQ(seen.Hdr().result, 0);
        EXPECT_EQ(seen.Hdr().u32ClientID, 42u);
        EXPECT_EQ(seen.Hdr().u32Function, tc.uFunction);
        ASSERT_EQ(seen.Hdr().cParms, cParms);
        for (uint32_t i = 0; i < cParms; i++)
            EXPECT_EQ(seen.P(i).type, tc.aTypes[i]) << "parameter " << i;
    }
#if UINTPTR_MAX == UINT32_MAX
    // The sizes the host sees from 32-bit guests.
    m_Host.calls.clear();
    QuglR0SfQueryMappings(&m_Client, aMappings, &c);
    QuglR0SfRead(&m_Client, 3, 9, 0, &cb, abBuf, false);
    QuglR0SfList(&m_Client, 3, 9, 0, pStr, &cb, abBuf, 0, &cEntries);
    ASSERT_EQ(m_Host.calls.size(), 3u);
    EXPECT_EQ(m_Host.calls[0].abRecord.size(), 52u);
    EXPECT_EQ(m_Host.calls[1].abRecord.size(), 76u);
    EXPECT_EQ(m_Host.calls[2].abRecord.size(), 112u);
#endif
}

TEST_F(QuglSf, StringsGoWithTheirCountsAndAnAbsentOneAsNothing)
{
    alignas(8) uint8_t abPattern[16] = {};
    SfString *pPattern = SfStringInitBuffer(abPattern, sizeof(abPattern));
    ASSERT_NE(pPattern, nullptr);
    uint32_t cb = 0, cEntries = 0;
    QuglR0SfList(&m_Client, 1, 2, 0, pPattern, &cb, nullptr, 0, &cEntries);
    QuglR0SfList(&m_Client, 1, 2, 0, nullptr, &cb, nullptr, 0, &cEntries);
    ASSERT_EQ(m_Host.calls.size(), 2u);
    EXPECT_EQ(m_Host.calls[0].P(4).u.Pointer.size, 16u);   // 12 bytes of characters + the counts
    EXPECT_EQ(AddrOf(m_Host.calls[0].P(4)), uintptr_t(pPattern));
    EXPECT_EQ(m_Host.calls[1].P(4).type, uint32_t(HGCM_PT_LIN_IN));
    EXPECT_EQ(m_Host.calls[1].P(4).u.Pointer.size, 0u);
    EXPECT_EQ(AddrOf(m_Host.calls[1].P(4)), 0u);
}

TEST(QuglSfString, AnEmptyStringFitsBuffersOfFourTo65539Bytes)
{
    struct
    {
        uint32_t cb;
        bool fOk;
    } const aCases[] = {{3, false}, {4, true}, {5, true}, {65539, true}, {65540, false}};
    std::vector<uint8_t> ab(65540, 0xEE);
    for (auto const &tc : aCases)
    {
        SCOPED_TRACE(tc.cb);
        std::memset(ab.data(), 0xEE, 4);
        SfString *pStr = SfStringInitBuffer(ab.data(), tc.cb);
        if (!tc.fOk)
        {
            EXPECT_EQ(pStr, nullptr);
            EXPECT_EQ(ab[0], 0xEE);   // left unchanged
            continue;
        }
        ASSERT_NE(pStr, nullptr);
        EXPECT_EQ(pStr->u16Size, tc.cb - 4);
        EXPECT_EQ(pStr->u16Length, 0);
    }
}

TEST_F(QuglSf, MapFolderFallsBackToTheOlderFormOnce)
{
    alignas(8) uint8_t abName[16] = {};
    SfString *pName = SfStringInitBuffer(abName, sizeof(abName));
    m_Host.Answer = [](QuilGuestHGCMCallInfo *pHdr, uint32_t) {
        if (pHdr->u32Function == SF_FN_MAP_FOLDER)
            return VERR_NOT_IMPLEMENTED;
        ParmsOf(pHdr)[1].u.value32 = 7;
        pHdr->result = VINF_ALREADY_INITIALIZED;
        return VINF_SUCCESS;
    };
    SfRoot root = 0;
    EXPECT_EQ(QuglR0SfMapFolder(&m_Client, pName, &root), VINF_ALREADY_INITIALIZED);
    EXPECT_EQ(root, 7u);
    ASSERT_EQ(m_Host.calls.size(), 2u);
    SeenCall const &cur = m_Host.calls[0], &old = m_Host.calls[1];
    EXPECT_EQ(cur.Hdr().u32Function, 17u);
    ASSERT_EQ(cur.Hdr().cParms, 4u);
    EXPECT_EQ(cur.P(2).u.value32, 0x5Cu);
    EXPECT_EQ(cur.P(3).u.value32, 0u);
    EXPECT_EQ(old.Hdr().u32Function, 12u);
    ASSERT_EQ(old.Hdr().cParms, 3u);
    EXPECT_EQ(old.abRecord.size(), sizeof(QuilGuestHGCMCallInfo) + 3 * sizeof(Parm));
    EXPECT_EQ(AddrOf(old.P(0)), uintptr_t(pName));
    EXPECT_EQ(old.P(0).u.Pointer.size, 16u);
    EXPECT_EQ(old.P(1).u.value32, 0u);
    EXPECT_EQ(old.P(2).u.value32, 0x5Cu);

    // Any other failure is the answer; both forms refused is the older form's answer.
    for (int rcHost : {VERR_ACCESS_DENIED, VERR_NOT_IMPLEMENTED})
    {
        m_Host.calls.clear();
        m_Host.Answer = [rcHost](QuilGuestHGCMCallInfo *, uint32_t) { return rcHost; };
        root = 99;
        EXPECT_EQ(QuglR0SfMapFolder(&m_Client, pName, &root), rcHost);
        EXPECT_EQ(root, 99u);
        EXPECT_EQ(m_Host.calls.size(), rcHost == VERR_NOT_IMPLEMENTED ? 2u : 1u);
    }
}

TEST_F(QuglSf, WrittenBackValuesFollowTheOutcome)
{
    SfMapping aMappings[4];
    uint32_t cMappings = 4;
    // Query mappings: the count only on a successful host answer.
    m_Host.Answer = [](QuilGuestHGCMCallInfo *pHdr, uint32_t) {
        ParmsOf(pHdr)[1].u.value32 = 1;
        pHdr->result = VERR_INVALID_PARAMETER;
        return VINF_SUCCESS;
    };
    EXPECT_EQ(QuglR0SfQueryMappings(&m_Client, aMappings, &cMappings), VERR_INVALID_PARAMETER);
    EXPECT_EQ(cMappings, 4u);
    EXPECT_EQ(m_Host.calls.back().P(2).u.Pointer.size, 32u);

    // Read: the count whenever the submission went through, even with a failing host.
    uint8_t ab[8];
    uint32_t cb = 8;
    m_Host.Answer = [](QuilGuestHGCMCallInfo *pHdr, uint32_t) {
        ParmsOf(pHdr)[3].u.value32 = 3;
        pHdr->result = VERR_EOF;
        return VINF_SUCCESS;
    };
    EXPECT_EQ(QuglR0SfRead(&m_Client, 1, 2, 0, &cb, ab, false), VERR_EOF);
    EXPECT_EQ(cb, 3u);

    // List: a failed submission still writes back the size as sent and no entries.
    m_Host.Answer = [](QuilGuestHGCMCallInfo *, uint32_t) { return VERR_INTERRUPTED; };
    uint32_t cbList = 128, cEntries = 55;
    uint8_t abList[128];
    EXPECT_EQ(QuglR0SfList(&m_Client, 1, 2, 0, nullptr, &cbList, abList, 4, &cEntries), VERR_INTERRUPTED);
    EXPECT_EQ(cbList, 128u);
    EXPECT_EQ(cEntries, 0u);
    EXPECT_EQ(m_Host.calls.back().P(6).u.value32, 4u);
}

TEST_F(QuglSf, PhysicallyContiguousWritesDescribeTheirPages)
{
    struct
    {
        uint64_t Phys;
        uint32_t cb;
        std::vector<uint64_t> aPages;
    } const aCases[] = {
        {0x1FFF, 1, {0x1000}},
        {0x1FFF, 2, {0x1000, 0x2000}},
        {0x3000, 0x2000, {0x3000, 0x4000}},
        {0xFFFFF800, 0x1000, {0xFFFFF000, 0x100000000}},   // the carry goes into the upper half
    };
    for (auto const &tc : aCases)
    {
        SCOPED_TRACE(tc.Phys + tc.cb);
        m_Host.calls.clear();
        m_Host.Answer = [](QuilGuestHGCMCallInfo *pHdr, uint32_t) {
            ParmsOf(pHdr)[3].u.value32 = 1;
            return VINF_SUCCESS;
        };
        uint32_t cb = tc.cb;
        EXPECT_EQ(QuglR0SfWritePhysCont(&m_Client, 1, 2, 0x10, &cb, tc.Phys), VINF_SUCCESS);
        EXPECT_EQ(cb, 1u);
        ASSERT_EQ(m_Host.calls.size(), 1u);
        SeenCall const &seen = m_Host.calls[0];
        uint32_t const offList = uint32_t(sizeof(QuilGuestHGCMCallInfo) + 5 * sizeof(Parm));
#if UINTPTR_MAX == UINT32_MAX
        EXPECT_EQ(offList, 76u);
#endif
        ASSERT_EQ(seen.abRecord.size(), offList + 8 + 8 * tc.aPages.size());
        EXPECT_EQ(seen.Hdr().u32Function, uint32_t(SF_FN_WRITE));
        EXPECT_EQ(seen.P(4).type, uint32_t(HGCM_PT_PAGELIST));
        EXPECT_EQ(seen.P(4).u.Pointer.size, tc.cb);
        EXPECT_EQ(uint64_t(seen.P(4).u.Pointer.linearAddr), offList);
        HGCMPageList list;
        std::memcpy(&list, seen.abRecord.data() + offList, sizeof(list));
        EXPECT_EQ(list.flags, uint32_t(HGCM_PAGELIST_TO_HOST));
        EXPECT_EQ(list.offFirstPage, tc.Phys & 0xFFF);
        ASSERT_EQ(list.cPages, tc.aPages.size());
        for (size_t i = 0; i < tc.aPages.size(); i++)
        {
            uint64_t Page;
            std::memcpy(&Page, seen.abRecord.data() + offList + 8 + 8 * i, sizeof(Page));
            EXPECT_EQ(Page, tc.aPages[i]) << "page " << i;
        }
    }
}

} // namespace qugl_sf_test
