// The drive-letter table and the host-share requests of the redirector's control device, on the
// simulated kernel with a scripted host behind the client.
#include "SfConnections.h"
#include "SfConvert.h"
#include "SfDeviceExtension.h"
#include "SfShares.h"

#include "qugl-sf-scripted-host.h"

#include <qugl/QuglSf.h>

#include <nt/sim.h>
#include <nt/status.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quilsf_connections_test {

using qugl_sf_host::ParmsOf;

class QuilSfConnections : public testing::Test
{
protected:
    void SetUp() override
    {
        ntsim::Start();
        qugl_sf_host::g_pHost = &m_Host;
        ASSERT_EQ(QuglR0SfConnect(&m_Ext.client), VINF_SUCCESS);
        SfConnectionsInit(&m_Ext);
    }
    void TearDown() override
    {
        SfConnectionsTerm(&m_Ext);
        qugl_sf_host::g_pHost = nullptr;
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }

    NTSTATUS Record(const std::u16string &name)
    {
        return SfRecordConnection(&m_Ext, name.data(), uint32_t(name.size() * 2));
    }
    NTSTATUS Get(const char16_t *pwszLetter, uint32_t cbOut, std::u16string *pName, ULONG_PTR *pcbInfo)
    {
        std::vector<char16_t> out(cbOut / 2 + 1, u'#');
        NTSTATUS rc = SfGetConnection(&m_Ext, pwszLetter, 6, out.data(), cbOut, pcbInfo);
        pName->assign(out.data(), NT_SUCCESS(rc) ? *pcbInfo / 2 : 0);
        return rc;
    }

    qugl_sf_host::ScriptedHost m_Host;
    SfDeviceExtension m_Ext{};
};

TEST_F(QuilSfConnections, UpperCaseLettersAreRecordedWithTheirRemoteNames)
{
    EXPECT_EQ(Record(u"\\Device\\QuilMiniRdr\\;X:\\quilsvr\\docs"), STATUS_SUCCESS);
    EXPECT_EQ(Record(u"\\Device\\QuilMiniRdr\\;y:\\quilsvr\\docs"), STATUS_SUCCESS);   // recorded nowhere
    EXPECT_EQ(Record(u":\\quilsvr\\docs"), STATUS_SUCCESS);
    EXPECT_EQ(Record(u"\\quilsvr\\docs"), STATUS_SUCCESS);

    uint8_t abList[26];
    ULONG_PTR cbInfo = 0;
    ASSERT_EQ(SfGetList(&m_Ext, abList, sizeof(abList), &cbInfo), STATUS_SUCCESS);
    ASSERT_EQ(cbInfo, 26u);
    for (unsigned i = 0; i < 26; i++)
        EXPECT_EQ(abList[i], i == 'X' - 'A' ? 1 : 0) << char('A' + i);
    EXPECT_EQ(SfGetList(&m_Ext, abList, 25, &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(cbInfo, 0u);

    std::u16string name;
    EXPECT_EQ(Get(u"X:", 26, &name, &cbInfo), STATUS_SUCCESS);   // exactly the name's length
    EXPECT_EQ(name, u"\\quilsvr\\docs");
    EXPECT_EQ(cbInfo, 26u);
    EXPECT_EQ(Get(u"X:", 25, &name, &cbInfo), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(cbInfo, 26u);
    EXPECT_EQ(Get(u"x:", 64, &name, &cbInfo), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Get(u"Q:", 64, &name, &cbInfo), STATUS_BAD_NETWORK_NAME);
    EXPECT_EQ(SfGetConnection(&m_Ext, u"X:", 2, nullptr, 0, &cbInfo), STATUS_BAD_NETWORK_NAME);

    // A later add replaces the record; a delete clears it.
    EXPECT_EQ(Record(u"\\Device\\QuilMiniRdr\\;X:\\quilsrv\\music"), STATUS_SUCCESS);
    EXPECT_EQ(Get(u"X:", 64, &name, &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(name, u"\\quilsrv\\music");
    std::u16string const del = u"\\Device\\QuilMiniRdr\\;X:\\quilsrv\\music";
    SfForgetConnection(&m_Ext, del.data(), uint32_t(del.size() * 2));
    EXPECT_EQ(Get(u"X:", 64, &name, &cbInfo), STATUS_BAD_NETWORK_NAME);
    ASSERT_EQ(SfGetList(&m_Ext, abList, sizeof(abList), &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(abList['X' - 'A'], 0);
}

TEST_F(QuilSfConnections, AnAddThatCannotKeepItsNameLeavesTheLetterUnconnected)
{
    ntsim::Knobs().cPageAllocsBeforeFailure = 0;
    EXPECT_EQ(Record(u"\\Device\\QuilMiniRdr\\;X:\\quilsvr\\docs"), STATUS_INSUFFICIENT_RESOURCES);
    ntsim::Knobs().cPageAllocsBeforeFailure = -1;
    uint8_t abList[26];
    ULONG_PTR cbInfo = 0;
    ASSERT_EQ(SfGetList(&m_Ext, abList, sizeof(abList), &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(abList['X' - 'A'], 0);
    std::u16string name;
    EXPECT_EQ(Get(u"X:", 64, &name, &cbInfo), STATUS_BAD_NETWORK_NAME);
}

TEST_F(QuilSfConnections, TheGlobalListMarksEachHostShare)
{
    m_Host.Answer = [](QuilGuestHGCMCallInfo *pHdr, uint32_t) {
        EXPECT_EQ(pHdr->u32Function, SF_FN_QUERY_MAPPINGS);
        EXPECT_EQ(ParmsOf(pHdr)[1].u.value32, 26u);
        auto *paMappings = reinterpret_cast<SfMapping *>(uintptr_t(ParmsOf(pHdr)[2].u.Pointer.linearAddr));
        SfRoot const aRoots[] = {0, 1, 5};
        for (unsigned i = 0; i < 3; i++)
            paMappings[i] = SfMapping{1, aRoots[i]};
        ParmsOf(pHdr)[1].u.value32 = 3;
        return VINF_SUCCESS;
    };
    uint8_t abOut[30];
    std::memset(abOut, 0xEE, sizeof(abOut));
    ULONG_PTR cbInfo = 0;
    ASSERT_EQ(SfGetGlobalList(&m_Ext, abOut, sizeof(abOut), &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(cbInfo, 26u);
    uint8_t abExpected[26] = {0x80, 0x81, 0x85};
    EXPECT_EQ(std::memcmp(abOut, abExpected, 26), 0);
    EXPECT_EQ(abOut[26], 0xEE);

    // A failing host is an empty answer.
    m_Host.Answer = [](QuilGuestHGCMCallInfo *, uint32_t) { return VERR_INTERRUPTED; };
    EXPECT_EQ(SfGetGlobalList(&m_Ext, abOut, sizeof(abOut), &cbInfo), STATUS_SUCCESS);
    EXPECT_EQ(cbInfo, 0u);
}

TEST_F(QuilSfConnections, AGlobalConnectionAnswersNamesShorterThanTheOutput)
{
    m_Host.Answer = [](QuilGuestHGCMCallInfo *pHdr, uint32_t) {
        EXPECT_EQ(pHdr->u32Function, SF_FN_QUERY_MAP_NAME);
        if (ParmsOf(pHdr)[0].u.value32 != 5)
        {
            pHdr->result = VERR_INVALID_PARAMETER;
            return VINF_SUCCESS;
        }
        auto *pString = reinterpret_cast<SfString *>(uintptr_t(ParmsOf(pHdr)[1].u.Pointer.linearAddr));
        EXPECT_EQ(ParmsOf(pHdr)[1].u.Pointer.size, uint32_t(pString->u16Size) + 10);
        std::memcpy(pString->Chars(), u"docs", 8);
        pString->u16Length = 8;
        return VINF_SUCCESS;
    };
    struct
    {
        uint8_t bEntry;
        uint32_t cbOut;
        NTSTATUS rc;
        ULONG_PTR cbInfo;
    } const aCases[] = {
        {0x85, 10, STATUS_SUCCESS, 8},
        {0x85, 9, STATUS_SUCCESS, 8},
        {0x85, 8, STATUS_BAD_NETWORK_NAME, 0},   // the name must be strictly shorter
        {0x86, 64, STATUS_BAD_NETWORK_NAME, 0},  // the host knows no such share
    };
    for (auto const &tc : aCases)
    {
        SCOPED_TRACE(tc.cbOut);
        char16_t awcOut[40] = {};
        ULONG_PTR cbInfo = 99;
        EXPECT_EQ(SfGetGlobalConnection(&m_Ext, &tc.bEntry, 1, awcOut, tc.cbOut, &cbInfo), tc.rc);
        EXPECT_EQ(cbInfo, tc.cbInfo);
        if (tc.cbInfo)
        {
            EXPECT_EQ(std::u16string(awcOut), u"docs");
        }
    }
    // No input byte to name the share.
    ULONG_PTR cbInfo = 99;
    char16_t awcOut[8];
    size_t const cCalls = m_Host.calls.size();
    EXPECT_EQ(SfGetGlobalConnection(&m_Ext, nullptr, 0, awcOut, sizeof(awcOut), &cbInfo), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(cbInfo, 0u);
    EXPECT_EQ(m_Host.calls.size(), cCalls);
}

TEST_F(QuilSfConnections, SharesAreMappedOnceAndUnmappedWithTheirNetRoots)
{
    m_Host.Answer = [](QuilGuestHGCMCallInfo *pHdr, uint32_t) {
        if (pHdr->u32Function != SF_FN_MAP_FOLDER)
            return VINF_SUCCESS;
        auto const *pName = reinterpret_cast<const SfString *>(uintptr_t(ParmsOf(pHdr)[0].u.Pointer.linearAddr));
        EXPECT_EQ(pName->u16Size, pName->u16Length + 2);   // the text and its NUL
        if (std::u16string(pName->Chars()) != u"docs")
            pHdr->result = VERR_FILE_NOT_FOUND;
        else
            ParmsOf(pHdr)[1].u.value32 = 3;
        return VINF_SUCCESS;
    };
    std::u16string const netRoot = u"\\quilsvr\\docs";
    SfNameSpan share{};
    ASSERT_TRUE(SfShareNameOf({netRoot.data(), uint32_t(netRoot.size() * 2)}, 16, &share));
    SfNetRootExtension ext{};
    EXPECT_EQ(SfMapShare(&m_Ext.client, share, &ext), STATUS_SUCCESS);
    EXPECT_EQ(ext.pClient, &m_Ext.client);
    EXPECT_EQ(ext.root, 3u);
    ASSERT_EQ(m_Host.calls.size(), 1u);
    EXPECT_EQ(m_Host.calls[0].P(0).u.Pointer.size, 14u);   // size 10 (text and NUL) and the counts
    EXPECT_EQ(SfMapShare(&m_Ext.client, share, &ext), STATUS_SUCCESS);   // mapped already
    EXPECT_EQ(m_Host.calls.size(), 1u);

    SfUnmapShare(&ext);
    ASSERT_EQ(m_Host.calls.size(), 2u);
    EXPECT_EQ(m_Host.calls[1].Hdr().u32Function, uint32_t(SF_FN_UNMAP_FOLDER));
    EXPECT_EQ(m_Host.calls[1].P(0).u.value32, 3u);
    EXPECT_EQ(ext.pClient, nullptr);
    SfUnmapShare(&ext);
    EXPECT_EQ(m_Host.calls.size(), 2u);

    std::u16string const other = u"music";
    EXPECT_EQ(SfMapShare(&m_Ext.client, {other.data(), 10}, &ext), STATUS_BAD_NETWORK_NAME);
    EXPECT_EQ(ext.pClient, nullptr);
}

} // namespace quilsf_connections_test
