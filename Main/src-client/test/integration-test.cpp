// The integration device glue, the keyboard and the mouse on a running stand-in VM: the device
// side is driven through the drivers' connectors on the test's thread (the fake guest ticks only
// when told), the API side through IKeyboard and IMouse.
#include "power-fixture.h"
#include "test-framebuffer.h"

#include <client/display.h>
#include <client/guest.h>
#include <client/keyboard.h>
#include <client/mouse.h>
#include <client/vm-users.h>
#include <client/vmmdev.h>

#include <vmm/fakeguest.h>
#include <vmm/pdm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdminput.h>
#include <vmm/pdmvmmdev.h>
#include <vmm/vmsave.h>

#include <hgcm/hgcm.h>
#include <hgsvc/probe.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace integrationtest {

/** "<n> bytes <w>x<h>" for each pointer shape event. */
std::string shapeLine(IMousePointerShapeChangedEvent *pShape)
{
    ULONG cx = 0, cy = 0;
    pShape->get_Width(&cx);
    pShape->get_Height(&cy);
    com::SafeArray<BYTE> shape;
    pShape->get_Shape(shape.outParam());
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%zu bytes %ux%u", shape.size(), cx, cy);
    return sz;
}

/** The codes of each GuestKeyboard event, as "1d 38 ...". */
std::string keyboardLine(IGuestKeyboardEvent *pEvent)
{
    com::SafeArray<LONG> codes;
    pEvent->get_Scancodes(codes.outParam());
    std::string str;
    for (size_t i = 0; i < codes.size(); i++)
    {
        char sz[16];
        std::snprintf(sz, sizeof(sz), "%s%x", i ? " " : "", unsigned(codes[i]));
        str += sz;
    }
    return str;
}

/** "<abs> <x>,<y> <buttons> #<object>" for each GuestMouse event; the object tells reuse apart. */
class MouseEvents
{
public:
    explicit MouseEvents(IMouse *pMouse)
        : m_lines(mouseSource(pMouse), QuilEventType_OnGuestMouse, [this](IGuestMouseEvent *pEvent) {
              BOOL fAbs = FALSE;
              LONG x = 0, y = 0, fButtons = 0;
              pEvent->get_Absolute(&fAbs);
              pEvent->get_X(&x);
              pEvent->get_Y(&y);
              pEvent->get_Buttons(&fButtons);
              char sz[64];
              std::snprintf(sz, sizeof(sz), "%d %d,%d %#x #%u", int(fAbs), int(x), int(y), unsigned(fButtons),
                            objectNumber(pEvent));
              m_held.emplace_back(pEvent); // a freed event's address could name the next one
              return std::string(sz);
          })
    {
    }
    std::vector<std::string> take() { return m_lines.take(); }

private:
    static ComPtr<IEventSource> mouseSource(IMouse *pMouse)
    {
        ComPtr<IEventSource> pSource;
        pMouse->get_EventSource(pSource.asOutParam());
        return pSource;
    }
    unsigned objectNumber(void *pv)
    {
        for (size_t i = 0; i < m_objects.size(); i++)
            if (m_objects[i] == pv)
                return unsigned(i);
        m_objects.push_back(pv);
        return unsigned(m_objects.size() - 1);
    }

    std::vector<void *> m_objects;
    std::vector<ComPtr<IGuestMouseEvent>> m_held;
    EventLines<IGuestMouseEvent> m_lines;
};

class IntegrationTest : public PowerTest
{
protected:
    void TearDown() override
    {
        m_ptrVM.reset();
        powerDownIfRunning();
        m_pKeyboard.setNull();
        m_pMouse.setNull();
        m_pFb.setNull();
        PowerTest::TearDown();
    }

    /** A running machine whose guest has booted (its integration software at uLevel). */
    void start(uint32_t uAdditionsLevel = 1, uint32_t fJudgement = 0)
    {
        lockConsole();
        ComPtr<IDisplay> pDisplay;
        ASSERT_EQ(S_OK, m_pConsole->get_Display(pDisplay.asOutParam()));
        m_pFb = makeDouble<TestFramebuffer>();
        ASSERT_EQ(S_OK, pDisplay->SetFramebuffer(0, m_pFb)); // the screen's size reaches the display
        ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));
        ASSERT_EQ(S_OK, m_pConsole->get_Keyboard(m_pKeyboard.asOutParam()));
        ASSERT_EQ(S_OK, m_pConsole->get_Mouse(m_pMouse.asOutParam()));
        // The script is in the tree from the start: a guest that booted on its own before the
        // test set it would have booted without its additions.
        m_record.settings.extraData = {{"QuilInternal/FakeGuest/TickMs", "0"},
                                       {"QuilInternal/FakeGuest/AdditionsLevel", std::to_string(uAdditionsLevel)},
                                       {"QuilInternal/FakeGuest/CredentialsJudgement", std::to_string(fJudgement)}};
        ASSERT_EQ(S_OK, powerUp());
        m_ptrVM = std::make_unique<SafeVMPointer>(consoleObj());
        ASSERT_TRUE(m_ptrVM->isOk());
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 2));
    }

    VM *vm() { return m_ptrVM->vm(); }
    VMMDev *vmmDev() { return consoleObj()->getVMMDev(); }
    Guest *guest() { return consoleObj()->getGuest(); }
    template <class If>
    If *driverIf(const char *pszDevice, unsigned iLun, const char *pszDriver, const char *pszIID)
    {
        PPDMIBASE pBase = nullptr;
        EXPECT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(m_ptrVM->uvm(), pszDevice, 0, iLun, pszDriver, &pBase));
        return PDMIBASE_QUERY_INTERFACE<If>(pBase, pszIID);
    }
    PDMIVMMDEVCONNECTOR *vmmConn()
    {
        return driverIf<PDMIVMMDEVCONNECTOR>("VMMDev", 0, "HGCM", PDMIVMMDEVCONNECTOR_IID);
    }
    PDMIKEYBOARDCONNECTOR *kbdConn()
    {
        return driverIf<PDMIKEYBOARDCONNECTOR>("pckbd", 0, "MainKeyboard", PDMIKEYBOARDCONNECTOR_IID);
    }

    ComPtr<TestFramebuffer> m_pFb;
    ComPtr<IKeyboard> m_pKeyboard;
    ComPtr<IMouse> m_pMouse;
    std::unique_ptr<SafeVMPointer> m_ptrVM;
};

TEST_F(IntegrationTest, GuestReportsReachTheGuestAndNotifyOnce)
{
    start(0);
    EventLines<IAdditionsStateChangedEvent> changes(m_pConsole, QuilEventType_OnAdditionsStateChanged,
                                                    [](IAdditionsStateChangedEvent *) { return std::string("changed"); });
    PDMIVMMDEVCONNECTOR *pConn = vmmConn();
    ASSERT_NE(nullptr, pConn);

    VMMDevGuestInfo info{0x10003, 0x100};
    pConn->pfnUpdateGuestInfo(pConn, &info);
    AdditionsRunLevelType enmRunLevel = AdditionsRunLevelType_None;
    ASSERT_EQ(S_OK, guest()->get_AdditionsRunLevel(&enmRunLevel));
    EXPECT_EQ(AdditionsRunLevelType_System, enmRunLevel); // interface report only: the system level
    EXPECT_EQ(1u, changes.take().size());

    VMMDevGuestInfo2 info2{};
    info2.additionsMajor = 2, info2.additionsMinor = 5, info2.additionsBuild = 7, info2.additionsRevision = 1234;
    std::snprintf(info2.szName, sizeof(info2.szName), "extras");
    pConn->pfnUpdateGuestInfo2(pConn, &info2);
    auto fnVersion = [&] {
        com::Bstr bstr;
        EXPECT_EQ(S_OK, guest()->get_AdditionsVersion(bstr.asOutParam()));
        return std::string(com::Utf8Str(bstr).c_str());
    };
    EXPECT_EQ("extras r1234", fnVersion());
    // No notification for the version; a revision 0 is ignored.
    info2.additionsRevision = 0;
    pConn->pfnUpdateGuestInfo2(pConn, &info2);
    EXPECT_EQ("extras r1234", fnVersion());
    EXPECT_TRUE(changes.take().empty());

    // Version 0: the additions are gone, every facility inactive, one notification.
    info.interfaceVersion = 0;
    pConn->pfnUpdateGuestInfo(pConn, &info);
    EXPECT_EQ("", fnVersion());
    ASSERT_EQ(S_OK, guest()->get_AdditionsRunLevel(&enmRunLevel));
    EXPECT_EQ(AdditionsRunLevelType_None, enmRunLevel);
    AdditionsFacilityStatus enmStatus = AdditionsFacilityStatus_Unknown;
    ASSERT_EQ(S_OK, guest()->GetFacilityStatus(AdditionsFacilityType_Graphics, nullptr, &enmStatus));
    EXPECT_EQ(AdditionsFacilityStatus_Inactive, enmStatus);
    EXPECT_EQ(1u, changes.take().size());
}

TEST_F(IntegrationTest, StatisticsAndQueriesCheckTheirPointers)
{
    start(0);
    PDMIVMMDEVCONNECTOR *pConn = vmmConn();
    ASSERT_NE(nullptr, pConn);

    VMMDevGuestStats stats{};
    stats.u32CpuId = 0;
    stats.u32StatCaps = 0x8; // not a value the console takes
    EXPECT_EQ(VINF_SUCCESS, pConn->pfnReportStatistics(pConn, &stats));
    ULONG a[13] = {};
    auto fnStats = [&] {
        EXPECT_EQ(S_OK, guest()->InternalGetStatistics(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8],
                                                       &a[9], &a[10], &a[11], &a[12]));
    };
    fnStats();
    EXPECT_EQ(0u, a[0] + a[1] + a[2] + a[8]);
    stats.u32StatCaps = 0x1 | 0x4 | 0x8000;
    stats.au32Values[0] = 11;  // idle at 8
    stats.au32Values[2] = 33;  // user at 16
    stats.au32Values[(72 - 8) / 4] = 77; // page total at 72
    EXPECT_EQ(VINF_SUCCESS, pConn->pfnReportStatistics(pConn, &stats));
    fnStats();
    EXPECT_EQ(11u, a[2]);
    EXPECT_EQ(33u, a[0]);
    EXPECT_EQ(77u * 4, a[8]); // pages of 4 KB in KB

    EXPECT_EQ(VERR_INVALID_POINTER, pConn->pfnReportStatistics(pConn, nullptr));
    EXPECT_EQ(VERR_INVALID_POINTER, pConn->pfnQueryStatisticsInterval(pConn, nullptr));
    EXPECT_EQ(VERR_INVALID_POINTER, pConn->pfnQueryBalloonSize(pConn, nullptr));
    EXPECT_EQ(VERR_INVALID_POINTER, pConn->pfnIsPageFusionEnabled(pConn, nullptr));
    EXPECT_EQ(VERR_INVALID_PARAMETER, pConn->pfnVideoModeSupported(pConn, 0, 640, 480, 32, nullptr));
    EXPECT_EQ(VERR_INVALID_PARAMETER, pConn->pfnGetHeightReduction(pConn, nullptr));
    // Without a framebuffer every mode goes and nothing is reserved.
    bool fSupported = false;
    EXPECT_EQ(VINF_SUCCESS, pConn->pfnVideoModeSupported(pConn, 0, 640, 480, 32, &fSupported));
    EXPECT_TRUE(fSupported);
    uint32_t cLines = 99;
    EXPECT_EQ(VINF_SUCCESS, pConn->pfnGetHeightReduction(pConn, &cLines));
    EXPECT_EQ(0u, cLines);
    uint32_t cRects = 0;
    EXPECT_EQ(VINF_SUCCESS, pConn->pfnQueryVisibleRegion(pConn, &cRects, nullptr));
}

TEST_F(IntegrationTest, PointerShapesAreSizedInSixtyFourBitsAndBounded)
{
    start(0);
    EventLines<IMousePointerShapeChangedEvent> shapes(m_pConsole, QuilEventType_OnMousePointerShapeChanged, shapeLine);
    PDMIVMMDEVCONNECTOR *pConn = vmmConn();
    ASSERT_NE(nullptr, pConn);
    static uint8_t s_abShape[8192];
    struct Case
    {
        uint32_t cx, cy;
        bool fShape;
        const char *pszExpected; // null: no event
    } const aCases[] = {
        {32, 32, true, "4224 bytes 32x32"},
        {10, 3, true, "128 bytes 10x3"},    // 8 mask bytes after rounding, 120 colour bytes
        {16, 16, false, "0 bytes 16x16"},   // no shape: an empty array
        {8193, 1, true, nullptr},           // a side above 8192 is refused
        {0x10000, 0x10000, true, nullptr},  // 32-bit products would wrap
    };
    for (Case const &c : aCases)
    {
        pConn->pfnUpdatePointerShape(pConn, true, true, 0, 0, c.cx, c.cy, c.fShape ? s_abShape : nullptr);
        std::vector<std::string> lines = shapes.take();
        if (c.pszExpected)
            EXPECT_EQ(std::vector<std::string>{c.pszExpected}, lines) << c.cx << "x" << c.cy;
        else
            EXPECT_TRUE(lines.empty()) << c.cx << "x" << c.cy;
    }
    EXPECT_NE(std::string::npos, releaseLog().find("VMMDev: pointer shape 8193x1 ignored: a side is above 8192."));
}

TEST_F(IntegrationTest, SharedFoldersServiceLoadsWithTheDriver)
{
    // The test program has the shared-folders service beside it.
    start(0);
    EXPECT_TRUE(vmmDev()->isShFlActive());
    EXPECT_TRUE(vmmDev()->isHGCMActive());
    EXPECT_NE(std::string::npos, releaseLog().find("Shared Folders service loaded."));
}

TEST_F(IntegrationTest, GuestControlServiceLoadsWithTheGuestsExtension)
{
    start(0);
    EXPECT_EQ(std::string::npos, releaseLog().find("QuilGuestControlSvc is not available"));
}

TEST_F(IntegrationTest, GatesCloseWithTheShutdown)
{
    start(0);
    PPDMIBASE pBase = nullptr;
    ASSERT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(m_ptrVM->uvm(), "VMMDev", 0, 0, "HGCM", &pBase));
    auto *pHgcm = PDMIBASE_QUERY_INTERFACE<PDMIHGCMCONNECTOR>(pBase, PDMIHGCMCONNECTOR_IID);
    ASSERT_NE(nullptr, pHgcm);
    HGCMServiceLocation loc{};
    loc.type = 3;
    std::snprintf(loc.achName, sizeof(loc.achName), "QuilSharedFolders");
    uint32_t idClient = 0;
    EXPECT_EQ(VERR_INVALID_PARAMETER, pHgcm->pfnConnect(pHgcm, nullptr, &loc, &idClient));
    EXPECT_EQ(VERR_INVALID_PARAMETER, pHgcm->pfnConnect(pHgcm, nullptr, nullptr, &idClient));
    // The name comes from the guest: one that does not end inside the record is refused.
    HGCMServiceLocation unterminated{};
    unterminated.type = HGCMLOC_LOCALHOST;
    std::memset(unterminated.achName, 'A', sizeof(unterminated.achName));
    EXPECT_EQ(VERR_INVALID_PARAMETER, pHgcm->pfnConnect(pHgcm, nullptr, &unterminated, &idClient));

    EXPECT_EQ(VINF_SUCCESS, vmmDev()->hgcmShutdown());
    EXPECT_FALSE(vmmDev()->isHGCMActive());
    HGCMSERVICEHANDLE hSvc = nullptr;
    HGCMServiceParameter parm{};
    struct Gate
    {
        const char *pszName;
        int vrc;
    } const aGates[] = {
        {"load", vmmDev()->hgcmHostLoad("QuilProbe", "QuilProbe")},
        {"call", vmmDev()->hgcmHostCall("QuilSharedFolders", 3, 1, &parm)},
        {"handle", vmmDev()->hgcmHostSvcHandleCreate("QuilSharedFolders", &hSvc)},
        {"handle destroy", vmmDev()->hgcmHostSvcHandleDestroy(hSvc)},
        {"fast call", vmmDev()->hgcmHostFastCallAsync(hSvc, 1, &parm, nullptr, nullptr)},
        {"guest call", pHgcm->pfnCall(pHgcm, nullptr, 1, 1, 0, nullptr)},
        {"guest disconnect", pHgcm->pfnDisconnect(pHgcm, nullptr, 1)},
    };
    for (Gate const &gate : aGates)
        EXPECT_EQ(VERR_INVALID_STATE, gate.vrc) << gate.pszName;
    loc.type = HGCMLOC_LOCALHOST_EXISTING;
    EXPECT_EQ(VERR_INVALID_STATE, pHgcm->pfnConnect(pHgcm, nullptr, &loc, &idClient));
    // The later power-down does not shut the manager a second time (it would answer VERR_INVALID_HANDLE
    // and leave nothing to see); the destructor neither: a manager started meanwhile survives it.
    m_ptrVM.reset();
    EXPECT_EQ(S_OK, powerDown());
}

TEST(VMMDevTest, DestructorShutsOnlyAnActiveManager)
{
    {
        VMMDev vmmDev(nullptr);
        EXPECT_TRUE(vmmDev.isHGCMActive());
        EXPECT_EQ(VINF_SUCCESS, vmmDev.hgcmShutdown());
        ASSERT_EQ(VINF_SUCCESS, HGCMHostInit()); // someone else's manager
    }
    // Still running: a host call reaches it (no such service) rather than a shut manager.
    EXPECT_NE(VERR_INVALID_HANDLE, HGCMHostCall("NoSuchService", 1, 0, nullptr));
    EXPECT_EQ(VINF_SUCCESS, HGCMHostShutdown());
    {
        VMMDev vmmDev(nullptr);
    }
    // The destructor of an active glue shut it down.
    EXPECT_EQ(VERR_INVALID_HANDLE, HGCMHostCall("NoSuchService", 1, 0, nullptr));
}

TEST(VMMDevTest, CredentialsJudgementWaitsAndHandsOver)
{
    // QUIL_CONSOLE_TEST_WAIT_MS shortens the 5000 ms of a zero time-out.
    ::setenv("QUIL_CONSOLE_TEST_WAIT_MS", "50", 1);
    VMMDev vmmDev(nullptr);
    uint32_t fFlags = 0x1234;
    EXPECT_EQ(VERR_TIMEOUT, vmmDev.waitCredentialsJudgement(0, &fFlags));
    EXPECT_EQ(0x1234u, fFlags); // a time-out leaves the output
    EXPECT_EQ(VINF_SUCCESS, vmmDev.setCredentialsJudgementResult(VMMDEV_CREDENTIALS_JUDGE_OK));
    EXPECT_EQ(VINF_SUCCESS, vmmDev.waitCredentialsJudgement(10, &fFlags));
    EXPECT_EQ(0x400u, fFlags);
    ::unsetenv("QUIL_CONSOLE_TEST_WAIT_MS");
}

TEST_F(IntegrationTest, GuestJudgesCredentialsThroughThePort)
{
    start(1, VMMDEV_CREDENTIALS_JUDGE_OK);
    PDMIVMMDEVPORT *pPort = vmmDev()->getPort();
    ASSERT_NE(nullptr, pPort);
    EXPECT_EQ(VINF_SUCCESS, pPort->pfnSetCredentials(pPort, "user", "secret", "domain", VMMDEV_SETCREDENTIALS_JUDGE));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
    uint32_t fFlags = 0;
    EXPECT_EQ(VINF_SUCCESS, vmmDev()->waitCredentialsJudgement(5000, &fFlags));
    EXPECT_EQ(0x400u, fFlags);
    EXPECT_EQ(std::string::npos, releaseLog().find("secret"));
}

TEST_F(IntegrationTest, KeyboardSendsToTheActiveDeviceAndAnnouncesEveryBatch)
{
    start(0);
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pKeyboard->get_EventSource(pSource.asOutParam()));
    EventLines<IGuestKeyboardEvent> events(pSource, QuilEventType_OnGuestKeyboard, keyboardLine);
    EventLines<IKeyboardLedsChangedEvent> leds(m_pConsole, QuilEventType_OnKeyboardLedsChanged,
                                               [](IKeyboardLedsChangedEvent *pLeds) {
                                                   BOOL fNum = FALSE, fCaps = FALSE, fScroll = FALSE;
                                                   pLeds->get_NumLock(&fNum);
                                                   pLeds->get_CapsLock(&fCaps);
                                                   pLeds->get_ScrollLock(&fScroll);
                                                   return std::to_string(fNum) + std::to_string(fCaps)
                                                        + std::to_string(fScroll);
                                               });

    EXPECT_EQ(S_OK, m_pKeyboard->PutCAD());
    EXPECT_EQ(std::vector<std::string>{"1d 38 e0 53 e0 d3 b8 9d"}, events.take());
    EXPECT_EQ(S_OK, m_pKeyboard->PutScancode(0x11E)); // sent as 0x1E
    EXPECT_EQ(std::vector<std::string>{"11e"}, events.take());
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
    FakeGuestInfo info;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
    EXPECT_EQ("a", info.text);

    // Arrays the keyboard does not take: nothing sent, count 0, an event without codes.
    {
        SAFEARRAYBOUND aBounds[2] = {{2, 0}, {2, 0}};
        SAFEARRAY *psa2D = SafeArrayCreate(VT_I4, 2, aBounds);
        ULONG cStored = 99;
        EXPECT_EQ(S_OK, m_pKeyboard->PutScancodes(psa2D, &cStored));
        EXPECT_EQ(0u, cStored);
        SafeArrayDestroy(psa2D);
        SAFEARRAY *psaShorts = SafeArrayCreateVector(VT_UI1, 0, 2); // another element type (the COM layer has no 16-bit one)
        EXPECT_EQ(S_OK, m_pKeyboard->PutScancodes(psaShorts, &cStored));
        EXPECT_EQ(0u, cStored);
        SafeArrayDestroy(psaShorts);
        EXPECT_EQ((std::vector<std::string>{"", ""}), events.take());
        EXPECT_EQ(E_INVALIDARG, m_pKeyboard->PutScancodes(nullptr, &cStored));
    }

    // LEDs: Num and Scroll Lock on, Caps Lock off.
    PDMIKEYBOARDCONNECTOR *pConn = kbdConn();
    ASSERT_NE(nullptr, pConn);
    leds.take();
    pConn->pfnLedStatusChange(pConn, 0x5);
    EXPECT_EQ(std::vector<std::string>{"101"}, leds.take());

    // No active device: the codes are dropped, the full count reported, no event.
    pConn->pfnSetActive(pConn, false);
    com::SafeArray<LONG> codes(3);
    ULONG cStored = 0;
    EXPECT_EQ(S_OK, m_pKeyboard->PutScancodes(codes.array(), &cStored));
    EXPECT_EQ(3u, cStored);
    EXPECT_TRUE(events.take().empty());
}

TEST_F(IntegrationTest, KeyboardAndMouseRefuseWhenNotPoweredUp)
{
    lockConsole();
    ASSERT_EQ(S_OK, m_pConsole->get_Keyboard(m_pKeyboard.asOutParam()));
    EXPECT_EQ(E_ACCESSDENIED, m_pKeyboard->PutScancode(0x1E));
    EXPECT_EQ("The console is not powered up", lastErrorText());
    ASSERT_EQ(S_OK, m_pConsole->get_Mouse(m_pMouse.asOutParam()));
    BOOL fAbs = TRUE;
    EXPECT_EQ(S_OK, m_pMouse->get_AbsoluteSupported(&fAbs));
    EXPECT_FALSE(fAbs);
    EXPECT_EQ(E_POINTER, m_pMouse->get_AbsoluteSupported(nullptr));
}

TEST_F(IntegrationTest, AbsolutePositionsMapToTheDeviceRange)
{
    start(2);
    ComPtr<IDisplay> pDisplay;
    ASSERT_EQ(S_OK, m_pConsole->get_Display(pDisplay.asOutParam()));
    ASSERT_EQ(S_OK, pDisplay->SetVideoModeHint(1024, 768, 32, 0));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 2)); // the guest follows
    ULONG cx = 0, cy = 0, cBits = 0;
    ASSERT_EQ(S_OK, pDisplay->GetScreenResolution(0, &cx, &cy, &cBits));
    ASSERT_EQ(1024u, cx);
    BOOL fAbs = FALSE;
    EXPECT_EQ(S_OK, m_pMouse->get_AbsoluteSupported(&fAbs));
    EXPECT_TRUE(fAbs);

    PDMIVMMDEVPORT *pPort = vmmDev()->getPort();
    ASSERT_NE(nullptr, pPort);
    struct Case
    {
        LONG x;
        int32_t xDevice;
    } const aCases[] = {{1, 0}, {0, -63}, {512, 32703}, {1024, 65471}, {1025, 65535}};
    for (Case const &c : aCases)
    {
        EXPECT_EQ(S_OK, m_pMouse->PutMouseEventAbsolute(c.x, 1, 0, 0, 0));
        int32_t x = 0, y = 0;
        ASSERT_EQ(VINF_SUCCESS, pPort->pfnQueryAbsoluteMouse(pPort, &x, &y));
        EXPECT_EQ(c.xDevice, x) << c.x;
    }
}

TEST_F(IntegrationTest, GuestMouseEventsMergeOnlyWithoutButtons)
{
    start(2);
    MouseEvents events(m_pMouse);
    EXPECT_EQ(S_OK, m_pMouse->PutMouseEventAbsolute(10, 20, 0, 0, 0));
    EXPECT_EQ(S_OK, m_pMouse->PutMouseEventAbsolute(10, 20, 0, 0, 0)); // the same position: an event still
    EXPECT_EQ(S_OK, m_pMouse->PutMouseEvent(3, 4, 0, 0, 0));
    EXPECT_EQ(S_OK, m_pMouse->PutMouseEvent(0, 0, 0, 0, MouseButtonState_LeftButton));
    EXPECT_EQ(S_OK, m_pMouse->PutMouseEvent(0, 0, 0, 0, MouseButtonState_LeftButton));
    EXPECT_EQ((std::vector<std::string>{"1 10,20 0 #0", "1 10,20 0 #0", "0 3,4 0 #0", "0 0,0 0x1 #1",
                                        "0 0,0 0x1 #2"}),
              events.take());
}

TEST_F(IntegrationTest, MouseButtonsMapToDeviceBitsAndZeroDeltasSendNothing)
{
    start(0);
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
    struct Case
    {
        LONG fApi;
        int32_t dx;
        const char *pszWhat;
    } const aCases[] = {
        {MouseButtonState_XButton1 | MouseButtonState_WheelUp, 1, "extra button 1, wheel dropped"},
        {MouseButtonState_XButton2 | MouseButtonState_WheelDown, 1, "extra button 2, wheel dropped"},
        {MouseButtonState_LeftButton | MouseButtonState_MiddleButton, 1, "left and middle"},
    };
    uint32_t const afDevice[] = {0x08, 0x10, 0x05};
    for (size_t i = 0; i < std::size(aCases); i++)
    {
        EXPECT_EQ(S_OK, m_pMouse->PutMouseEvent(aCases[i].dx, 0, 0, 0, aCases[i].fApi));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
        FakeGuestInfo info;
        ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
        EXPECT_EQ(afDevice[i], info.fButtons) << aCases[i].pszWhat;
    }
    FakeGuestInfo before, after;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &before));
    EXPECT_EQ(S_OK, m_pMouse->PutMouseEvent(0, 0, 0, 0, MouseButtonState_LeftButton | MouseButtonState_MiddleButton));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &after));
    EXPECT_EQ(before.cMouseEvents, after.cMouseEvents);
}

TEST_F(IntegrationTest, KeyboardStopsAtARefusedCode)
{
    // The guest takes codes only when it ticks; its controller holds 256 meanwhile.
    start(0);
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pKeyboard->get_EventSource(pSource.asOutParam()));
    EventLines<IGuestKeyboardEvent> events(pSource, QuilEventType_OnGuestKeyboard, [](IGuestKeyboardEvent *pEvent) {
        com::SafeArray<LONG> codes;
        pEvent->get_Scancodes(codes.outParam());
        return std::to_string(codes.size());
    });
    com::SafeArray<LONG> codes(258);
    for (size_t i = 0; i < codes.size(); i++)
        codes[i] = 0x1E;
    ULONG cStored = 0;
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pKeyboard->PutScancodes(codes.array(), &cStored));
    EXPECT_EQ("Could not send all scan codes to the virtual keyboard (VERR_BUFFER_OVERFLOW)", lastErrorText());
    EXPECT_EQ(257u, cStored); // the refused code counts, the one after it was never tried
    EXPECT_EQ(std::vector<std::string>{"258"}, events.take());
}

TEST_F(IntegrationTest, KeyboardLeavesTheDeviceAloneWhileAPowerDownDrainsTheVMUsers)
{
    // The device's port goes with the VM: while a power-down waits for the VM users to leave, no
    // new caller may reach it. (The guest does not tick: its controller would hold the codes.)
    start(0);
    Console *pConsole = consoleObj();
    std::thread drainer([pConsole] { pConsole->drainVMUsers(); });
    while (SafeVMPointer(pConsole, true /*fQuiet*/).isOk())
        std::this_thread::yield();
    com::SafeArray<LONG> codes(258);
    for (size_t i = 0; i < codes.size(); i++)
        codes[i] = 0x1E;
    ULONG cStored = 0;
    EXPECT_EQ(E_ACCESSDENIED, m_pKeyboard->PutScancodes(codes.array(), &cStored));
    EXPECT_EQ("The console is not powered up", lastErrorText());
    EXPECT_EQ(0u, cStored);
    EXPECT_EQ(E_ACCESSDENIED, m_pKeyboard->PutScancode(0x1E));
    EXPECT_EQ(E_ACCESSDENIED, m_pKeyboard->PutCAD());
    // The test's own VM user leaves, the drain ends, and the device takes codes again: all 258
    // were refused above, so the controller's 256 fill now and the 257th is refused.
    m_ptrVM.reset();
    drainer.join();
    pConsole->endVMUsersDrain();
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, m_pKeyboard->PutScancodes(codes.array(), &cStored));
    EXPECT_EQ(257u, cStored);
}

TEST_F(IntegrationTest, NewerPointerProtocolSpansTheScreensAndDropsPositionsOutside)
{
    // The guest takes positions as device events over the bounding box of its screens (one
    // 800x600 screen here): a position is sent with no wake-up on the relative device.
    start(2);
    PDMIVMMDEVCONNECTOR *pConn = vmmConn();
    PDMIVMMDEVPORT *pPort = vmmDev()->getPort();
    ASSERT_TRUE(pConn && pPort);
    pConn->pfnUpdateMouseCapabilities(pConn, 0x01 | 0x10);
    MouseEvents events(m_pMouse);
    struct Case
    {
        LONG x, y;
        int32_t xDevice, yDevice; // INT32_MIN: nothing sent
    } const aCases[] = {
        {1, 1, 0, 0},
        {401, 301, 32767, 32767},
        {801, 601, 65535, 65535},
        {802, 300, INT32_MIN, 0},   // right of the screen
        {0, 300, INT32_MIN, 0},     // left of it
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        int32_t xBefore = 0, yBefore = 0;
        ASSERT_EQ(VINF_SUCCESS, pPort->pfnQueryAbsoluteMouse(pPort, &xBefore, &yBefore));
        FakeGuestInfo before, after;
        ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &before));
        EXPECT_EQ(S_OK, m_pMouse->PutMouseEventAbsolute(c.x, c.y, 0, 0, 0));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &after));
        EXPECT_EQ(before.cMouseEvents, after.cMouseEvents); // no wake-up
        int32_t x = 0, y = 0;
        ASSERT_EQ(VINF_SUCCESS, pPort->pfnQueryAbsoluteMouse(pPort, &x, &y));
        std::vector<std::string> const lines = events.take();
        if (c.xDevice == INT32_MIN)
        {
            EXPECT_EQ((std::vector<int32_t>{xBefore, yBefore}), (std::vector<int32_t>{x, y}));
            EXPECT_TRUE(lines.empty());
        }
        else
        {
            EXPECT_EQ((std::vector<int32_t>{c.xDevice, c.yDevice}), (std::vector<int32_t>{x, y}));
            EXPECT_EQ(1u, lines.size());
        }
    }
    // The older protocol wakes the relative device for each new position.
    pConn->pfnUpdateMouseCapabilities(pConn, 0x01);
    FakeGuestInfo before, after;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &before));
    EXPECT_EQ(S_OK, m_pMouse->PutMouseEventAbsolute(50, 50, 0, 0, 0));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &after));
    EXPECT_EQ(before.cMouseEvents + 1, after.cMouseEvents);
}

/** USB input devices a test adds past the builder's instance 0, and the power-up's outcome. */
struct UsbInputCase
{
    const char *pszDevice;    ///< "HidKeyboard" or "HidMouse"
    unsigned cExtra;          ///< instances added
    const char *pszError;     ///< null: the machine runs
};
UsbInputCase g_usbInputCase{};

/**
 * The builder's tree with a USB keyboard and mouse, and g_usbInputCase's more instances of one
 * of them, each over its queue with the console's driver for the same object below.
 */
int integrationTestUsbInputTree(UVM *pUVM, VM *pVM, void *pvConsole)
{
    int rc = Console::configConstructor(pUVM, pVM, pvConsole);
    if (RT_FAILURE(rc) || !g_usbInputCase.pszDevice)
        return rc;
    bool const fKeyboard = !std::strcmp(g_usbInputCase.pszDevice, "HidKeyboard");
    PCFGMNODE pRoot = CFGMR3GetRoot(pVM);
    uint64_t uObject = 0;
    rc = CFGMR3QueryInteger(CFGMR3GetChildF(pRoot, "USB/%s/0/LUN#0/AttachedDriver/Config", g_usbInputCase.pszDevice),
                            "Object", &uObject);
    for (unsigned i = 1; i <= g_usbInputCase.cExtra && RT_SUCCESS(rc); i++)
    {
        char szPath[64];
        std::snprintf(szPath, sizeof(szPath), "USB/%s/%u/LUN#0", g_usbInputCase.pszDevice, i);
        PCFGMNODE pLun = nullptr, pBelow = nullptr, pCfg = nullptr;
        rc = CFGMR3InsertNode(pRoot, szPath, &pLun);
        if (RT_SUCCESS(rc))
            rc = CFGMR3InsertString(pLun, "Driver", fKeyboard ? "KeyboardQueue" : "MouseQueue");
        if (RT_SUCCESS(rc))
            rc = CFGMR3InsertNode(pLun, "AttachedDriver", &pBelow);
        if (RT_SUCCESS(rc))
            rc = CFGMR3InsertString(pBelow, "Driver", fKeyboard ? "MainKeyboard" : "MainMouse");
        if (RT_SUCCESS(rc))
            rc = CFGMR3InsertNode(pBelow, "Config", &pCfg);
        if (RT_SUCCESS(rc))
            rc = CFGMR3InsertInteger(pCfg, "Object", uObject);
    }
    return rc;
}

class UsbInputTest : public IntegrationTest
{
protected:
    void SetUp() override
    {
        IntegrationTest::SetUp();
        m_record.settings.fOhci = TRUE;
        m_record.settings.enmKeyboard = KeyboardHidType_USBKeyboard;
        m_record.settings.enmPointing = PointingHidType_USBMouse;
        Console::setConfigConstructorForTests(integrationTestUsbInputTree);
    }
    void TearDown() override
    {
        g_usbInputCase = {};
        IntegrationTest::TearDown();
    }
    uint32_t usbEvents(const char *pszDevice)
    {
        uint32_t cEvents = UINT32_MAX;
        EXPECT_EQ(VINF_SUCCESS, VMMTestUsbHidEvents(vm(), pszDevice, 0, &cEvents));
        return cEvents;
    }
};

TEST_F(UsbInputTest, KeyboardPrefersAnActiveUsbKeyboard)
{
    // The PS/2 keyboard fills slot 0, the USB keyboard slot 1; both type into the one guest.
    start(0);
    EXPECT_EQ(S_OK, m_pKeyboard->PutScancode(0x1E));
    EXPECT_EQ(1u, usbEvents("HidKeyboard"));
    auto *pUsbConn = driverIf<PDMIKEYBOARDCONNECTOR>("HidKeyboard", 0, "MainKeyboard", PDMIKEYBOARDCONNECTOR_IID);
    ASSERT_NE(nullptr, pUsbConn);
    pUsbConn->pfnSetActive(pUsbConn, false);
    EXPECT_EQ(S_OK, m_pKeyboard->PutScancode(0x30));
    EXPECT_EQ(1u, usbEvents("HidKeyboard"));
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
    FakeGuestInfo info;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
    EXPECT_EQ("ab", info.text); // the second code went to the PS/2 keyboard
    // The mouse moves through the first device that takes movements: the PS/2 mouse in slot 0.
    EXPECT_EQ(S_OK, m_pMouse->PutMouseEvent(1, 1, 0, 0, 0));
    EXPECT_EQ(0u, usbEvents("HidMouse"));
}

TEST_F(UsbInputTest, ThirdKeyboardAndFourthMouseAreRefused)
{
    UsbInputCase const aCases[] = {
        {"HidKeyboard", 1, "VERR_NO_MORE_HANDLES"}, // with the PS/2 one: a third keyboard driver
        {"HidMouse", 1, nullptr},                   // three pointing devices fit
        {"HidMouse", 2, "VERR_NO_MORE_HANDLES"},    // a fourth does not
    };
    for (UsbInputCase const &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.pszDevice << " +" << c.cExtra);
        g_usbInputCase = c;
        m_pSession = newSession();
        lockConsole();
        std::string strError;
        HRESULT const hrc = powerUp(false, &strError);
        if (!c.pszError)
        {
            EXPECT_EQ(S_OK, hrc) << strError;
            EXPECT_EQ(S_OK, powerDown());
        }
        else
        {
            EXPECT_TRUE(FAILED(hrc));
            EXPECT_NE(std::string::npos, strError.find(c.pszError)) << strError;
        }
        m_states.detach();
        m_pConsole.setNull();
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    }
}

/** The builder's tree, with the probe service loaded besides the builder's services. */
int integrationTestTreeWithProbe(UVM *pUVM, VM *pVM, void *pvConsole)
{
    int rc = Console::configConstructor(pUVM, pVM, pvConsole);
    if (RT_SUCCESS(rc))
        rc = static_cast<Console *>(pvConsole)->getVMMDev()->hgcmHostLoad("QuilProbe", "QuilProbe");
    return rc;
}

TEST_F(IntegrationTest, SavedStateKeepsTheGuestsClientsAndRefusesVersionOne)
{
    std::filesystem::path const record = m_dir / "probe.txt", current = m_dir / "current.sav", older = m_dir / "older.sav";
    ::setenv("QUIL_PROBE_RECORD", record.c_str(), 1);
    Console::setConfigConstructorForTests(integrationTestTreeWithProbe);
    // The guest connects to the probe and stores a value with each call.
    start(1);
    FakeGuestScript script;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestGetScript(vm(), &script));
    script.hgcmService = "QuilProbe";
    script.uHgcmFunction = QUIL_PROBE_FN_SET_VALUE;
    script.cHgcmCalls = 1000;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));
    FakeGuestInfo info;
    for (int i = 0; i < 500 && info.hgcmCompletions.size() < 3; i++)
    {
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestQuery(vm(), &info));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(info.hgcmCompletions.size(), 3u);
    ASSERT_NE(0u, info.uHgcmClientId);
    std::string const strClient = std::to_string(info.uHgcmClientId);
    bool fSuspended = false;
    EXPECT_TRUE(RT_SUCCESS(VMR3Save(vm(), current.c_str(), false, nullptr, nullptr, &fSuspended)));
    // The same state as a build whose unit had version 1 would have written it.
    ASSERT_EQ(VINF_SUCCESS, VMMTestSetUnitVersion(vm(), "HGCM", 0, 1));
    EXPECT_TRUE(RT_SUCCESS(VMR3Save(vm(), older.c_str(), false, nullptr, nullptr, &fSuspended)));
    m_ptrVM.reset();
    EXPECT_EQ(S_OK, powerDown());

    auto fnRestore = [&](const std::filesystem::path &file, std::string *pstrError) {
        m_states.detach();
        m_pConsole.setNull();
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
        m_record.enmState = MachineState_Saved;
        m_record.settings.strStateFilePath = file.string();
        m_pSession = newSession();
        lockConsole();
        return powerUp(false, pstrError);
    };
    std::string strError;
    ASSERT_EQ(S_OK, fnRestore(current, &strError)) << strError;
    HGCMServiceParameter parm{};
    parm.type = QUIL_HGCM_SVC_PARM_32BIT;
    EXPECT_EQ(VINF_SUCCESS, vmmDev()->hgcmHostCall("QuilProbe", QUIL_PROBE_HOST_FN_CLIENTS, 1, &parm));
    EXPECT_EQ(1u, parm.u.uint32);
    std::ostringstream recordText;
    recordText << std::ifstream(record).rdbuf();
    std::string const strRecord = recordText.str();
    EXPECT_NE(std::string::npos, strRecord.find("save " + strClient + "\n")) << strRecord;
    EXPECT_NE(std::string::npos, strRecord.find("restore " + strClient + "\n")) << strRecord;
    EXPECT_EQ(S_OK, powerDown());

    // The monitor's load of the unit fails: the power-up ends with its status, the machine stays saved.
    EXPECT_EQ(E_FAIL, fnRestore(older, &strError));
    EXPECT_EQ("Failed to start VM execution (VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION)", strError);
    EXPECT_TRUE(m_states.waitFor(MachineState_Saved));
    ::unsetenv("QUIL_PROBE_RECORD");
}

} // namespace integrationtest
