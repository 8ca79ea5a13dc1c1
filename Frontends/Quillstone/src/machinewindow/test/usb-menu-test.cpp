// The USB menu of the Devices menu with the running machine's real console: the host's devices
// as the fake API's host lists them (unavailable ones, a failed attach), and a device of the
// server's simulated USB host attached and detached through the menu.
#include <gtest/gtest.h>

#include "commands-fixture.h"

#include <machinewindow/UIMachineMenuTargets.h>

#include <globals/QuilGlobal.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>

#include <QMenu>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace machinewindowtest {

TEST_F(CommandsProcess, UsbMenuListsTheHostDevicesAndReportsAFailedAttach)
{
    ASSERT_TRUE(startWindow(createMachine("Alpha")));
    QuilGlobal &global = QuilGlobal::instance();

    /* No devices: one disabled entry. */
    QMenu *pMenu = prepareMenu(UIActionIndex_MenuUSBDevices);
    ASSERT_EQ(pMenu->actions().size(), 1);
    EXPECT_EQ(pMenu->actions()[0]->text(), "No USB Devices Connected");
    EXPECT_EQ(pMenu->actions()[0]->toolTip(), "No supported devices connected to the host PC");
    EXPECT_FALSE(pMenu->actions()[0]->isEnabled());

    /* The fake host's two devices, one of them in use elsewhere. */
    auto *pFakeRoot = fakeapi::make<fakeapi::Quillstone>();
    pFakeRoot->host()->addUSBDevice(0x1D6B, 0x0002, u"Acme", u"Stick");
    fakeapi::HostUSBDevice *pBusy = pFakeRoot->host()->addUSBDevice(0x046D, 0xC077, u"Logi", u"Mouse");
    pBusy->enmState = USBDeviceState_Unavailable;
    global.setQuillstone(CQuillstone(static_cast<IQuillstone *>(pFakeRoot)));
    pMenu = prepareMenu(UIActionIndex_MenuUSBDevices);
    global.setQuillstone(m_root);
    ASSERT_EQ(pMenu->actions().size(), 2);
    QAction *pStickEntry = pMenu->actions()[0];
    EXPECT_TRUE(pStickEntry->text().startsWith("Acme Stick")) << pStickEntry->text().toStdString();
    EXPECT_TRUE(pStickEntry->isEnabled());
    EXPECT_TRUE(pStickEntry->isCheckable());
    EXPECT_FALSE(pStickEntry->isChecked());
    EXPECT_TRUE(pStickEntry->data().value<USBTarget>().attach);
    EXPECT_FALSE(pStickEntry->toolTip().isEmpty());
    EXPECT_TRUE(pMenu->actions()[1]->text().startsWith("Logi Mouse"));
    EXPECT_FALSE(pMenu->actions()[1]->isEnabled()) << "unavailable";

    /* This console knows no such device: the attach fails and says so. */
    pStickEntry->trigger();
    QStringList const boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("Failed to attach the USB device")) << boxes[0].toStdString();
    pFakeRoot->Release();
}

namespace {

/**
 * One request line to the simulated USB host that the server's USB library serves on
 * QUIL_USBSIM_SOCKET, and its answer line; empty when nobody listens yet.
 */
std::string usbSimRequest(const std::filesystem::path &socket, const std::string &strLine)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socket.string().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string strAnswer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        ::write(fd, (strLine + "\n").data(), strLine.size() + 1) == ssize_t(strLine.size() + 1))
        for (char ch; ::read(fd, &ch, 1) == 1 && ch != '\n';)
            strAnswer += ch;
    ::close(fd);
    return strAnswer;
}

} // namespace

/** A server of its own whose USB library serves a simulated host on a socket of the test. */
class SimulatedUsbProcess : public CommandsProcess
{
protected:
    static void SetUpTestSuite()
    {
        CommandsProcess::SetUpTestSuite();
        /* The server starts at the first activation, after this. */
        s_socket = s_pSvc->home().parent_path() / "usbsim.sock";
        ::setenv("QUIL_USBSIM_SOCKET", s_socket.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        CommandsProcess::TearDownTestSuite();
        ::unsetenv("QUIL_USBSIM_SOCKET");
    }

    /** The single entry of the USB menu as it shows now. */
    QAction *usbEntry()
    {
        QMenu *pMenu = prepareMenu(UIActionIndex_MenuUSBDevices);
        return pMenu->actions().size() == 1 ? pMenu->actions()[0] : nullptr;
    }

    static std::filesystem::path s_socket;
};

std::filesystem::path SimulatedUsbProcess::s_socket;

TEST_F(SimulatedUsbProcess, UsbMenuAttachesAndDetachesAHostDevice)
{
    CMachine machine = createMachine("Alpha");
    ASSERT_TRUE(editMachine(machine, [](CMachine &editable) { editable.GetUSBController().SetEnabled(TRUE); }));
    CHost host = m_root.GetHost();
    host.GetUSBDevices(); // brings the server's USB library up
    std::string strPlugged;
    /* Until the library listens; plugged once. */
    ASSERT_TRUE(waitFor([&] {
        if (strPlugged.empty())
            strPlugged = usbSimRequest(s_socket, "plug vendor=80EE product=0030 manufacturer=Maker name=Stick serial=S1");
        return !strPlugged.empty();
    }));
    ASSERT_EQ(strPlugged.substr(0, 3), "ok ") << strPlugged;
    ASSERT_TRUE(waitFor([&] { return host.GetUSBDevices().size() == 1; })) << host.GetUSBDevices().size();
    QString const strHostId = host.GetUSBDevices()[0].GetId();
    ASSERT_TRUE(startWindow(machine));

    /* Listed, enabled and not attached. */
    QAction *pEntry = usbEntry();
    ASSERT_NE(pEntry, nullptr);
    EXPECT_TRUE(pEntry->text().startsWith("Maker Stick")) << pEntry->text().toStdString();
    EXPECT_TRUE(pEntry->isEnabled());
    EXPECT_TRUE(pEntry->isCheckable());
    EXPECT_FALSE(pEntry->isChecked());
    EXPECT_EQ(pEntry->data().value<USBTarget>().id, strHostId);
    EXPECT_TRUE(pEntry->data().value<USBTarget>().attach);

    /* Triggered: the console has it, the server holds it for the machine, the entry is checked. */
    pEntry->trigger();
    EXPECT_EQ(takeBoxes(), QStringList());
    EXPECT_TRUE(waitFor([&] { return console().GetUSBDevices().size() == 1; }));
    EXPECT_TRUE(console().FindUSBDeviceById(strHostId).hasInterface());
    EXPECT_TRUE(waitFor([&] { return host.FindUSBDeviceById(strHostId).GetState() == KUSBDeviceState_Captured; }));
    pEntry = usbEntry();
    ASSERT_NE(pEntry, nullptr);
    EXPECT_TRUE(pEntry->isChecked());
    EXPECT_TRUE(pEntry->isEnabled());
    EXPECT_FALSE(pEntry->data().value<USBTarget>().attach);

    /* Triggered again: detached. The server ends its side of the attach after the machine's
       reply and until then refuses a detach as busy; a user would try again, and so does this. */
    QString strBusy;
    bool fDetachAnswered = false;
    EXPECT_TRUE(waitFor([&] {
        QAction *pAgain = fDetachAnswered ? nullptr : usbEntry();
        if (!pAgain || pAgain->data().value<USBTarget>().attach)
            return fDetachAnswered = true;
        size_t const cBefore = m_pBoxes->shown.size();
        pAgain->trigger();
        for (size_t i = cBefore; i < m_pBoxes->shown.size(); ++i)
            if (m_pBoxes->shown[i].strDetails.contains(" is busy "))
            {
                strBusy = m_pBoxes->shown[i].strDetails;
                m_pBoxes->shown.erase(m_pBoxes->shown.begin() + long(i), m_pBoxes->shown.end());
                return false;
            }
        return fDetachAnswered = true;
    })) << strBusy.toStdString();
    EXPECT_EQ(takeBoxes(), QStringList());
    EXPECT_TRUE(waitFor([&] { return console().GetUSBDevices().isEmpty(); }));
    pEntry = usbEntry();
    ASSERT_NE(pEntry, nullptr);
    EXPECT_FALSE(pEntry->isChecked());
    EXPECT_TRUE(pEntry->isEnabled());
    EXPECT_TRUE(pEntry->data().value<USBTarget>().attach);
}

} // namespace machinewindowtest
