// The 3D service through its table: what the console and the display hand it is kept, the fast
// calls are answered, the guest is refused.
#include "loaded-service.h"

#include <hgsvc/shared-cr-opengl-svc.h>

#include <rt/err.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(HgsvcSharedCrOpenGL, KeepsWhatTheHostHandsItAndAnswersTheFastCalls)
{
    LoadedService Svc("QuilSharedCrOpenGL");
    ASSERT_EQ(VINF_SUCCESS, Svc.rcLoad);
    uint64_t u64Console = 0x1122334455667788, u64VM = 0xAABB;
    uint8_t abRedirect[QUIL_CRGL_OUTPUT_REDIRECT_SIZE];
    for (size_t i = 0; i < sizeof(abRedirect); i++)
        abRedirect[i] = static_cast<uint8_t>(i);
    struct
    {
        uint32_t u32Function;
        QUILHGCMSVCPARM Parm;
        int rcExpected;
    } const aCases[] = {
        {QUIL_CRGL_HOST_FN_SET_CONSOLE, svcTestPtr(&u64Console, 8), VINF_SUCCESS},
        {QUIL_CRGL_HOST_FN_SET_CONSOLE, svcTestPtr(&u64Console, 4), VERR_INVALID_PARAMETER},
        {QUIL_CRGL_HOST_FN_SET_VM, svcTestPtr(&u64VM, 8), VINF_SUCCESS},
        {QUIL_CRGL_HOST_FN_SCREEN_CHANGED, svcTestU32(2), VINF_SUCCESS},
        {QUIL_CRGL_HOST_FN_SCREEN_CHANGED, svcTestU32(5), VINF_SUCCESS},
        {QUIL_CRGL_HOST_FN_SCREEN_CHANGED, svcTestU64(1), VERR_INVALID_PARAMETER},
        {QUIL_CRGL_HOST_FN_SET_OUTPUT_REDIRECT, svcTestPtr(abRedirect, sizeof(abRedirect)), VINF_SUCCESS},
        {QUIL_CRGL_HOST_FN_SET_OUTPUT_REDIRECT, svcTestPtr(abRedirect, 40), VERR_INVALID_PARAMETER},
        {QUIL_CRGL_HOST_FN_CRCMD, svcTestPtr(abRedirect, 8), VINF_SUCCESS},
        {QUIL_CRGL_HOST_FN_CRCTL, svcTestPtr(abRedirect, 8), VINF_SUCCESS},
        {QUIL_CRGL_HOST_FN_CRCTL, svcTestPtr(abRedirect, 8), VINF_SUCCESS},
        {12, svcTestU32(0), VERR_NOT_SUPPORTED},
    };
    for (auto const &c : aCases)
    {
        std::vector<QUILHGCMSVCPARM> aParms = {c.Parm};
        EXPECT_EQ(c.rcExpected, Svc.host(c.u32Function, aParms)) << c.u32Function;
    }

    QUILCRGLTESTSTATE State{};
    std::vector<QUILHGCMSVCPARM> aParms = {svcTestPtr(&State, sizeof(State))};
    ASSERT_EQ(VINF_SUCCESS, Svc.host(QUIL_CRGL_HOST_FN_TEST_STATE, aParms));
    EXPECT_EQ(1u, State.cSetConsole);
    EXPECT_EQ(u64Console, State.u64Console);
    EXPECT_EQ(1u, State.cSetVM);
    EXPECT_EQ(u64VM, State.u64VM);
    EXPECT_EQ(2u, State.cScreenChanged);
    EXPECT_EQ(5u, State.iLastScreen);
    EXPECT_EQ(1u, State.cOutputRedirect);
    EXPECT_EQ(0, std::memcmp(abRedirect, State.abOutputRedirect, sizeof(abRedirect)));
    EXPECT_EQ(1u, State.cCrCmd);
    EXPECT_EQ(2u, State.cCrCtl);

    std::vector<QUILHGCMSVCPARM> aGuest = {svcTestU32(0)};
    EXPECT_EQ(VERR_INVALID_PARAMETER, Svc.call(1, 1, aGuest)) << "not a client";
    ASSERT_EQ(VINF_SUCCESS, Svc.connect(1));
    EXPECT_EQ(VERR_NOT_SUPPORTED, Svc.call(1, 1, aGuest));
}

} // namespace

namespace {

TEST(HgsvcSharedCrOpenGL, UploadsInPiecesAreBoundedByWhatTheGuestDeclared)
{
    LoadedService Svc("QuilSharedCrOpenGL");
    ASSERT_EQ(VINF_SUCCESS, Svc.rcLoad);
    ASSERT_EQ(VINF_SUCCESS, Svc.connect(1));
    uint8_t abPiece[64] = {};
    auto piece = [&](uint32_t id, uint32_t cbTotal, uint32_t off, uint32_t cb) {
        std::vector<QUILHGCMSVCPARM> aParms = {svcTestU32(id), svcTestU32(cbTotal), svcTestU32(off), svcTestPtr(abPiece, cb)};
        int rc = Svc.call(1, SHCRGL_GUEST_FN_WRITE_BUFFER, aParms);
        return std::make_pair(rc, aParms[0].u.uint32);
    };
    auto [rcFirst, id] = piece(0, 128, 0, 64);
    ASSERT_EQ(VINF_SUCCESS, rcFirst);
    ASSERT_NE(0u, id);
    struct
    {
        const char *pszWhat;
        uint32_t id, cbTotal, off, cb;
        int rc;
    } const aCases[] = {
        {"the second half", id, 128, 64, 64, VINF_SUCCESS},
        {"past the end", id, 128, 100, 64, VERR_INVALID_PARAMETER},
        {"offset beyond the total", id, 128, 0xFFFFFFF0, 64, VERR_INVALID_PARAMETER},
        {"another total for the same id", id, 256, 0, 64, VERR_INVALID_PARAMETER},
        {"an id never handed out", id + 100, 128, 0, 64, VERR_INVALID_PARAMETER},
        {"a total over the service's limit (64 MiB and 1 MiB)", 0, 0x4100001, 0, 64, VERR_NO_MEMORY},
    };
    for (auto const &c : aCases)
        EXPECT_EQ(c.rc, piece(c.id, c.cbTotal, c.off, c.cb).first) << c.pszWhat;

    // The upload runs once; its id is gone afterwards.
    uint8_t abReply[16];
    std::vector<QUILHGCMSVCPARM> aRun = {svcTestU32(id), svcTestPtr(abReply, sizeof(abReply)), svcTestU32(0)};
    EXPECT_EQ(VINF_SUCCESS, Svc.call(1, SHCRGL_GUEST_FN_WRITE_READ_BUFFERED, aRun));
    EXPECT_EQ(0u, aRun[2].u.uint32) << "nothing to answer";
    EXPECT_EQ(VERR_INVALID_PARAMETER, Svc.call(1, SHCRGL_GUEST_FN_WRITE_READ_BUFFERED, aRun));
}

/** What the played window did through the table, one call a line. */
std::string g_crglPlayed;
const char *g_pszCrglFormat = "H3DOR_FMT_RGBA_TOPDOWN;OTHER";
int g_crglInstance;

QUILCRGLOUTPUTREDIRECT crglRecordingTable()
{
    QUILCRGLOUTPUTREDIRECT table{};
    table.pvContext = &g_crglPlayed;
    table.H3DORBegin = [](const void *, void **ppvInstance, const char *pszFormat) {
        g_crglPlayed += std::string("Begin ") + pszFormat + "\n";
        *ppvInstance = std::string(pszFormat) == "H3DOR_FMT_RGBA_TOPDOWN" ? &g_crglInstance : nullptr;
        return VINF_SUCCESS;
    };
    table.H3DORGeometry = [](void *, int32_t x, int32_t y, uint32_t w, uint32_t h) {
        g_crglPlayed += "Geometry " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " "
                      + std::to_string(h) + "\n";
    };
    table.H3DORVisibleRegion = [](void *, uint32_t cRects, const QUILCRGLRECT *) {
        g_crglPlayed += "Region " + std::to_string(cRects) + "\n";
    };
    table.H3DORFrame = [](void *, void *pvData, uint32_t cbData) {
        g_crglPlayed += "Frame " + std::to_string(cbData) + " " + std::to_string(static_cast<uint8_t *>(pvData)[4]) + "\n";
    };
    table.H3DOREnd = [](void *) { g_crglPlayed += "End\n"; };
    table.H3DORContextProperty = [](const void *, uint32_t, void *pvBuffer, uint32_t cbBuffer, uint32_t *pcbOut) {
        uint32_t const cb = uint32_t(std::strlen(g_pszCrglFormat) + 1);
        *pcbOut = cb;
        if (cbBuffer < cb)
            return VERR_BUFFER_OVERFLOW;
        std::memcpy(pvBuffer, g_pszCrglFormat, cb);
        return VINF_SUCCESS;
    };
    return table;
}

TEST(HgsvcSharedCrOpenGL, PlaysAWindowThroughTheStoredTable)
{
    LoadedService Svc("QuilSharedCrOpenGL");
    ASSERT_EQ(VINF_SUCCESS, Svc.rcLoad);
    std::vector<uint8_t> frame(2 * 1 * 4);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = static_cast<uint8_t>(i);
    auto const play = [&](uint32_t cb, uint32_t u32Size) {
        std::vector<QUILHGCMSVCPARM> aParms = {svcTestPtr(frame.data(), cb), svcTestU32(u32Size)};
        return Svc.host(QUIL_CRGL_HOST_FN_TEST_PLAY_REDIRECT, aParms);
    };
    EXPECT_EQ(VERR_INVALID_STATE, play(8, 2u << 16 | 1u)) << "no table yet";
    QUILCRGLOUTPUTREDIRECT table = crglRecordingTable();
    std::vector<QUILHGCMSVCPARM> aTable = {svcTestPtr(&table, sizeof(table))};
    ASSERT_EQ(VINF_SUCCESS, Svc.host(QUIL_CRGL_HOST_FN_SET_OUTPUT_REDIRECT, aTable));
    EXPECT_EQ(VERR_INVALID_PARAMETER, play(8, 2u << 16 | 2u)) << "a frame shorter than its size";
    g_crglPlayed.clear();
    EXPECT_EQ(VINF_SUCCESS, play(8, 2u << 16 | 1u));
    EXPECT_EQ("Begin H3DOR_FMT_RGBA_TOPDOWN\nGeometry 0 0 2 1\nRegion 0\nFrame 8 4\nEnd\n", g_crglPlayed)
        << "the first format offered";
    g_pszCrglFormat = "OTHER";
    g_crglPlayed.clear();
    EXPECT_EQ(VERR_NOT_SUPPORTED, play(8, 2u << 16 | 1u));
    EXPECT_EQ("Begin OTHER\n", g_crglPlayed) << "a format the table does not take";
    g_pszCrglFormat = "H3DOR_FMT_RGBA_TOPDOWN;OTHER";
}

} // namespace
