// The mouse filter in mouse stacks of the port stub, the filter and the recording class driver:
// the rewrite with the host's position, the class connect checks, PS/2 detection, the injected
// packet on a host position change, and what removal tells the host.
#include "guest-test-image.h"
#include "guest-test-world.h"

#include <QuilDev/DeviceMemory.h>
#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>

#include <inputclass/mouse-class.h>
#include <inputclass/mouse-port.h>

#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

namespace quilmouse_test {

constexpr char16_t kwszMouseId[] = u"ACPI\\PNP0F13";

class QuilMouse : public GuestTestWorld
{
protected:
    void TearDown() override
    {
        for (PDEVICE_OBJECT pPdo : m_apMice)
            EXPECT_EQ(ntsim::PnpRemove(pPdo, false), STATUS_SUCCESS);
        m_apMice.clear();
        if (m_pFilter)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pFilter), STATUS_SUCCESS);
        }
        GuestTestImageStop(m_pGuestDriver, m_pPdo);
        m_pClass.reset();
        m_pPort.reset();
        GuestTestWorld::TearDown();
    }

    void StartGuestDriver()
    {
        GuestTestImageStart(QUIL_QUILGUEST_IMAGE, u"\\Driver\\QuilGuest", *m_pDev, &m_pGuestDriver, &m_pPdo);
    }
    /** Loads the filter and builds the stack drivers in their order: port, filter, class. */
    void LoadFilter()
    {
        m_pPort = std::make_unique<inputclass::MousePort>(kwszMouseId);
        NTSTATUS rc;
        m_pFilter = ntsim::LoadDriver(QUIL_QUILMOUSE_IMAGE, u"\\Driver\\QuilMouse", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        ntsim::RegisterHardwareId(kwszMouseId, m_pFilter);
        m_pClass = std::make_unique<inputclass::MouseClass>(kwszMouseId);
    }
    /** A started mouse (the class driver connected) with the boot configuration. */
    PDEVICE_OBJECT AddMouse(const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> &bootConfig)
    {
        NTSTATUS rc;
        PDEVICE_OBJECT pPdo = ntsim::PnpCreateDevice(kwszMouseId, bootConfig, &rc);
        EXPECT_EQ(rc, STATUS_SUCCESS);
        if (!pPdo)
            return nullptr;
        m_apMice.push_back(pPdo);
        EXPECT_EQ(ntsim::PnpStart(pPdo, {}, {}), STATUS_SUCCESS);
        return pPdo;
    }
    void RemoveMouse(PDEVICE_OBJECT pPdo)
    {
        EXPECT_EQ(ntsim::PnpRemove(pPdo, false), STATUS_SUCCESS);
        std::erase(m_apMice, pPdo);
    }
    /** A relative movement as the port reports it. */
    static MOUSE_INPUT_DATA Move(LONG dx, LONG dy, USHORT uUnit = 0)
    {
        MOUSE_INPUT_DATA d{};
        d.UnitId = uUnit;
        d.Flags = MOUSE_MOVE_RELATIVE;
        d.LastX = dx;
        d.LastY = dy;
        return d;
    }
    /** The mouse status sets the device received, their features in order. */
    std::vector<uint32_t> TakeStatusSets()
    {
        std::vector<uint32_t> v;
        for (const guestdev::Submission &s : m_pDev->TakeRequests())
            if (s.abRequest.size() >= sizeof(VMMDevReqMouseStatus)
                && s.As<VMMDevReqHeader>().requestType == VMMREQ_MOUSE_STATUS_SET)
                v.push_back(s.As<VMMDevReqMouseStatus>().fMouseFeatures);
        return v;
    }

    PDRIVER_OBJECT m_pGuestDriver = nullptr;
    PDEVICE_OBJECT m_pPdo = nullptr;
    PDRIVER_OBJECT m_pFilter = nullptr;
    std::unique_ptr<inputclass::MousePort> m_pPort;
    std::unique_ptr<inputclass::MouseClass> m_pClass;
    std::vector<PDEVICE_OBJECT> m_apMice;
};

/** Connected to the guest driver: the virtual-desktop flag too; loaded before it: not. */
struct QuilMouseRewriteCase
{
    bool fGuestDriverFirst;
    uint32_t fAnnounced;
    USHORT fFlags;
};

void PrintTo(const QuilMouseRewriteCase &c, std::ostream *pOut)
{
    *pOut << (c.fGuestDriverFirst ? "connected" : "absent at load");
}

class QuilMouseRewrite : public QuilMouse, public ::testing::WithParamInterface<QuilMouseRewriteCase>
{
};

TEST_P(QuilMouseRewrite, PS2PacketsCarryTheHostPositionWhenTheHostWantsIt)
{
    const QuilMouseRewriteCase &c = GetParam();
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 1234, 5678);
    if (c.fGuestDriverFirst)
        StartGuestDriver();
    LoadFilter();
    if (!c.fGuestDriverFirst)
        StartGuestDriver();
    PDEVICE_OBJECT pMouse = AddMouse(inputclass::MousePort::Ps2BootConfig());
    EXPECT_EQ(m_pPort->ConnectCount(pMouse), 1u);
    EXPECT_EQ(TakeStatusSets(), std::vector<uint32_t>{c.fAnnounced});
    EXPECT_EQ(m_pDev->GuestMouseFeatures(), c.fAnnounced);

    EXPECT_EQ(m_pPort->Produce(pMouse, {Move(5, -3, 1), Move(1, 1, 1)}), 2);
    auto recs = m_pClass->TakeRecords(pMouse);
    ASSERT_EQ(recs.size(), 2u);
    for (const MOUSE_INPUT_DATA &r : recs)
    {
        EXPECT_EQ(r.LastX, 1234);
        EXPECT_EQ(r.LastY, 5678);
        EXPECT_EQ(r.Flags, c.fFlags);
        EXPECT_EQ(r.UnitId, 1);
    }

    // The host no longer wants absolute positions: packets pass unchanged.
    m_pDev->SetMouse(0, 1234, 5678);
    EXPECT_EQ(m_pPort->Produce(pMouse, {Move(5, -3)}), 1);
    recs = m_pClass->TakeRecords(pMouse);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].LastX, 5);
    EXPECT_EQ(recs[0].LastY, -3);
    EXPECT_EQ(recs[0].Flags, MOUSE_MOVE_RELATIVE);
}

INSTANTIATE_TEST_SUITE_P(GuestDriver, QuilMouseRewrite,
                         ::testing::Values(QuilMouseRewriteCase{true, 0x11, 0x0003},
                                           QuilMouseRewriteCase{false, 0x01, 0x0001}),
                         [](const auto &info) { return info.param.fGuestDriverFirst ? "Connected" : "AbsentAtLoad"; });

TEST_F(QuilMouse, ClassConnectIsCheckedAndTakenOnce)
{
    StartGuestDriver();
    LoadFilter();
    PDEVICE_OBJECT pMouse = AddMouse(inputclass::MousePort::Ps2BootConfig());
    EXPECT_EQ(m_pClass->Connect(pMouse), STATUS_SHARING_VIOLATION);
    EXPECT_EQ(m_pPort->ConnectCount(pMouse), 1u) << "refusals stop at the filter";

    // A device whose class driver sends too short a connect first.
    NTSTATUS rc;
    m_pDev->TakeRequests();
    PDEVICE_OBJECT pSecond = ntsim::PnpCreateDevice(kwszMouseId, inputclass::MousePort::UsbLikeBootConfig(), &rc);
    ASSERT_EQ(rc, STATUS_SUCCESS);
    m_apMice.push_back(pSecond);
    EXPECT_EQ(m_pClass->Connect(pSecond, 12), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_pPort->ConnectCount(pSecond), 0u);
    EXPECT_EQ(m_pClass->Connect(pSecond), STATUS_SUCCESS);
    EXPECT_EQ(m_pPort->ConnectCount(pSecond), 1u);
}

TEST_F(QuilMouse, NonPS2MouseIsNotRewrittenAndAnnouncesNothing)
{
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 10, 20);
    StartGuestDriver();
    LoadFilter();
    m_pDev->TakeRequests();
    // Once by its boot configuration, once without one at all.
    for (const auto &config : {inputclass::MousePort::UsbLikeBootConfig(), std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>{}})
    {
        PDEVICE_OBJECT pMouse = AddMouse(config);
        EXPECT_EQ(m_pPort->Produce(pMouse, {Move(7, 8)}), 1);
        auto recs = m_pClass->TakeRecords(pMouse);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].LastX, 7);
        EXPECT_EQ(recs[0].LastY, 8);
        EXPECT_EQ(recs[0].Flags, MOUSE_MOVE_RELATIVE);
    }
    for (const guestdev::Submission &s : m_pDev->TakeRequests())
    {
        uint32_t const uType = s.As<VMMDevReqHeader>().requestType;
        EXPECT_NE(uType, uint32_t(VMMREQ_MOUSE_STATUS_SET));
        EXPECT_NE(uType, uint32_t(VMMREQ_MOUSE_STATUS_QUERY));
    }
    EXPECT_EQ(m_pDev->GuestMouseFeatures(), 0u);
}

TEST_F(QuilMouse, HostPositionChangeInjectsOnePacketIntoTheCurrentDevice)
{
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 0, 0);
    StartGuestDriver();
    LoadFilter();
    PDEVICE_OBJECT pPs2 = AddMouse(inputclass::MousePort::Ps2BootConfig());
    PDEVICE_OBJECT pUsb = AddMouse(inputclass::MousePort::UsbLikeBootConfig());
    EXPECT_EQ(m_pPort->Produce(pPs2, {Move(1, 1, 2)}), 1);   // the unit id the injected packet takes
    m_pClass->TakeRecords(pPs2);

    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 300, 400);
    EXPECT_TRUE(m_pDev->RaiseEvents(VMMDEV_EVENT_MOUSE_POSITION));
    std::vector<MOUSE_INPUT_DATA> recs;
    for (int i = 0; i < 500 && recs.empty(); i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        recs = m_pClass->TakeRecords(pPs2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto more = m_pClass->TakeRecords(pPs2);
    recs.insert(recs.end(), more.begin(), more.end());
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].LastX, 300);
    EXPECT_EQ(recs[0].LastY, 400);
    EXPECT_EQ(recs[0].Flags, MOUSE_MOVE_ABSOLUTE | MOUSE_VIRTUAL_DESKTOP);
    EXPECT_EQ(recs[0].UnitId, 2);
    EXPECT_TRUE(m_pClass->TakeRecords(pUsb).empty()) << "the first device stays current";

    // With the current device gone, the next one in the list takes the injected packets (the USB
    // mouse has no status request: the packet goes unchanged).
    RemoveMouse(pPs2);
    EXPECT_TRUE(m_pDev->RaiseEvents(VMMDEV_EVENT_MOUSE_POSITION));
    for (int i = 0; i < 500 && recs.size() == 1; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        more = m_pClass->TakeRecords(pUsb);
        recs.insert(recs.end(), more.begin(), more.end());
    }
    ASSERT_EQ(recs.size(), 2u);
}

TEST_F(QuilMouse, RemovalWithdrawsAbsoluteModeAndTheLastEndsTheLibrary)
{
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 0, 0);
    StartGuestDriver();
    LoadFilter();
    PDEVICE_OBJECT pUsb = AddMouse(inputclass::MousePort::UsbLikeBootConfig());
    PDEVICE_OBJECT pPs2 = AddMouse(inputclass::MousePort::Ps2BootConfig());
    EXPECT_EQ(TakeStatusSets(), std::vector<uint32_t>{0x11});

    RemoveMouse(pPs2);
    EXPECT_EQ(TakeStatusSets(), std::vector<uint32_t>{0});
    EXPECT_EQ(m_pDev->GuestMouseFeatures(), 0u);

    // The library lives on with the other device and starts anew (asking the host's version) with
    // the first device after the last one went.
    auto hostVersionQueries = [this] {
        unsigned c = 0;
        for (const guestdev::Submission &s : m_pDev->TakeRequests())
            c += s.As<VMMDevReqHeader>().requestType == VMMREQ_HOST_VERSION_QUERY;
        return c;
    };
    RemoveMouse(pUsb);
    hostVersionQueries();
    AddMouse(inputclass::MousePort::UsbLikeBootConfig());
    EXPECT_EQ(hostVersionQueries(), 1u);
}

} // namespace quilmouse_test
