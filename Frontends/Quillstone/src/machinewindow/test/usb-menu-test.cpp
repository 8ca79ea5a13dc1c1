// The USB menu of the Devices menu: the host's devices as the fake API's host lists them (the
// server has no USB proxy service yet), with the running machine's real console.
#include <gtest/gtest.h>

#include "commands-fixture.h"

#include <machinewindow/UIMachineMenuTargets.h>

#include <globals/QuilGlobal.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>

#include <QMenu>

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

} // namespace machinewindowtest
