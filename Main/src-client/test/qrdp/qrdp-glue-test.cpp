// The remote display glue against the stand-in server module: launch with the version
// fallback, the properties and input through the module's hooks, the pointer conversion and
// the lock-key synchronisation.
#include "qrdp-fixture.h"

#include "event-test-support.h"
#include "qrdp/qrdp-internal.h"

#include <client/console-events.h>
#include <client/keyboard.h>

#include <glue/safearray.h>

#include <rt/err.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace {

/** The scancodes the console's keyboard passed on, from its OnGuestKeyboard events. */
class ScancodeLog
{
public:
    void attach(IKeyboard *pKeyboard)
    {
        ComPtr<IEventSource> pSource;
        ASSERT_EQ(S_OK, pKeyboard->get_EventSource(pSource.asOutParam()));
        m_pSource = pSource;
        m_pListener = TestListener::create();
        m_pListener->m_fnOnEvent = [this](IEvent *pEvent) {
            ComPtr<IGuestKeyboardEvent> pKeys;
            pEvent->QueryInterface(comIIDOf<IGuestKeyboardEvent>(), reinterpret_cast<void **>(pKeys.asOutParam()));
            if (!pKeys)
                return;
            com::SafeArray<LONG> codes;
            pKeys->get_Scancodes(codes.outParam());
            std::lock_guard<std::mutex> guard(m_lock);
            for (size_t i = 0; i < codes.size(); ++i)
                m_codes.push_back(uint32_t(codes[i]));
        };
        ASSERT_EQ(S_OK, pSource->RegisterListener(m_pListener, TestArray({QuilEventType_OnGuestKeyboard}), TRUE));
    }
    void detach()
    {
        if (m_pSource)
            m_pSource->UnregisterListener(m_pListener);
        m_pSource.setNull();
    }
    std::vector<uint32_t> take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_codes, {});
    }

private:
    ComPtr<IEventSource> m_pSource;
    ComPtr<TestListener> m_pListener;
    std::mutex m_lock;
    std::vector<uint32_t> m_codes;
};

/** A pointer shape: AND mask (all set) then BGRA pixels (0), the rectangle from (x0, y0) opaque. */
std::vector<uint8_t> shapeWithVisibleArea(uint32_t cx, uint32_t cy, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
    size_t const cbLine = (cx + 7) / 8;
    size_t const cbMask = (cbLine * cy + 3) & ~size_t(3);
    std::vector<uint8_t> shape(cbMask + size_t(cx) * cy * 4, 0);
    std::memset(shape.data(), 0xFF, cbMask);
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
        {
            shape[y * cbLine + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
            uint8_t *pPixel = &shape[cbMask + (size_t(y) * cx + x) * 4];
            pPixel[0] = uint8_t(x), pPixel[1] = uint8_t(y), pPixel[2] = 0x77, pPixel[3] = 0xFF;
        }
    return shape;
}

} // namespace

TEST_F(QrdpTest, LaunchTakesTheFirstVersionTheModuleSpeaks)
{
    struct Case
    {
        const char *pszWhat;
        BOOL fEnabled;
        const char *pszPack;
        const char *pszModuleVersion;
        int rc;
        uint32_t uVersion;
        uint64_t cbCallbacks;
    } const aCases[] = {
        {"disabled", FALSE, "Built-in-QuilQRDP", "4", VINF_SUCCESS, 0, 0},
        {"no pack", TRUE, "", "4", VINF_NOT_SUPPORTED, 0, 0},
        {"version 4", TRUE, "Built-in-QuilQRDP", "4", VINF_SUCCESS, 4, 120},
        {"version 3", TRUE, "Built-in-QuilQRDP", "3", VINF_SUCCESS, 3, 120},
        {"version 1", TRUE, "Built-in-QuilQRDP", "1", VINF_SUCCESS, 1, 112},
    };
    lockConsole();
    ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));
    EXPECT_EQ(-1, infoPort()) << "before any server reported its port";
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        m_record.settings.fQrdeEnabled = c.fEnabled;
        m_record.settings.strQrdeExtPack = c.pszPack;
        ::setenv("QUIL_QRDP_VERSION", c.pszModuleVersion, 1);
        EXPECT_EQ(c.rc, glue()->Launch());
        EXPECT_EQ(c.uVersion, glue()->interfaceVersion());
        if (c.uVersion)
        {
            std::string const strLine = "QRDE: loaded version " + std::to_string(c.uVersion) + " of the server.";
            EXPECT_NE(std::string::npos, releaseLog().find(strLine));
            auto const [pCallbacks, pvContext] = callbacks();
            ASSERT_NE(nullptr, pCallbacks);
            EXPECT_EQ(c.cbCallbacks, pCallbacks->header.u64Size);
            EXPECT_EQ(glue(), pvContext);
            // The process-wide copy: sixteen entries, those the version lacks none.
            QRDEENTRYPOINTS const &entries = qrdpModule().entries;
            EXPECT_EQ(c.uVersion >= 3, entries.AudioInOpen != nullptr);
            EXPECT_EQ(c.uVersion >= 3, entries.AudioInClose != nullptr);
            EXPECT_EQ(c.uVersion == 4, entries.GetInterface != nullptr);
            EXPECT_EQ(c.uVersion == 1, pCallbacks->AudioIn == nullptr);
            LONG const lPort = infoPort();
            EXPECT_EQ(LONG(glue()->boundPort()), lPort);
            EXPECT_GE(lPort, 20000);
        }
        else
            EXPECT_EQ(0u, glue()->serverHandle());
        glue()->Stop();
        EXPECT_EQ(0u, glue()->serverHandle());
        m_record.settings.fQrdeEnabled = TRUE;
    }
    // Stop, a settings change and a new launch: the module stays the one loaded.
    RTLDRMODINTERNAL *const hModule = qrdpModule().hModule;
    ASSERT_NE(nullptr, hModule);
    m_record.settings.qrdeProperties["TCP/Address"] = "localhost";
    ::setenv("QUIL_QRDP_VERSION", "4", 1);
    EXPECT_EQ(VINF_SUCCESS, glue()->Launch());
    EXPECT_EQ(hModule, qrdpModule().hModule);
    glue()->Stop();
}

TEST_F(QrdpTest, TheServerListensOnLoopbackOnly)
{
    lockConsole();
    m_record.settings.qrdeProperties["TCP/Address"] = "0.0.0.0";
    EXPECT_EQ(VERR_ACCESS_DENIED, glue()->Launch());
    EXPECT_EQ(0u, glue()->serverHandle());
}

TEST_F(QrdpTest, PropertiesAnswerAsTheTablesSay)
{
    m_record.settings.extraData = {{"QRDP/Feature/Client/DisableUSB", "1"}, {"QRDP/MolFlsh", "7"}};
    m_record.settings.qrdeProperties = {{"VideoChannel/Quality", "75"}, {"TCP/Address", "127.0.0.1"}};
    launch();
    auto const [pCallbacks, pvContext] = callbacks();
    ASSERT_NE(nullptr, pCallbacks);
    struct Case
    {
        const char *pszWhat;
        std::string strPorts;
        std::string strVideo;
        uint32_t index;
        std::string strIn;   ///< for property 8: the feature name after the u32
        uint32_t cbBuffer;
        int rc;
        uint32_t cbOut;
        std::string strOut;  ///< a string answer, or the u32 as decimal text
    } const aCases[] = {
        {"ports 0 means 3389", "0", "", QRDE_QP_NETWORK_PORT_RANGE, "", 64, VINF_SUCCESS, 5, "3389"},
        {"ports unset", "", "", QRDE_QP_NETWORK_PORT_RANGE, "", 64, VINF_SUCCESS, 1, ""},
        {"ports too small", "5000-5010", "", QRDE_QP_NETWORK_PORT_RANGE, "", 4, VINF_BUFFER_OVERFLOW, 10, ""},
        {"video TRUE", "", "TRUE", QRDE_QP_VIDEO_CHANNEL, "", 4, VINF_SUCCESS, 4, "1"},
        {"video yes", "", "yes", QRDE_QP_VIDEO_CHANNEL, "", 4, VINF_SUCCESS, 4, "0"},
        {"video 1", "", "1", QRDE_QP_VIDEO_CHANNEL, "", 4, VINF_SUCCESS, 4, "1"},
        {"single port, 2 bytes", "", "", QRDE_QP_NETWORK_PORT, "", 2, VINF_BUFFER_OVERFLOW, 4, ""},
        {"single port", "", "", QRDE_QP_NETWORK_PORT, "", 4, VINF_SUCCESS, 4, "0"},
        {"monitors", "", "", QRDE_QP_NUMBER_MONITORS, "", 4, VINF_SUCCESS, 4, "1"},
        {"quality", "", "", QRDE_QP_VIDEO_CHANNEL_QUALITY, "", 4, VINF_SUCCESS, 4, "75"},
        {"pointer flash", "", "", QRDE_QP_POINTER_FLASH, "", 4, VINF_SUCCESS, 4, "7"},
        {"address", "", "", QRDE_QP_NETWORK_ADDRESS, "", 64, VINF_SUCCESS, 10, "127.0.0.1"},
        {"feature under QRDP only", "", "", QRDE_QP_FEATURE, "Client/DisableUSB", 64, VINF_SUCCESS, 2, "1"},
        // A name in another case is known, and looked up as given (extra-data keys keep case).
        {"feature case ignored", "", "", QRDE_QP_FEATURE, "client/disableusb", 64, VINF_SUCCESS, 1, ""},
        {"feature unset", "", "", QRDE_QP_FEATURE, "Client/DisableAudio", 64, VINF_SUCCESS, 1, ""},
        {"feature property", "", "", QRDE_QP_FEATURE, "Property/VideoChannel/Quality", 64, VINF_SUCCESS, 3, "75"},
        {"feature unknown", "", "", QRDE_QP_FEATURE, "Other/Thing", 64, VERR_NOT_SUPPORTED, 0, ""},
        {"feature buffer of 4", "", "", QRDE_QP_FEATURE, "", 4, VERR_INVALID_PARAMETER, 0, ""},
        {"bind port, 3 bytes", "", "", QRDE_SP_NETWORK_BIND_PORT, "", 3, VERR_INVALID_PARAMETER, 0, ""},
        {"unknown", "", "", 9, "", 64, VERR_NOT_SUPPORTED, 0, ""},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        m_record.settings.strQrdePorts = c.strPorts;
        m_record.settings.qrdeProperties["VideoChannel/Enabled"] = c.strVideo;
        std::vector<uint8_t> buffer(std::max<uint32_t>(c.cbBuffer, 4) + 64, 0xEE);
        if (c.index == QRDE_QP_FEATURE && !c.strIn.empty())
            std::memcpy(&buffer[4], c.strIn.c_str(), c.strIn.size() + 1);
        uint32_t cbOut = 0;
        EXPECT_EQ(c.rc, pCallbacks->QueryProperty(pvContext, c.index, buffer.data(), c.cbBuffer, &cbOut));
        EXPECT_EQ(c.cbOut, cbOut);
        if (c.rc != VINF_SUCCESS || c.strOut.empty())
            continue;
        if (c.cbOut == 4 && c.index != QRDE_QP_FEATURE && c.index != QRDE_QP_NETWORK_PORT_RANGE)
        {
            uint32_t u32 = 0;
            std::memcpy(&u32, buffer.data(), 4);
            EXPECT_EQ(c.strOut, std::to_string(u32));
        }
        else
            EXPECT_EQ(c.strOut, reinterpret_cast<const char *>(&buffer[c.index == QRDE_QP_FEATURE ? 4 : 0]));
    }
    // A bound port reported with exactly 4 bytes.
    uint32_t u32Port = 4321, cbOut = 0;
    EXPECT_EQ(VINF_SUCCESS, pCallbacks->QueryProperty(pvContext, QRDE_SP_NETWORK_BIND_PORT, &u32Port, 4, &cbOut));
    EXPECT_EQ(4321, infoPort());
    uint32_t au32[2] = {0, 0};
    cbOut = 0;
    glue()->QueryInfo(QRDE_QI_PORT, au32, 3, &cbOut);
    EXPECT_EQ(0u, cbOut); // too small: nothing
    glue()->QueryInfo(QRDE_QI_PORT, au32, 8, &cbOut);
    EXPECT_EQ(4u, cbOut);
    EXPECT_EQ(4321u, au32[0]);
    glue()->Stop();
}

TEST_F(QrdpTest, PointerShapesAreCroppedAndSentBottomUp)
{
    launch();
    moduleLog();
    // 64 x 64, hot spot (40, 40), visible pixels from (20, 30) on.
    std::vector<uint8_t> const shape = shapeWithVisibleArea(64, 64, 20, 30, 50, 60);
    com::SafeArray<BYTE> bytes(shape.size());
    std::memcpy(bytes.raw(), shape.data(), shape.size());
    consoleObj()->onMousePointerShapeChange(true, false, 40, 40, 64, 64, bytes.array());
    QRDECOLORPOINTER pointer;
    ASSERT_TRUE(m_pfnLastPointer(&pointer));
    EXPECT_EQ(20, pointer.u16HotX);
    EXPECT_EQ(10, pointer.u16HotY);
    EXPECT_EQ(32, pointer.u16Width);
    EXPECT_EQ(32, pointer.u16Height);
    EXPECT_EQ(128, pointer.u16MaskLen);
    EXPECT_EQ(3072, pointer.u16DataLen);
    // The record's last row is the crop's first (source row 30): 30 opaque columns from
    // column 0, the first pixel (20, 30).
    EXPECT_EQ(0x00, pointer.au8Mask[31 * 4]);
    EXPECT_EQ(0x03, pointer.au8Mask[31 * 4 + 3]);
    EXPECT_EQ(20, pointer.au8Data[(31 * 32) * 3 + 0]);
    EXPECT_EQ(30, pointer.au8Data[(31 * 32) * 3 + 1]);
    EXPECT_EQ(0x77, pointer.au8Data[(31 * 32) * 3 + 2]);
    // The record's first row is source row 61: past the visible area, transparent.
    EXPECT_EQ(0xFF, pointer.au8Mask[0]);

    moduleLog();
    consoleObj()->onMousePointerShapeChange(true, false, 0, 0, 0, 0, nullptr);
    EXPECT_TRUE(moduleLog().empty()) << "a visible pointer without shape changes nothing";
    consoleObj()->onMousePointerShapeChange(false, false, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(std::vector<std::string>{"HidePointer"}, moduleLog());
    glue()->Stop();
}

TEST_F(QrdpTest, InputReachesKeyboardAndMouseWithLockKeysSynchronised)
{
    startRunning();
    ASSERT_EQ(VINF_SUCCESS, glue()->Launch());
    glue()->EnableConnections();
    auto const [pCallbacks, pvContext] = callbacks();
    ASSERT_NE(nullptr, pCallbacks);
    ScancodeLog keys;
    ComPtr<IKeyboard> pKeyboard;
    ASSERT_EQ(S_OK, m_pConsole->get_Keyboard(pKeyboard.asOutParam()));
    keys.attach(pKeyboard);

    auto const input = [&, pCallbacks = pCallbacks, pvContext = pvContext](int type, uint32_t u32) {
        pCallbacks->Input(pvContext, type, &u32, sizeof(u32));
    };
    // The client's NumLock is on, the guest's off: at most two press-release pairs follow keys.
    input(QRDE_INPUT_SYNCH, QRDE_INPUT_SYNCH_NUMLOCK);
    for (int i = 0; i < 3; ++i)
        input(QRDE_INPUT_SCANCODE, 0x1E);
    std::vector<uint32_t> const codes = keys.take();
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ((std::vector<uint32_t>{0x45, 0xC5}), std::vector<uint32_t>(codes.begin(), codes.begin() + 2));
    EXPECT_LE(std::count(codes.begin(), codes.end(), 0x45u), 2);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x45u), std::count(codes.begin(), codes.end(), 0xC5u));
    EXPECT_EQ(3, std::count(codes.begin(), codes.end(), 0x1Eu));
    // A release does not synchronise; a record of the wrong size is ignored.
    uint16_t u16 = 0x1E;
    pCallbacks->Input(pvContext, QRDE_INPUT_SCANCODE, &u16, sizeof(u16));
    input(QRDE_INPUT_SCANCODE, 0x9E);
    EXPECT_EQ((std::vector<uint32_t>{0x9E}), keys.take());

    // Wheel bits 3 and 4 both set: +1; the buttons passed masked.
    ComPtr<IMouse> pMouse;
    ASSERT_EQ(S_OK, m_pConsole->get_Mouse(pMouse.asOutParam()));
    ComPtr<IEventSource> pMouseSource;
    ASSERT_EQ(S_OK, pMouse->get_EventSource(pMouseSource.asOutParam()));
    std::mutex lock;
    std::vector<std::array<LONG, 4>> events;
    ComPtr<TestListener> pListener = TestListener::create();
    pListener->m_fnOnEvent = [&](IEvent *pEvent) {
        ComPtr<IGuestMouseEvent> pMouseEvent;
        pEvent->QueryInterface(comIIDOf<IGuestMouseEvent>(), reinterpret_cast<void **>(pMouseEvent.asOutParam()));
        if (!pMouseEvent)
            return;
        LONG x = 0, y = 0, z = 0, b = 0;
        pMouseEvent->get_X(&x), pMouseEvent->get_Y(&y), pMouseEvent->get_Z(&z), pMouseEvent->get_Buttons(&b);
        std::lock_guard<std::mutex> guard(lock);
        events.push_back({x, y, z, b});
    };
    ASSERT_EQ(S_OK, pMouseSource->RegisterListener(pListener, TestArray({QuilEventType_OnGuestMouse}), TRUE));
    QRDEINPUTPOINT point{30, 20, QRDE_INPUT_POINT_BUTTON1 | QRDE_INPUT_POINT_WHEEL_UP | QRDE_INPUT_POINT_WHEEL_DOWN};
    pCallbacks->Input(pvContext, QRDE_INPUT_POINT, &point, sizeof(point));
    point = {35, 25, QRDE_INPUT_POINT_WHEEL_UP};
    pCallbacks->Input(pvContext, QRDE_INPUT_POINT, &point, sizeof(point));
    pMouseSource->UnregisterListener(pListener);
    {
        std::lock_guard<std::mutex> guard(lock);
        // Relative pointing: the moves are the differences to the last position.
        ASSERT_EQ(2u, events.size());
        EXPECT_EQ((std::array<LONG, 4>{30, 20, 1, 0x19}), events[0]);
        EXPECT_EQ((std::array<LONG, 4>{5, 5, -1, 0x08}), events[1]);
    }
    keys.detach();
    glue()->Stop();
}
