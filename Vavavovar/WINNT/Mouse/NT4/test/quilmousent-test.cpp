// The PS/2 port driver image on the simulated kernel of the oldest version: detection and polled
// initialisation against the controller model, scan codes and mouse packets reaching the
// recording class drivers, the host's absolute position, the keyboard commands, and loads that
// fail or degrade, each with the error-log entries it wrote.
#include "guest-test-image.h"
#include "guest-test-world.h"

#include "QuilMouseNTIOCtl.h"

#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>

#include <i8042/controller.h>
#include <inputclass/port-client.h>

#include <nt/reg.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <thread>
#include <vector>

namespace quilmousent_test {

using Bytes = std::vector<uint8_t>;

/** One error-log entry: its code, unique value, final status and dump words. */
struct LogEntry
{
    uint32_t uCode;
    uint32_t uUnique;
    int32_t rcFinal;
    std::vector<uint32_t> dump;
};

class QuilMouseNT : public GuestTestWorld
{
protected:
    ntsim::Config Settings() override
    {
        ntsim::Config cfg = GuestTestWorld::Settings();
        cfg.uMajor = 4;
        cfg.uMinor = 0;
        cfg.uBuild = 1381;
        return cfg;
    }
    void SetUp() override
    {
        GuestTestWorld::SetUp();
        m_pCtl = std::make_unique<i8042::Controller>();
    }
    void TearDown() override
    {
        m_pKbd.reset();
        m_pMouse.reset();
        GuestTestImageStop(m_pGuestDriver, m_pPdo);
        // The port driver has no unload: the kernel takes it down when it stops.
        GuestTestWorld::TearDown();
        m_pCtl.reset();
    }

    void StartGuestDriver()
    {
        GuestTestImageStart(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", *m_pDev, &m_pGuestDriver, &m_pPdo);
    }
    static CM_PARTIAL_RESOURCE_DESCRIPTOR Port(uint16_t uStart)
    {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypePort;
        d.Flags = CM_RESOURCE_PORT_IO;
        d.u.Port.Start.QuadPart = uStart;
        d.u.Port.Length = 1;
        return d;
    }
    static void AddKeyboard(UCHAR bType = 4, std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> ports = {Port(0x60), Port(0x64)})
    {
        CM_KEYBOARD_DEVICE_DATA kbd{0, 0, bType, 0, 0};
        Bytes data(reinterpret_cast<uint8_t *>(&kbd), reinterpret_cast<uint8_t *>(&kbd + 1));
        ntsim::AddFirmwareDevice({Isa, 0, KeyboardController, ports, KeyboardPeripheral, u"PCAT_ENHANCED", data});
    }
    static void AddPointer(const char16_t *pwszId = u"PS2 MOUSE")
    {
        ntsim::AddFirmwareDevice({Isa, 0, PointerController, {}, PointerPeripheral, pwszId, {}});
    }
    static void SetParam(const char16_t *pwszName, ULONG uValue)
    {
        ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"QuilMouseNT\\Parameters", pwszName, REG_DWORD,
                                        &uValue, sizeof(uValue)),
                  STATUS_SUCCESS);
    }
    NTSTATUS Load()
    {
        NTSTATUS rc;
        m_pDriver = ntsim::LoadDriver(QUIL_QUILMOUSENT_IMAGE, u"\\Driver\\QuilMouseNT", &rc);
        return rc;
    }
    /** Loads with keyboard and mouse, connects both class drivers and enables both devices. */
    void LoadAndConnect()
    {
        ASSERT_EQ(Load(), STATUS_SUCCESS);
        m_pKbd = std::make_unique<inputclass::KeyboardPortClient>();
        m_pMouse = std::make_unique<inputclass::MousePortClient>();
        ASSERT_EQ(m_pKbd->Connect(u"\\Device\\KeyboardPort0"), STATUS_SUCCESS);
        ASSERT_EQ(m_pMouse->Connect(u"\\Device\\PointerPort0"), STATUS_SUCCESS);
        m_pCtl->Pump();   // the mouse's acknowledgement of the enable sent at load
        ASSERT_EQ(Ioctl(IOCTL_INTERNAL_KEYBOARD_ENABLE), STATUS_SUCCESS);
        ASSERT_EQ(Ioctl(IOCTL_INTERNAL_MOUSE_ENABLE), STATUS_SUCCESS);
        m_pCtl->TakeKeyboardBytes();
        m_pCtl->TakeMouseBytes();
    }
    /** The records a class driver consumed, once n arrived (the queue DPCs run on their own). */
    template <typename Client>
    static auto WaitRecords(Client &client, size_t n)
    {
        auto v = client.TakeRecords();
        for (int i = 0; i < 2000 && v.size() < n; i++)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            auto more = client.TakeRecords();
            v.insert(v.end(), more.begin(), more.end());
        }
        return v;
    }
    static std::vector<LogEntry> TakeLog()
    {
        std::vector<LogEntry> v;
        for (const Bytes &b : ntsim::TakeErrorLog())
        {
            IO_ERROR_LOG_PACKET p;
            memcpy(&p, b.data(), sizeof(p));
            LogEntry e{uint32_t(p.ErrorCode), p.UniqueErrorValue, p.FinalStatus, {}};
            for (size_t i = 0; i < p.DumpDataSize / 4u; i++)
            {
                uint32_t u;
                memcpy(&u, b.data() + offsetof(IO_ERROR_LOG_PACKET, DumpData) + 4 * i, 4);
                e.dump.push_back(u);
            }
            v.push_back(e);
        }
        return v;
    }
    /** The codes and unique values of the entries, in order. */
    static std::vector<std::pair<uint32_t, uint32_t>> TakeLogCodes()
    {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const LogEntry &e : TakeLog())
            v.emplace_back(e.uCode, e.uUnique);
        return v;
    }
    /** An internal request to the port device; the controller is pumped until it completes. */
    NTSTATUS Ioctl(ULONG uCode, void *pvIn = nullptr, ULONG cbIn = 0, void *pvOut = nullptr, ULONG cbOut = 0,
                   const std::function<void()> &onPending = {})
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\KeyboardPort0");
        PFILE_OBJECT pFile;
        PDEVICE_OBJECT pDev;
        NTSTATUS rc = IoGetDeviceObjectPointer(&name, 0, &pFile, &pDev);
        if (!NT_SUCCESS(rc))
            return rc;
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK ios{};
        PIRP pIrp = IoBuildDeviceIoControlRequest(uCode, pDev, pvIn, cbIn, pvOut, cbOut, TRUE, &event, &ios);
        rc = IoCallDriver(pDev, pIrp);
        if (rc == STATUS_PENDING)
        {
            if (onPending)
                onPending();
            for (int i = 0; i < 5000; i++)
            {
                LARGE_INTEGER timeout;
                timeout.QuadPart = -10000;   // 1 ms
                if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS)
                    break;
                m_pCtl->Pump();
            }
            rc = ios.Status;
        }
        ObDereferenceObject(pFile);
        return rc;
    }

    std::unique_ptr<i8042::Controller> m_pCtl;
    PDRIVER_OBJECT m_pDriver = nullptr;
    PDRIVER_OBJECT m_pGuestDriver = nullptr;
    PDEVICE_OBJECT m_pPdo = nullptr;
    std::unique_ptr<inputclass::KeyboardPortClient> m_pKbd;
    std::unique_ptr<inputclass::MousePortClient> m_pMouse;
};

TEST_F(QuilMouseNT, LoadsInitialisesAndDeliversKeysAndPackets)
{
    AddKeyboard();
    AddPointer();
    LoadAndConnect();
    EXPECT_TRUE(TakeLog().empty());
    // Interrupts on, translation on, both interfaces enabled.
    EXPECT_EQ(m_pCtl->CommandByte() & 0x73, 0x43);
    EXPECT_EQ(m_pCtl->SampleRate(), 60);
    EXPECT_EQ(m_pCtl->Resolution(), 3);
    EXPECT_TRUE(m_pCtl->MouseEnabled());

    m_pCtl->Type({0x1E, 0x9E});
    auto keys = WaitRecords(*m_pKbd, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].MakeCode, 0x1E);
    EXPECT_EQ(keys[0].Flags, KEY_MAKE);
    EXPECT_EQ(keys[1].MakeCode, 0x1E);
    EXPECT_EQ(keys[1].Flags, KEY_BREAK);

    m_pCtl->Move({0x09, 0x05, 0x03});
    auto moves = WaitRecords(*m_pMouse, 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].ButtonFlags, MOUSE_LEFT_BUTTON_DOWN);
    EXPECT_EQ(moves[0].LastX, 5);
    EXPECT_EQ(moves[0].LastY, -3);
    EXPECT_EQ(moves[0].Flags, MOUSE_MOVE_RELATIVE);

    // The names: the device map values and the pointer link.
    WCHAR wsz[200] = {};
    UNICODE_STRING value{0, sizeof(wsz) - 2, wsz};
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED,
                const_cast<PWSTR>(u"\\Device\\KeyboardPort0"), &value, REG_NONE, nullptr, 0};
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_DEVICEMAP, u"KeyboardPort", table, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(wsz), u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QuilMouseNT");
    table[0].Name = const_cast<PWSTR>(u"\\Device\\PointerPort0");
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_DEVICEMAP, u"PointerPort", table, nullptr, nullptr), STATUS_SUCCESS);

    MOUSE_ATTRIBUTES attr{};
    EXPECT_EQ(Ioctl(IOCTL_MOUSE_QUERY_ATTRIBUTES, nullptr, 0, &attr, sizeof(attr)), STATUS_SUCCESS);
    EXPECT_EQ(attr.MouseIdentifier, MOUSE_I8042_HARDWARE);
    EXPECT_EQ(attr.NumberOfButtons, 2);
    EXPECT_EQ(attr.InputDataQueueLength, 2400u);
}

TEST_F(QuilMouseNT, PacketsCarryTheHostPositionWhenTheHostWantsIt)
{
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 1234, 5678);
    StartGuestDriver();
    AddKeyboard();
    AddPointer();
    LoadAndConnect();
    EXPECT_EQ(m_pDev->GuestMouseFeatures(), VMMDEV_MOUSE_F_GUEST_ABSOLUTE);

    m_pCtl->Move({0x09, 0x05, 0x03});
    auto moves = WaitRecords(*m_pMouse, 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].Flags, MOUSE_MOVE_ABSOLUTE);
    EXPECT_EQ(moves[0].LastX, 1234);
    EXPECT_EQ(moves[0].LastY, 5678);
    EXPECT_EQ(moves[0].ButtonFlags, MOUSE_LEFT_BUTTON_DOWN);

    // The host lets go: the movement passes as it came.
    m_pDev->SetMouse(0, 1, 1);
    m_pCtl->Move({0x08, 0x05, 0x03});
    moves = WaitRecords(*m_pMouse, 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].Flags, MOUSE_MOVE_RELATIVE);
    EXPECT_EQ(moves[0].LastX, 5);
}

TEST_F(QuilMouseNT, FailingHostRequestLeavesARelativeMouse)
{
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 1234, 5678);
    m_pDev->SetFailure(VMMREQ_MOUSE_STATUS_SET, -1);
    StartGuestDriver();
    AddKeyboard();
    AddPointer();
    LoadAndConnect();
    m_pCtl->Move({0x09, 0x05, 0x03});
    auto moves = WaitRecords(*m_pMouse, 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].Flags, MOUSE_MOVE_RELATIVE);
    EXPECT_EQ(moves[0].LastX, 5);
}

} // namespace quilmousent_test
