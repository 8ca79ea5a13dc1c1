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

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

namespace quilmousent_test {

using Bytes = std::vector<uint8_t>;

/** One error-log entry: its code, unique value, final status and dump words. */
struct LogEntry
{
    // TakeLog fills these fields from the NTSTATUS members of the raw packet; the code is kept
    // unsigned so that it compares directly with literals such as 0xC005001A.
    uint32_t uCode;
    uint32_t uUnique;
    int32_t rcFinal;
    std::vector<uint32_t> dump;
};

// The fixture for one test. The controller model exists from SetUp on, so a test can set its
// knobs, the firmware devices and the registry values first and then load the driver, which meets
// them during its initialisation. LoadAndConnect is the full path for a keyboard and a mouse;
// tests of unusual loads call Load themselves.
class QuilMouseNT : public GuestTestWorld
{
protected:
    // Keeps the base world's settings and replaces the version alone, so the driver image meets
    // 4.0 build 1381, which is Windows NT 4.0.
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
        // The simulated world has to stand before the controller model is put into it; TearDown
        // takes the two apart in the opposite roles.
        GuestTestWorld::SetUp();
        m_pCtl = std::make_unique<i8042::Controller>();
    }
    void TearDown() override
    {
        // The class driver clients go while the port devices they are connected to still exist.
        m_pKbd.reset();
        m_pMouse.reset();
        // This also runs in tests that never called StartGuestDriver; both pointers are then still
        // null.
        GuestTestImageStop(m_pGuestDriver, m_pPdo);
        // The port driver has no unload: the kernel takes it down when it stops.
        GuestTestWorld::TearDown();
        // The controller goes after the kernel has stopped, because the port driver stays loaded
        // until then and may still reach for the ports.
        m_pCtl.reset();
    }

    void StartGuestDriver()
    {
        // Stores the driver and its device object for TearDown. A test that wants the host's
        // position calls this before it loads the port driver.
        GuestTestImageStart(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", *m_pDev, &m_pGuestDriver, &m_pPdo);
    }
    static CM_PARTIAL_RESOURCE_DESCRIPTOR Port(uint16_t uStart)
    {
        // Describes a single I/O port, so the controller's 0x60 and 0x64 take two descriptors. The
        // share disposition stays zero; ClaimPort sets its own.
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypePort;
        d.Flags = CM_RESOURCE_PORT_IO;
        d.u.Port.Start.QuadPart = uStart;
        d.u.Port.Length = 1;
        return d;
    }
    // Adds the firmware's keyboard entry, to be called before Load. Type 4 is the enhanced
    // keyboard with 101 keys; the port list can be replaced to test a missing second port or a
    // reversed order.
    static void AddKeyboard(UCHAR bType = 4, std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> ports = {Port(0x60), Port(0x64)})
    {
        CM_KEYBOARD_DEVICE_DATA kbd{0, 0, bType, 0, 0};
        // Copies the structure byte for byte: the range ends one whole structure past its start,
        // so the vector holds sizeof(kbd) bytes.
        Bytes data(reinterpret_cast<uint8_t *>(&kbd), reinterpret_cast<uint8_t *>(&kbd + 1));
        ntsim::AddFirmwareDevice({Isa, 0, KeyboardController, ports, KeyboardPeripheral, u"PCAT_ENHANCED", data});
    }
    static void AddPointer(const char16_t *pwszId = u"PS2 MOUSE")
    {
        // The pointer entry carries no ports of its own. The identifier decides whether the driver
        // takes it for its mouse: the load case with "SERIAL MOUSE" finds no device.
        ntsim::AddFirmwareDevice({Isa, 0, PointerController, {}, PointerPeripheral, pwszId, {}});
    }
    // Writes one DWORD parameter for the driver; the tests do so before loading. It returns void,
    // as the ASSERT macros need, since they leave the enclosing function on failure.
    static void SetDriverValue(const char16_t *pwszName, ULONG uValue)
    {
        // the service key first: only the last key of a path is created
        ULONG uStart = 1;
        ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"QuilMouseNT", u"Start", REG_DWORD, &uStart,
                                        sizeof(uStart)),
                  STATUS_SUCCESS);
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
        // Connecting comes before enabling, so that a class driver is there to take the records
        // once the devices deliver.
        ASSERT_EQ(Load(), STATUS_SUCCESS);
        m_pKbd = std::make_unique<inputclass::KeyboardPortClient>();
        m_pMouse = std::make_unique<inputclass::MousePortClient>();
        ASSERT_EQ(m_pKbd->Connect(u"\\Device\\KeyboardPort0"), STATUS_SUCCESS);
        ASSERT_EQ(m_pMouse->Connect(u"\\Device\\PointerPort0"), STATUS_SUCCESS);
        m_pCtl->Pump();   // the mouse's acknowledgement of the enable sent at load
        // Without the two enable requests the port driver queues no input; the keyboard test shows
        // this by disabling the device again.
        ASSERT_EQ(Ioctl(IOCTL_INTERNAL_KEYBOARD_ENABLE), STATUS_SUCCESS);
        ASSERT_EQ(Ioctl(IOCTL_INTERNAL_MOUSE_ENABLE), STATUS_SUCCESS);
        // Drops the bytes the driver sent while it initialised and enabled the devices, so that a
        // test comparing sent bytes, such as 0xF3 and its parameter, sees its own commands alone.
        m_pCtl->TakeKeyboardBytes();
        m_pCtl->TakeMouseBytes();
    }
    /** The records a class driver consumed, once n arrived (the queue DPCs run on their own). */
    template <typename Client>
    /** Waits for n records while they keep coming: a class driver that takes a few per call
     *  gets the rest with the next interrupt or the retry a second later, so a long queue
     *  drains over many seconds. Gives up after ten seconds without a new record. */
    static auto WaitRecords(Client &client, size_t n)
    {
        // Records that are already there count towards n. The result can hold more than n, or
        // fewer after the timeout, so callers check the size before they index it.
        auto v = client.TakeRecords();
        auto tsLast = std::chrono::steady_clock::now();
        while (v.size() < n && std::chrono::steady_clock::now() - tsLast < std::chrono::seconds(10))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            auto more = client.TakeRecords();
            if (!more.empty())
            {
                // Each new batch restarts the ten seconds. With three records per call, 60 packets
                // need 20 batches; at up to a second each they would outlast a fixed limit of ten
                // seconds, but not this one.
                v.insert(v.end(), more.begin(), more.end());
                tsLast = std::chrono::steady_clock::now();
            }
        }
        return v;
    }
    static std::vector<LogEntry> TakeLog()
    {
        std::vector<LogEntry> v;
        for (const Bytes &b : ntsim::TakeErrorLog())
        {
            IO_ERROR_LOG_PACKET p;
            // The entry must hold at least sizeof(p) bytes. That size takes in the first dump
            // word, as the packet structure ends in an array of one.
            memcpy(&p, b.data(), sizeof(p));
            LogEntry e{uint32_t(p.ErrorCode), p.UniqueErrorValue, p.FinalStatus, {}};
            // DumpDataSize counts bytes, so 8 gives two words; a remainder of less than four bytes
            // is left out.
            for (size_t i = 0; i < p.DumpDataSize / 4u; i++)
            {
                uint32_t u;
                // Reads from the raw entry and not from p, whose array has room for one word: the
                // second and later words lie beyond the structure. The copy also avoids any demand
                // on alignment.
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
        // Leaves out the final status and the dump words, so the result compares directly with the
        // log list of a LoadCase.
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const LogEntry &e : TakeLog())
            v.emplace_back(e.uCode, e.uUnique);
        return v;
    }
    /** Claims (or gives back) one port for a driver of the test's, created on first use; true
     *  when a conflict was reported. */
    static bool ClaimPort(const char16_t *pwszDriver, uint16_t uPort, bool fClaim)
    {
        // Looking the driver up by name lets a later call give back what an earlier one claimed,
        // since claims belong to a driver object.
        PDRIVER_OBJECT pDrv = ntsim::LoadedDriver(pwszDriver);
        if (!pDrv)
        {
            NTSTATUS rc;
            // The smallest driver that will do: its entry routine sets an unload routine and
            // nothing else.
            pDrv = ntsim::CreateDriver(pwszDriver, [](PDRIVER_OBJECT p, PUNICODE_STRING) -> NTSTATUS {
                p->DriverUnload = [](PDRIVER_OBJECT) {};
                return STATUS_SUCCESS;
            }, &rc);
            EXPECT_EQ(rc, STATUS_SUCCESS);
        }
        CM_RESOURCE_LIST list{};
        // A list with a count of zero replaces the driver's earlier claim with nothing, which is
        // how a port is given back. The descriptor below is filled in either way but does not
        // count then.
        list.Count = fClaim ? 1 : 0;
        list.List[0].InterfaceType = Isa;
        list.List[0].PartialResourceList.Count = 1;
        CM_PARTIAL_RESOURCE_DESCRIPTOR &d = list.List[0].PartialResourceList.PartialDescriptors[0];
        d = Port(uPort);
        // An exclusive claim is what makes any other driver's claim on the same port a conflict.
        d.ShareDisposition = CmResourceShareDriverExclusive;
        UNICODE_STRING cls;
        RtlInitUnicodeString(&cls, u"Test");
        BOOLEAN fConflict = FALSE;
        // The answer is in the flag and not in the status, which is expected to be success in both
        // directions. The structure has room for one descriptor, so sizeof(list) covers the whole
        // list.
        EXPECT_EQ(IoReportResourceUsage(&cls, pDrv, &list, sizeof(list), nullptr, nullptr, 0, FALSE, &fConflict),
                  STATUS_SUCCESS);
        return fConflict;
    }
    /** An internal request to the port device; the controller is pumped until it completes. */
    NTSTATUS Ioctl(ULONG uCode, void *pvIn = nullptr, ULONG cbIn = 0, void *pvOut = nullptr, ULONG cbOut = 0,
                   const std::function<void()> &onPending = {})
    {
        UNICODE_STRING name;
        // Mouse requests go through the keyboard's device name too: one device object answers for
        // both. The name opens even when the load found a mouse and no keyboard.
        RtlInitUnicodeString(&name, u"\\Device\\KeyboardPort0");
        PFILE_OBJECT pFile;
        PDEVICE_OBJECT pDev;
        NTSTATUS rc = IoGetDeviceObjectPointer(&name, 0, &pFile, &pDev);
        if (!NT_SUCCESS(rc))
            return rc;
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK ios{};
        // The TRUE asks for an internal device control request, the kind the port driver takes
        // from class drivers.
        PIRP pIrp = IoBuildDeviceIoControlRequest(uCode, pDev, pvIn, cbIn, pvOut, cbOut, TRUE, &event, &ios);
        rc = IoCallDriver(pDev, pIrp);
        if (rc == STATUS_PENDING)
        {
            if (onPending)
                onPending();
            for (int i = 0; i < 5000; i++)
            {
                LARGE_INTEGER timeout;
                // A negative timeout is relative and counts units of 100 ns, so 10000 units make
                // the millisecond.
                timeout.QuadPart = -10000;   // 1 ms
                if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS)
                    break;
                m_pCtl->Pump();
            }
            // Once a request was pending, its result is in the status block; otherwise the value
            // IoCallDriver returned is already the result.
            rc = ios.Status;
        }
        // The file object's reference holds the device in place, so it is dropped after the last
        // use of pDev.
        ObDereferenceObject(pFile);
        return rc;
    }

    std::unique_ptr<i8042::Controller> m_pCtl;
    PDRIVER_OBJECT m_pDriver = nullptr;
    PDRIVER_OBJECT m_pGuestDriver = nullptr;
    PDEVICE_OBJECT m_pPdo = nullptr;
    // Set by LoadAndConnect alone; the load cases use clients of their own that live within one
    // function.
    std::unique_ptr<inputclass::KeyboardPortClient> m_pKbd;
    std::unique_ptr<inputclass::MousePortClient> m_pMouse;
};

// The whole path with default parameters: what the load left in the controller, then keys, a
// packet, the registry names and the attributes.
TEST_F(QuilMouseNT, LoadsInitialisesAndDeliversKeysAndPackets)
{
    AddKeyboard();
    AddPointer();
    LoadAndConnect();
    EXPECT_TRUE(TakeLog().empty());
    // Interrupts on, translation on, both interfaces enabled.
    EXPECT_EQ(m_pCtl->CommandByte() & 0x73, 0x43);
    // No registry value was set, so these are the rate and the resolution the driver chooses by
    // itself.
    EXPECT_EQ(m_pCtl->SampleRate(), 60);
    EXPECT_EQ(m_pCtl->Resolution(), 3);
    EXPECT_TRUE(m_pCtl->MouseEnabled());

    // A break code is the make code with bit 7 set: 0x1E becomes 0x9E. The record carries 0x1E
    // both times and tells the two apart by its flags.
    m_pCtl->Type({0x1E, 0x9E});
    auto keys = WaitRecords(*m_pKbd, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].MakeCode, 0x1E);
    EXPECT_EQ(keys[0].Flags, KEY_MAKE);
    EXPECT_EQ(keys[1].MakeCode, 0x1E);
    EXPECT_EQ(keys[1].Flags, KEY_BREAK);

    // An extended key; with a debugger attached the enhanced keyboard's print-screen key breaks in.
    ntsim::SetKernelDebugger(true);
    // Four bytes give two records: the prefix 0xE0 becomes the KEY_E0 flag of the next code and no
    // record of its own.
    m_pCtl->Type({0xE0, 0x37, 0xE0, 0xB7});
    keys = WaitRecords(*m_pKbd, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].MakeCode, 0x37);
    EXPECT_EQ(keys[0].Flags, KEY_E0);
    EXPECT_EQ(keys[1].Flags, KEY_E0 | KEY_BREAK);
    // The braces make a list of one element with the value 2, so exactly one break is expected for
    // the press and the release together.
    EXPECT_EQ(ntsim::TakeDebugBreaks(), std::vector<ULONG>{2});

    // Bit 0 of the first byte is the left button, then come x and y. The mouse counts y upwards
    // and the record downwards, so 3 arrives as -3.
    m_pCtl->Move({0x09, 0x05, 0x03});
    auto moves = WaitRecords(*m_pMouse, 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].ButtonFlags, MOUSE_LEFT_BUTTON_DOWN);
    EXPECT_EQ(moves[0].LastX, 5);
    EXPECT_EQ(moves[0].LastY, -3);
    EXPECT_EQ(moves[0].Flags, MOUSE_MOVE_RELATIVE);

    // The names: the device map values and the pointer link.
    WCHAR wsz[200] = {};
    // The maximum length leaves out the last two bytes, so the zeroed buffer stays terminated and
    // can be read as a plain string below.
    UNICODE_STRING value{0, sizeof(wsz) - 2, wsz};
    // The second, all-zero entry ends the table for RtlQueryRegistryValues.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // The direct flag copies the data into value without a callback, and the required flag turns a
    // missing value into a failure.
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
    // The length is in bytes: 2400 is room for 100 records of 24 bytes.
    EXPECT_EQ(attr.InputDataQueueLength, 2400u);
}

TEST_F(QuilMouseNT, PacketsCarryTheHostPositionWhenTheHostWantsIt)
{
    // The host's wish is set before either driver starts. The numbers differ plainly from the
    // packet's, so the source of a record's position can be told.
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 1234, 5678);
    StartGuestDriver();
    AddKeyboard();
    AddPointer();
    LoadAndConnect();
    EXPECT_EQ(m_pDev->GuestMouseFeatures(), VMMDEV_MOUSE_F_GUEST_ABSOLUTE);

    // The packet still matters: its movement of 5 and 3 gives way to 1234 and 5678, but its button
    // state is kept.
    m_pCtl->Move({0x09, 0x05, 0x03});
    auto moves = WaitRecords(*m_pMouse, 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].Flags, MOUSE_MOVE_ABSOLUTE);
    EXPECT_EQ(moves[0].LastX, 1234);
    EXPECT_EQ(moves[0].LastY, 5678);
    EXPECT_EQ(moves[0].ButtonFlags, MOUSE_LEFT_BUTTON_DOWN);

    // The host lets go: the movement passes as it came.
    m_pDev->SetMouse(0, 1, 1);
    // The change takes effect with the next packet, without a reload; the host's new position of
    // 1, 1 must not show up.
    m_pCtl->Move({0x08, 0x05, 0x03});
    moves = WaitRecords(*m_pMouse, 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].Flags, MOUSE_MOVE_RELATIVE);
    EXPECT_EQ(moves[0].LastX, 5);
}

TEST_F(QuilMouseNT, FailingHostRequestLeavesARelativeMouse)
{
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 1234, 5678);
    // The host has a position to offer, but the request by which the guest announces absolute
    // support fails, so the packet's own movement must come through.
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

TEST_F(QuilMouseNT, KeyboardCommandsAndConnections)
{
    AddKeyboard();
    AddPointer();
    LoadAndConnect();
    // The typematic byte: rate code and delay; a rate beyond the table's gives code 0.
    struct TypematicCase
    {
        USHORT uRate, uDelay;
        uint8_t bSecond;
    };
    // The delay code sits in bits 5 and 6, the rate code below. A delay of 500 ms is code 1, or
    // 0x20; rate 10 is code 0x0C, together 0x2C. Rate 30 adds 0 and leaves 0x20.
    for (const TypematicCase &c : {TypematicCase{10, 500, 0x2C}, TypematicCase{30, 500, 0x20}})
    {
        KEYBOARD_TYPEMATIC_PARAMETERS t{0, c.uRate, c.uDelay};
        EXPECT_EQ(Ioctl(IOCTL_KEYBOARD_SET_TYPEMATIC, &t, sizeof(t)), STATUS_SUCCESS);
        EXPECT_EQ(m_pCtl->TakeKeyboardBytes(), (Bytes{0xF3, c.bSecond}));
        EXPECT_EQ(m_pCtl->Typematic(), c.bSecond);
        KEYBOARD_TYPEMATIC_PARAMETERS now{};
        EXPECT_EQ(Ioctl(IOCTL_KEYBOARD_QUERY_TYPEMATIC, nullptr, 0, &now, sizeof(now)), STATUS_SUCCESS);
        // The query returns the rate that was asked for and not one worked back from the code.
        EXPECT_EQ(now.Rate, c.uRate);
    }
    KEYBOARD_TYPEMATIC_PARAMETERS tooSlow{0, 1, 250};
    EXPECT_EQ(Ioctl(IOCTL_KEYBOARD_SET_TYPEMATIC, &tooSlow, sizeof(tooSlow)), STATUS_INVALID_PARAMETER);

    // The three lamps are bits 0 to 2, so 8 lies outside them and is refused, while 7 lights all
    // three.
    KEYBOARD_INDICATOR_PARAMETERS leds{0, 8};
    EXPECT_EQ(Ioctl(IOCTL_KEYBOARD_SET_INDICATORS, &leds, sizeof(leds)), STATUS_INVALID_PARAMETER);
    leds.LedFlags = 7;
    EXPECT_EQ(Ioctl(IOCTL_KEYBOARD_SET_INDICATORS, &leds, sizeof(leds)), STATUS_SUCCESS);
    EXPECT_EQ(m_pCtl->Indicators(), 7);
    EXPECT_TRUE(TakeLog().empty());

    // Three resends are allowed; the fourth 0xFE ends the command.
    m_pCtl->TakeKeyboardBytes();
    {
        // The driver is loaded and may use the controller by now, so the knob is changed under its
        // lock. Knobs set before the load go without it.
        auto lock = m_pCtl->Lock();
        m_pCtl->Knobs().cKeyboardResends = 4;
    }
    EXPECT_EQ(Ioctl(IOCTL_KEYBOARD_SET_INDICATORS, &leds, sizeof(leds)), STATUS_IO_TIMEOUT);
    // The first attempt and three resends make four bytes of 0xED. The lamp byte that would follow
    // an acknowledgement is not sent.
    EXPECT_EQ(m_pCtl->TakeKeyboardBytes(), (Bytes{0xED, 0xED, 0xED, 0xED}));
    auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].uCode, 0xC005001Au);
    EXPECT_EQ(log[0].uUnique, 1210u);

    // The translation takes exactly 14 bytes: a two-byte count and three entries of four bytes.
    // The count of 3 is at offset 0 and the first make code, 0x3A for Caps Lock, at offset 2; 13
    // bytes are one too few.
    UCHAR abBuf[14] = {};
    EXPECT_EQ(Ioctl(IOCTL_KEYBOARD_QUERY_INDICATOR_TRANSLATION, nullptr, 0, abBuf, sizeof(abBuf)), STATUS_SUCCESS);
    EXPECT_EQ(abBuf[0], 3);
    EXPECT_EQ(abBuf[2], 0x3A);
    EXPECT_EQ(Ioctl(IOCTL_KEYBOARD_QUERY_INDICATOR_TRANSLATION, nullptr, 0, abBuf, 13), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Ioctl(0x000B0FFF), STATUS_INVALID_DEVICE_REQUEST);

    // One class driver per device.
    inputclass::KeyboardPortClient second;
    EXPECT_EQ(second.Connect(u"\\Device\\KeyboardPort0"), STATUS_SHARING_VIOLATION);
    EXPECT_EQ(Ioctl(IOCTL_INTERNAL_KEYBOARD_DISABLE), STATUS_SUCCESS);
    // LoadAndConnect enabled the keyboard once, so the first disable balances it and a second has
    // nothing left to undo.
    EXPECT_EQ(Ioctl(IOCTL_INTERNAL_KEYBOARD_DISABLE), STATUS_DEVICE_DATA_ERROR);
    m_pCtl->Type({0x1E});
    // There is no record to wait for when none may come, so a fixed pause gives a wrong one time
    // to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(m_pKbd->TakeRecords().empty()) << "a disabled keyboard queues nothing";
}

TEST_F(QuilMouseNT, MouseResetAndResynchronisation)
{
    // The wheel is found while the driver loads, so the knob must be set before that.
    m_pCtl->Knobs().fWheel = true;
    AddKeyboard();
    AddPointer();
    // The value counts units of 100 ns: 1562500 of them are 156.25 ms, which the pause of 400 ms
    // further down clearly exceeds.
    SetDriverValue(u"MouseSynchIn100ns", 10 * 156250);   // ten ticks
    LoadAndConnect();
    // The fourth byte is the wheel. 0x81 is negative as a signed byte and gives 120; the
    // WheelMouse load case sends 0x01 and gets -120.
    m_pCtl->Move({0x08, 0x01, 0x02, 0x81});
    auto moves = WaitRecords(*m_pMouse, 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].ButtonFlags, MOUSE_WHEEL);
    EXPECT_EQ(moves[0].ButtonData, 120);
    EXPECT_EQ(moves[0].LastY, -2);

    // The mouse announces a reset: it is enabled again and its packets have three bytes.
    m_pCtl->Move({0xAA, 0x00});
    EXPECT_EQ(m_pCtl->TakeMouseBytes(), Bytes{0xF4});
    // Delivers the mouse's answer to the enable command before the next packet, so that the two do
    // not mix.
    m_pCtl->Pump();
    m_pCtl->Move({0x09, 0x05, 0x03});
    moves = WaitRecords(*m_pMouse, 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].LastX, 5);
    EXPECT_EQ(moves[0].LastY, -3);
    auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].uCode, 0x80050024u) << "the wheel was on";
    // The unique value holds the two announcing bytes, 0xAA and 0x00, in that order.
    EXPECT_EQ(log[0].uUnique, 0xAA00u);

    // A packet cut off longer than the interval: the next byte starts a new one.
    m_pCtl->Move({0x09, 0x05});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Without the restart, 0x08 would complete the cut-off packet as its y byte, and the two bytes
    // after it would begin another.
    m_pCtl->Move({0x08, 0x01, 0x02});
    moves = WaitRecords(*m_pMouse, 1);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].LastX, 1);
    EXPECT_EQ(moves[0].LastY, -2);
    // The last complete packet had the left button down. The cut-off one is dropped without a
    // record, so this packet, with bit 0 clear, reports the release.
    EXPECT_EQ(moves[0].ButtonFlags, MOUSE_LEFT_BUTTON_UP);
}

TEST_F(QuilMouseNT, RecordsArriveCompleteAndInOrderUnderConcurrentInputWithSlowConsumers)
{
    AddKeyboard();
    AddPointer();
    // Room for 1000 records holds all 360 keys or 60 packets even if nothing is consumed
    // meanwhile, so an overflow entry in the log would be a real failure.
    SetDriverValue(u"KeyboardDataQueueSize", 1000);
    SetDriverValue(u"MouseDataQueueSize", 1000);
    // A packet's bytes arrive one interrupt each; on a busy machine the gap between two can pass
    // the default interval and restart the packet, which is not what this test is about. The
    // longest interval the value can say (about seven minutes): under a heavy load in the
    // sanitized build the run takes a minute where it takes a tenth of a second alone, and a gap of
    // 15 s once restarted a packet, so that every later one was read a byte late.
    SetDriverValue(u"MouseSynchIn100ns", 0xFFFFFFFF);
    LoadAndConnect();
    // The class drivers take a few records per call: the rest waits for the next interrupt's DPC
    // or for the retry a second later.
    m_pKbd->SetConsumeLimit(8);
    m_pMouse->SetConsumeLimit(3);

    // Three typists with make codes of their own range, one mouse moving x by 1 to 100.
    constexpr unsigned cTypists = 3, cKeys = 120, cPackets = 60;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < cTypists; t++)
        threads.emplace_back([this, t] {
            for (unsigned i = 0; i < cKeys; i++)
            {
                // Typist 0 uses 0x10 to 0x1F, typist 1 0x20 to 0x2F and typist 2 0x30 to 0x3F. For
                // typist 1, key 17 is 0x21. All stay below 0x80, so no code is taken for a
                // release.
                m_pCtl->Type({uint8_t(0x10 + t * 0x10 + i % 16)});
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    threads.emplace_back([this] {
        for (unsigned i = 1; i <= cPackets; i++)
        {
            // With 60 packets x runs from 1 to 60, so each packet has its own value and a lost,
            // doubled or swapped one shows.
            m_pCtl->Move({0x08, uint8_t(i), 0x00});
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (std::thread &th : threads)
        th.join();

    auto keys = WaitRecords(*m_pKbd, cTypists * cKeys);
    auto moves = WaitRecords(*m_pMouse, cPackets);
    ASSERT_EQ(keys.size(), cTypists * cKeys);
    ASSERT_EQ(moves.size(), cPackets);
    // The typists' keys interleave in no fixed order, so the sequence is checked for each typist
    // separately.
    std::vector<unsigned> next(cTypists, 0);
    for (const KEYBOARD_INPUT_DATA &k : keys)
    {
        // Works the typist back out of the code: 0x25 less 0x10 is 0x15, divided by 0x10 gives 1.
        // The assertion that follows guards the index into next.
        unsigned const t = (k.MakeCode - 0x10) / 0x10;
        ASSERT_LT(t, cTypists);
        EXPECT_EQ(k.MakeCode, 0x10 + t * 0x10 + next[t] % 16) << "typist " << t << " key " << next[t];
        EXPECT_EQ(k.Flags, KEY_MAKE);
        next[t]++;
    }
    for (unsigned i = 0; i < cPackets; i++)
    {
        // One thread sent all packets, so here the overall order is fixed.
        EXPECT_EQ(moves[i].LastX, LONG(i + 1));
        EXPECT_EQ(moves[i].LastY, 0);
    }
    EXPECT_TRUE(TakeLog().empty()) << "no overflow";
}

/** A load with its firmware configuration and registry parameters, its status, the error-log
 *  entries written and what must hold afterwards. */
struct LoadCase
{
    // Also becomes part of the test's name, so it must be unique and hold letters and digits only.
    const char *pszName;
    std::function<void(QuilMouseNT &)> setup;
    NTSTATUS rcLoad;
    // Compared as a whole: the order counts, and an entry too many fails as well. An empty list
    // means the load must log nothing.
    std::vector<std::pair<uint32_t, uint32_t>> log;
    // May be empty, and is then skipped.
    std::function<void(QuilMouseNT &)> check;
};

// The using declarations make protected members of the fixture public, because the lambdas in the
// case table are not members of it. LoadCase is declared earlier and knows just the base class, so
// the lambdas cast down to this one, which each test object is.
class QuilMouseNTLoad : public QuilMouseNT, public ::testing::WithParamInterface<LoadCase>
{
public:
    using QuilMouseNT::AddKeyboard;
    using QuilMouseNT::AddPointer;
    using QuilMouseNT::Ioctl;
    using QuilMouseNT::Port;
    using QuilMouseNT::SetDriverValue;
    using QuilMouseNT::WaitRecords;
    using QuilMouseNT::ClaimPort;
    using QuilMouseNT::m_pCtl;
    KEYBOARD_ATTRIBUTES KeyboardAttributes()
    {
        // Starts zeroed, so a failed request yields zeros and the caller's comparisons fail too.
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        KEYBOARD_ATTRIBUTES a{};
        EXPECT_EQ(Ioctl(IOCTL_KEYBOARD_QUERY_ATTRIBUTES, nullptr, 0, &a, sizeof(a)), STATUS_SUCCESS);
        return a;
    }
    MOUSE_ATTRIBUTES MouseAttributes()
    {
        MOUSE_ATTRIBUTES a{};
        EXPECT_EQ(Ioctl(IOCTL_MOUSE_QUERY_ATTRIBUTES, nullptr, 0, &a, sizeof(a)), STATUS_SUCCESS);
        return a;
    }
    /** A mouse packet reaches a freshly connected mouse class driver. */
    void ExpectMouseWorks()
    {
        inputclass::MousePortClient mouse;
        ASSERT_EQ(mouse.Connect(u"\\Device\\PointerPort0"), STATUS_SUCCESS);
        // Delivers the answer to the enable command sent at load before the test's own packet
        // follows.
        m_pCtl->Pump();
        ASSERT_EQ(Ioctl(IOCTL_INTERNAL_MOUSE_ENABLE), STATUS_SUCCESS);
        m_pCtl->Move({0x09, 0x05, 0x03});
        EXPECT_EQ(WaitRecords(mouse, 1).size(), 1u);
    }
    /** A key reaches a freshly connected keyboard class driver. */
    void ExpectKeyboardWorks()
    {
        inputclass::KeyboardPortClient kbd;
        ASSERT_EQ(kbd.Connect(u"\\Device\\KeyboardPort0"), STATUS_SUCCESS);
        ASSERT_EQ(Ioctl(IOCTL_INTERNAL_KEYBOARD_ENABLE), STATUS_SUCCESS);
        m_pCtl->Type({0x1E});
        EXPECT_EQ(WaitRecords(kbd, 1).size(), 1u);
    }
};

// The test framework finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. Failures then show the case's name and not its raw bytes.
void PrintTo(const LoadCase &c, std::ostream *pOut)
{
    *pOut << c.pszName;
}

TEST_P(QuilMouseNTLoad, StatusLogAndResult)
{
    const LoadCase &c = GetParam();
    c.setup(*this);
    EXPECT_EQ(Load(), c.rcLoad);
    // The log is taken before the check runs, so entries caused by the check's own requests cannot
    // mix with those of the load.
    EXPECT_EQ(TakeLogCodes(), c.log);
    if (c.check)
        c.check(*this);
}

const LoadCase g_aLoadCases[] = {
    {"NothingFound", [](QuilMouseNT &) {}, STATUS_NO_SUCH_DEVICE, {{0x80050021, 1004}},
     [](QuilMouseNT &) {
         UNICODE_STRING name;
         RtlInitUnicodeString(&name, u"\\Device\\KeyboardPort0");
         PFILE_OBJECT pFile;
         PDEVICE_OBJECT pDev;
         // A failed load must leave no device behind under the name.
         EXPECT_NE(IoGetDeviceObjectPointer(&name, 0, &pFile, &pDev), STATUS_SUCCESS);
     }},
    {"NoPS2InThePointerId",
     [](QuilMouseNT &) {
         // The entry is there but its identifier does not name a PS/2 mouse, so the result and the
         // log entry equal those of an empty firmware.
         QuilMouseNTLoad::AddPointer(u"SERIAL MOUSE");
     },
     STATUS_NO_SUCH_DEVICE, {{0x80050021, 1004}}, {}},
    {"MouseWithoutKeyboard", [](QuilMouseNT &) { QuilMouseNTLoad::AddPointer(); }, STATUS_SUCCESS,
     {{0x80050020, 1005}}, [](QuilMouseNT &t) { static_cast<QuilMouseNTLoad &>(t).ExpectMouseWorks(); }},
    {"OnePortGivesTheSecond",
     [](QuilMouseNT &) { QuilMouseNTLoad::AddKeyboard(4, {QuilMouseNTLoad::Port(0x60)}); }, STATUS_SUCCESS, {},
     [](QuilMouseNT &t) { static_cast<QuilMouseNTLoad &>(t).ExpectKeyboardWorks(); }},
    {"PortsSortedByStart",
     [](QuilMouseNT &) { QuilMouseNTLoad::AddKeyboard(4, {QuilMouseNTLoad::Port(0x64), QuilMouseNTLoad::Port(0x60)}); },
     STATUS_SUCCESS, {}, [](QuilMouseNT &t) { static_cast<QuilMouseNTLoad &>(t).ExpectKeyboardWorks(); }},
    {"KeyboardQueueSizeZeroIsTheDefault",
     [](QuilMouseNT &) {
         QuilMouseNTLoad::AddKeyboard();
         // Zero counts as no setting: the check expects 1200 bytes, which is 100 records of 12
         // bytes.
         QuilMouseNTLoad::SetDriverValue(u"KeyboardDataQueueSize", 0);
     },
     STATUS_SUCCESS, {},
     [](QuilMouseNT &t) { EXPECT_EQ(static_cast<QuilMouseNTLoad &>(t).KeyboardAttributes().InputDataQueueLength, 1200u); }},
    {"OverrideKeyboardTypeFiveIgnored",
     [](QuilMouseNT &) {
         QuilMouseNTLoad::AddKeyboard();
         // A type that is not accepted leaves the firmware's type 4 with its 101 keys in force.
         QuilMouseNTLoad::SetDriverValue(u"OverrideKeyboardType", 5);
     },
     STATUS_SUCCESS, {},
     [](QuilMouseNT &t) {
         KEYBOARD_ATTRIBUTES a = static_cast<QuilMouseNTLoad &>(t).KeyboardAttributes();
         EXPECT_EQ(a.KeyboardIdentifier.Type, 4);
         EXPECT_EQ(a.NumberOfKeysTotal, 101);
     }},
    {"OverrideKeyboardTypeOne",
     [](QuilMouseNT &) {
         QuilMouseNTLoad::AddKeyboard();
         // An accepted override changes the identifier and the key counts that go with it.
         QuilMouseNTLoad::SetDriverValue(u"OverrideKeyboardType", 1);
     },
     STATUS_SUCCESS, {},
     [](QuilMouseNT &t) {
         KEYBOARD_ATTRIBUTES a = static_cast<QuilMouseNTLoad &>(t).KeyboardAttributes();
         EXPECT_EQ(a.KeyboardIdentifier.Type, 1);
         EXPECT_EQ(a.NumberOfKeysTotal, 84);
         EXPECT_EQ(a.NumberOfFunctionKeys, 10);
     }},
    {"WheelMouse",
     [](QuilMouseNT &t) {
         static_cast<QuilMouseNTLoad &>(t).m_pCtl->Knobs().fWheel = true;
         QuilMouseNTLoad::AddKeyboard();
         QuilMouseNTLoad::AddPointer();
     },
     STATUS_SUCCESS, {},
     [](QuilMouseNT &t) {
         auto &l = static_cast<QuilMouseNTLoad &>(t);
         EXPECT_EQ(l.MouseAttributes().MouseIdentifier, WHEELMOUSE_I8042_HARDWARE);
         inputclass::MousePortClient mouse;
         ASSERT_EQ(mouse.Connect(u"\\Device\\PointerPort0"), STATUS_SUCCESS);
         // The steps are those of ExpectMouseWorks, spelled out because this check needs the
         // client between the third and the fourth byte.
         l.m_pCtl->Pump();
         ASSERT_EQ(l.Ioctl(IOCTL_INTERNAL_MOUSE_ENABLE), STATUS_SUCCESS);
         l.m_pCtl->Move({0x09, 0x05, 0x03});
         // The pause must stay shorter than the resynchronisation interval, or the fourth byte
         // would start a new packet.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         EXPECT_TRUE(mouse.TakeRecords().empty()) << "three bytes are no packet of a wheel mouse";
         l.m_pCtl->Move({0x01});
         auto moves = QuilMouseNTLoad::WaitRecords(mouse, 1);
         ASSERT_EQ(moves.size(), 1u);
         // 0xFF88 is -120 in 16 bits, the wheel's step in the other direction.
         EXPECT_EQ(moves[0].ButtonData, 0xFF88);
     }},
    {"WheelDetectionOff",
     [](QuilMouseNT &t) {
         static_cast<QuilMouseNTLoad &>(t).m_pCtl->Knobs().fWheel = true;
         QuilMouseNTLoad::AddKeyboard();
         QuilMouseNTLoad::AddPointer();
         // The mouse does have a wheel, so the plain identifier can come from this setting alone.
         QuilMouseNTLoad::SetDriverValue(u"EnableWheelDetection", 0);
     },
     STATUS_SUCCESS, {},
     [](QuilMouseNT &t) {
         auto &l = static_cast<QuilMouseNTLoad &>(t);
         EXPECT_EQ(l.MouseAttributes().MouseIdentifier, MOUSE_I8042_HARDWARE);
         // Nothing has taken the bytes since the controller was created, so this holds all that
         // the load sent to the mouse.
         Bytes sent = l.m_pCtl->TakeMouseBytes();
         // Wheel detection sets the sample rates 200, 100 and 80 in turn and then asks for the
         // identifier with 0xF2; 0xC8 is the 200.
         EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xC8), 0) << "no wheel sequence";
         EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xF2), 0);
     }},
    {"ThreeButtons",
     [](QuilMouseNT &t) {
         static_cast<QuilMouseNTLoad &>(t).m_pCtl->Knobs().bButtons = 3;
         QuilMouseNTLoad::AddKeyboard();
         QuilMouseNTLoad::AddPointer();
     },
     STATUS_SUCCESS, {},
     [](QuilMouseNT &t) { EXPECT_EQ(static_cast<QuilMouseNTLoad &>(t).MouseAttributes().NumberOfButtons, 3); }},
    {"SilentKeyboardDroppedMouseWorks",
     [](QuilMouseNT &t) {
         static_cast<QuilMouseNTLoad &>(t).m_pCtl->Knobs().fKeyboardSilent = true;
         QuilMouseNTLoad::AddKeyboard();
         QuilMouseNTLoad::AddPointer();
         // Cuts down the polling for answers that the silent keyboard will not give.
         QuilMouseNTLoad::SetDriverValue(u"PollingIterations", 100);
     },
     STATUS_SUCCESS, {{0x80050011, 1520}, {0xC005000F, 1510}},
     [](QuilMouseNT &t) {
         auto &l = static_cast<QuilMouseNTLoad &>(t);
         Bytes sent = l.m_pCtl->TakeKeyboardBytes();
         EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xFF), 2) << "the reset, then once more";
         inputclass::KeyboardPortClient kbd;
         EXPECT_EQ(kbd.Connect(u"\\Device\\KeyboardPort0"), STATUS_NO_SUCH_DEVICE);
         // Bit 0 is the keyboard's interrupt and bit 1 the mouse's: 0x02 means that the mouse
         // alone may interrupt.
         EXPECT_EQ(l.m_pCtl->CommandByte() & 0x03, 0x02);
         l.ExpectMouseWorks();
     }},
    {"ResourceConflict",
     [](QuilMouseNT &) {
         QuilMouseNTLoad::AddKeyboard();
         // Another driver holds one of the two ports before the load, which is enough to make the
         // whole claim fail.
         QuilMouseNTLoad::ClaimPort(u"\\Driver\\Blocker", 0x64, true);
     },
     STATUS_INSUFFICIENT_RESOURCES, {{0xC0050004, 1020}},
     [](QuilMouseNT &) {
         QuilMouseNTLoad::ClaimPort(u"\\Driver\\Blocker", 0x64, false);
         // The blocker held 0x64 alone, so a conflict on 0x60 could only come from a claim the
         // failed load had left behind. A third driver asks, to keep the two apart.
         EXPECT_FALSE(QuilMouseNTLoad::ClaimPort(u"\\Driver\\Probe", 0x60, true)) << "the claim was given back";
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, QuilMouseNTLoad, ::testing::ValuesIn(g_aLoadCases),
                         [](const auto &info) { return std::string(info.param.pszName); });

} // namespace quilmousent_test
