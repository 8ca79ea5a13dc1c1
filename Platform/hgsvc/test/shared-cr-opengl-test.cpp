// The 3D service through its table: what the console and the display hand it is kept, the fast
// calls are answered, the guest is refused.
#include "loaded-service.h"

#include <hgsvc/shared-cr-opengl-svc.h>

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
        {"a total over the service's limit", 0, 0x4000001, 0, 64, VERR_INVALID_PARAMETER},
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

} // namespace
