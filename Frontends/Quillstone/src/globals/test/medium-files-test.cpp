// Medium files on the fake API: the recent folders and lists, the open dialog's start folder
// and filters, registering a file; and the USB device texts and menu.
#include "modal-responder.h"
#include "reporter-test.h"

#include <globals/QuilMediaList.h>
#include <globals/QuilUSBMenu.h>

#include <QFileDialog>
#include <QHelpEvent>

namespace mediumfilestest {

class MediumFilesTest : public ReporterTest
{
protected:
    static QuilGlobal &global() { return QuilGlobal::instance(); }
    QString extra(const char16_t *pszKey) const
    {
        auto it = m_pRoot->extraData.find(pszKey);
        return it == m_pRoot->extraData.end() ? QString() : QString::fromStdU16String(it->second);
    }
    fakeapi::SystemProperties *properties()
    {
        CQuillstone(static_cast<IQuillstone *>(m_pRoot)).GetSystemProperties(); // made on first use
        return static_cast<fakeapi::SystemProperties *>(m_pRoot->pSystemProperties);
    }
    void TearDown() override
    {
        /* Registered files leave the list again. */
        for (auto *pList : {&m_pRoot->hardDisks, &m_pRoot->dvdImages, &m_pRoot->floppyImages})
            for (IMedium *p : *pList)
                global().removeMedium(QuilDefs::MediumType_Invalid, QString::fromStdU16String(static_cast<fakeapi::Medium *>(p)->strId));
        ReporterTest::TearDown();
    }
    /** Runs the open dialog, reads its folder and filters, and cancels it. */
    void runDialog(QuilDefs::MediumType enmType, const QString &strFallback, bool fLastFolder, QString &strDir,
                   QStringList &filters)
    {
        ModalResponder responder([&](QWidget *pModal) {
            auto *pDialog = qobject_cast<QFileDialog *>(pModal);
            ASSERT_NE(pDialog, nullptr);
            strDir = pDialog->directory().absolutePath();
            filters = pDialog->nameFilters();
            pDialog->reject();
        });
        EXPECT_TRUE(global().openMediumWithFileOpenDialog(enmType, nullptr, strFallback, fLastFolder).isNull());
        EXPECT_TRUE(responder.acted());
    }
};

TEST_F(MediumFilesTest, RecentListKeepsEachFileOnceNewestFirstAndAtMostFive)
{
    for (int i = 1; i <= 6; ++i)
        m_pRoot->openable.push_back(u"/disks/d" + std::u16string(1, char16_t(u'0' + i)) + u".qdi");
    /* The first write after an empty key keeps the empty entry. */
    EXPECT_FALSE(global().openMedium(QuilDefs::MediumType_HardDisk, "/disks/d1.qdi").isNull());
    EXPECT_EQ(extra(u"GUI/RecentListHD"), "/disks/d1.qdi;");
    EXPECT_EQ(extra(u"GUI/RecentFolderHD"), "/disks");
    global().openMedium(QuilDefs::MediumType_HardDisk, "/disks/d2.qdi");
    global().openMedium(QuilDefs::MediumType_HardDisk, "/disks/d1.qdi");
    EXPECT_EQ(extra(u"GUI/RecentListHD"), "/disks/d1.qdi;/disks/d2.qdi;");
    for (int i = 3; i <= 6; ++i)
        global().openMedium(QuilDefs::MediumType_HardDisk, QString("/disks/d%1.qdi").arg(i));
    EXPECT_EQ(extra(u"GUI/RecentListHD"), "/disks/d6.qdi;/disks/d5.qdi;/disks/d4.qdi;/disks/d3.qdi;/disks/d1.qdi");
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(MediumFilesTest, AListedMediumIsNotAddedAgainAndAFailedOpenIsReported)
{
    m_pRoot->openable.push_back(u"/isos/a.iso");
    QStringList added;
    QObject context;
    QObject::connect(&global(), &QuilGlobal::mediumAdded, &context, [&](const QuilMedium &m) { added << m.id(); });
    const QString strId = global().openMedium(QuilDefs::MediumType_DVD, "/isos/a.iso");
    EXPECT_EQ(added, QStringList{strId});
    EXPECT_EQ(global().findMedium(strId).state(), KMediumState_Created);
    EXPECT_EQ(global().openMedium(QuilDefs::MediumType_DVD, "/isos/a.iso"), strId);
    EXPECT_EQ(added.size(), 1);

    /* A file the server cannot open: reported, null, and still remembered. */
    EXPECT_TRUE(global().openMedium(QuilDefs::MediumType_Floppy, "/fd/missing.img").isNull());
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown[0].strText, "Failed to open the floppy image <nobr><b>/fd/missing.img</b></nobr>.");
    EXPECT_EQ(extra(u"GUI/RecentListFD"), "/fd/missing.img;");
}

TEST_F(MediumFilesTest, DialogStartsInTheLastFolderOfAKindWithFallbacksAndFiltersByFormat)
{
    QString strDir;
    QStringList filters;
    const QString strTemp = QDir::tempPath();
    /* No format offers a CD/DVD pattern: all files only; no folder stored: the fallback. */
    runDialog(QuilDefs::MediumType_DVD, strTemp, true, strDir, filters);
    EXPECT_EQ(filters, QStringList{"All files (*)"});
    EXPECT_EQ(strDir, strTemp);

    properties()->addMediumFormat(u"QDI", {{u"qdi", DeviceType_HardDisk}});
    properties()->addMediumFormat(u"RAW", {{u"img", DeviceType_Floppy}, {u"iso", DeviceType_DVD}, {u"raw", DeviceType_HardDisk}});
    EXPECT_EQ(global().hardDiskFormatFilters(),
              (QList<QPair<QString, QString>>{{"QDI", "*.qdi"}, {"RAW", "*.raw"}}));

    /* CD/DVD without its own folder: the hard disk folder, else the floppy folder. */
    const QString strHD = QDir::rootPath() + "usr", strFD = QDir::rootPath() + "etc";
    m_pRoot->extraData[u"GUI/RecentFolderFD"] = strFD.toStdU16String();
    runDialog(QuilDefs::MediumType_DVD, strTemp, true, strDir, filters);
    EXPECT_EQ(strDir, strFD);
    EXPECT_EQ(filters, (QStringList{"All CD/DVD-ROM disk images (*.iso)", "RAW (*.iso)", "All files (*)"}));
    m_pRoot->extraData[u"GUI/RecentFolderHD"] = strHD.toStdU16String();
    runDialog(QuilDefs::MediumType_DVD, strTemp, true, strDir, filters);
    EXPECT_EQ(strDir, strHD);
    /* Not asked to start in the last folder: the fallback. */
    runDialog(QuilDefs::MediumType_HardDisk, strTemp, false, strDir, filters);
    EXPECT_EQ(strDir, strTemp);
    EXPECT_EQ(filters, (QStringList{"All hard disk images (*.qdi *.raw)", "QDI (*.qdi)", "RAW (*.raw)", "All files (*)"}));
    EXPECT_TRUE(extra(u"GUI/RecentListHD").isNull());
}

TEST_F(MediumFilesTest, UsbDeviceNames)
{
    struct Row
    {
        const char16_t *pszManufacturer, *pszProduct;
        USHORT usRevision;
        const char *pszName;
    };
    const Row rows[] = {
        {u"Logi", u"LOGITECH Mouse", 0, "LOGITECH Mouse"},
        {u"  Acme ", u"Stick", 0, "Acme Stick"},
        {u"", u"Stick", 0, "Stick"},
        {u"Acme", u"", 0, "Acme"},
        {u"", u"", 0, "Unknown device 1D6B:0002"},
        {u"Acme", u"Stick", 0x0100, "Acme Stick [0100]"},
    };
    fakeapi::Host *pHost = m_pRoot->host();
    for (const Row &row : rows)
    {
        fakeapi::HostUSBDevice *p = pHost->addUSBDevice(0x1D6B, 0x0002, row.pszManufacturer, row.pszProduct);
        p->usRevision = row.usRevision;
        EXPECT_EQ(global().details(CUSBDevice(static_cast<IUSBDevice *>(p))), row.pszName);
    }
    EXPECT_EQ(global().details(CUSBDevice()), "Unknown device");
}

TEST_F(MediumFilesTest, UsbToolTipsAndTheMenuOfHostDevices)
{
    QuilUSBMenu menu(nullptr);

    /* No devices: one disabled entry with its own tip and no device. */
    menu.processAboutToShow();
    ASSERT_EQ(menu.actions().size(), 1);
    QAction *pNone = menu.actions()[0];
    EXPECT_EQ(pNone->text(), "<no devices available>");
    EXPECT_FALSE(pNone->isEnabled());
    EXPECT_EQ(pNone->toolTip(), "No supported devices connected to the host PC");
    EXPECT_FALSE(menu.deviceOfAction(pNone).hasInterface());

    fakeapi::HostUSBDevice *pStick = m_pRoot->host()->addUSBDevice(0x1D6B, 0x0002, u"Acme", u"Stick");
    pStick->usRevision = 0x0100;
    pStick->strSerialNumber = u"S123";
    menu.processAboutToShow();
    ASSERT_EQ(menu.actions().size(), 1);
    QAction *pAction = menu.actions()[0];
    EXPECT_EQ(pAction->text(), "Acme Stick [0100]");
    EXPECT_TRUE(pAction->isCheckable());
    EXPECT_FALSE(pAction->isChecked());
    const CUSBDevice &device = menu.deviceOfAction(pAction);
    EXPECT_EQ(global().toolTip(device),
              "<nobr>Vendor ID: 1D6B</nobr><br><nobr>Product ID: 0002</nobr><br><nobr>Revision: 0100</nobr>"
              "<br><nobr>Serial No. S123</nobr><br><nobr>State: Available</nobr>");
    QAction foreign("foreign", nullptr);
    EXPECT_FALSE(menu.deviceOfAction(&foreign).hasInterface());

    /* A device attached to a machine has no host state. */
    auto *pAttached = fakeapi::make<fakeapi::USBDevice>();
    pAttached->usVendorId = 0x0403;
    pAttached->usProductId = 0x6001;
    EXPECT_EQ(global().toolTip(CUSBDevice(static_cast<IUSBDevice *>(pAttached))),
              "<nobr>Vendor ID: 0403</nobr><br><nobr>Product ID: 6001</nobr><br><nobr>Revision: 0000</nobr>");
    pAttached->Release();
    menu.clear();
}

} // namespace mediumfilestest
