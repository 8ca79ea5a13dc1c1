// The entry of every service: the host's part of the table is checked, and each library fills
// the entries it has.
#include "loaded-service.h"

namespace {

TEST(HgsvcContract, EntriesCheckTheHostTableAndFillTheirOwnPart)
{
    struct
    {
        const char *pszLibrary;
        uint32_t cbTable;
        uint32_t u32Version;
        int rcExpected;
        bool fCall;
        bool fState;
        uint32_t cbClient;
    } const aCases[] = {
        {"QuilProbe", 96, QUIL_HGCM_SVC_VERSION, VINF_SUCCESS, true, true, 8},
        {"QuilProbe", 95, QUIL_HGCM_SVC_VERSION, VERR_INVALID_PARAMETER, false, false, 0},
        {"QuilProbe", 96, 0x00040001, VERR_VERSION_MISMATCH, false, false, 0},
        {"QuilProbe", 96, 0x00050007, VINF_SUCCESS, true, true, 8},    // a newer minor version is fine
        {"QuilProbeNoCall", 96, QUIL_HGCM_SVC_VERSION, VINF_SUCCESS, false, true, 8},
        {"QuilProbeNoState", 96, QUIL_HGCM_SVC_VERSION, VINF_SUCCESS, true, false, 0},
        {"QuilProbeFailing", 96, QUIL_HGCM_SVC_VERSION, VERR_ACCESS_DENIED, false, false, 0},
        {"QuilGuestPropSvc", 96, QUIL_HGCM_SVC_VERSION, VINF_SUCCESS, true, true, 0},
        {"QuilSharedFolders", 96, QUIL_HGCM_SVC_VERSION, VINF_SUCCESS, true, false, 0},
        {"QuilSharedCrOpenGL", 96, QUIL_HGCM_SVC_VERSION, VINF_SUCCESS, true, false, 0},
    };
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.pszLibrary << " " << c.cbTable << " " << std::hex << c.u32Version);
        LoadedService Svc(c.pszLibrary, c.cbTable, c.u32Version);
        EXPECT_EQ(c.rcExpected, Svc.rcLoad);
        if (RT_FAILURE(Svc.rcLoad))
        {
            EXPECT_EQ(nullptr, Svc.Table.pfnUnload);
            continue;
        }
        EXPECT_NE(nullptr, Svc.Table.pfnUnload);
        EXPECT_NE(nullptr, Svc.Table.pfnConnect);
        EXPECT_NE(nullptr, Svc.Table.pfnDisconnect);
        EXPECT_NE(nullptr, Svc.Table.pfnHostCall);
        EXPECT_EQ(c.fCall, Svc.Table.pfnCall != nullptr);
        EXPECT_EQ(c.fState, Svc.Table.pfnSaveState != nullptr);
        EXPECT_EQ(c.fState, Svc.Table.pfnLoadState != nullptr);
        EXPECT_EQ(c.cbClient, Svc.Table.cbClient);
    }
}

} // namespace
