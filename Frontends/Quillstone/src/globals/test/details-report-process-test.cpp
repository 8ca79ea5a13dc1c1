// The details report of machines the server program keeps: every section with its rows and row
// counts, titles with and without links, and texts of the machine escaped.
#include "quilsvc-home.h"

#include <globals/QuilGlobal.h>
#include "../support/event-wait.h"

#include "QuilAPI.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

void detailsWaitForEnumeration()
{
    quilguitest::runEventsUntil([] { return !QuilGlobal::instance().isMediaEnumerationStarted(); });
}

/** The icon cell's rowspan of the section with that anchor, or -1 when the section is missing. */
int detailsRowSpan(const QString &strReport, const QString &strAnchor)
{
    const QRegularExpression re(QString("<td width=22 rowspan=(\\d+) align=left><img src='[^']*'></td><td colspan=3>"
                                        "(?:<!-- |<b><a href=')%1")
                                    .arg(QRegularExpression::escape(strAnchor)));
    const QRegularExpressionMatch match = re.match(strReport);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString detailsItem(const QString &strLabel, const QString &strValue)
{
    return QString("<tr><td width=40%><nobr>%1:</nobr></td><td/><td>%2</td></tr>").arg(strLabel, strValue);
}

QString detailsItalic(const QString &strLabel)
{
    return QString("<tr><td width=40%><nobr><i>%1</i></nobr></td><td/><td/></tr>").arg(strLabel);
}

class DetailsReportProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_svc.ok());
        detailsWaitForEnumeration();
        m_root = m_svc.activate();
        ASSERT_TRUE(m_root.succeeded()) << std::hex << m_root.lastResult();
        m_strHome = QString::fromStdString(m_svc.home().string());
        QuilGlobal::instance().setQuillstone(m_root);
        QuilGlobal::instance().loadGuestOSTypes();
    }
    void TearDown() override
    {
        QuilGlobal &global = QuilGlobal::instance();
        global.setQuillstone(CQuillstone());
        global.loadGuestOSTypes();
        global.startEnumeratingMedia();
        detailsWaitForEnumeration();
        m_root = CQuillstone();
        EXPECT_TRUE(m_svc.waitForServerEnd());
    }

    CMachine newMachine(const QString &strName)
    {
        CMachine machine = m_root.CreateMachine(QString(), strName, "WindowsXP", QString(), FALSE);
        EXPECT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        return machine;
    }
    bool hostHasVirtualization() { return m_root.GetHost().GetProcessorFeature(KProcessorFeature_HWVirtEx); }

    QuilSvcHome m_svc;
    CQuillstone m_root;
    QString m_strHome;
};

TEST_F(DetailsReportProcess, SectionsRowsAndCountsOfAPlainMachine)
{
    CMachine machine = newMachine("<b>Plain</b> & co");
    for (ULONG uPosition = 1; uPosition <= 4; ++uPosition)
        machine.SetBootOrder(uPosition, KDeviceType_Null);
    machine.SetMonitorCount(1);
    const QString strReport = QuilGlobal::instance().detailsReport(machine, false);

    EXPECT_TRUE(strReport.startsWith("<table border=0 cellspacing=1 cellpadding=0>")) << strReport.toStdString();
    EXPECT_TRUE(strReport.contains(detailsItem("Name", "&lt;b&gt;Plain&lt;/b&gt; &amp; co")));
    EXPECT_TRUE(strReport.contains(detailsItem("OS Type", "Windows XP")));
    EXPECT_TRUE(strReport.contains(detailsItem("Boot Order", "None")));
    EXPECT_FALSE(strReport.contains(">Screens:<"));
    /* Without links the anchor stands in a comment before the bold title. */
    EXPECT_TRUE(strReport.contains("<td colspan=3><!-- #general --><b><nobr>General</nobr></b></td>"));
    EXPECT_FALSE(strReport.contains("<a href="));

    /* The virtualization rows follow the host's processor, not the machine. */
    const bool fVirt = hostHasVirtualization();
    EXPECT_EQ(strReport.contains(">VT-x/AMD-V:<"), fVirt);
    EXPECT_EQ(strReport.contains(">Nested Paging:<"), fVirt);

    struct Count
    {
        const char *pszAnchor;
        int cRows;
    } const aCounts[] = {
        {"#general", 4}, {"#system", fVirt ? 7 : 5}, {"#display", 6}, {"#storage", 3}, {"#audio", 3},
        {"#network", 3}, {"#serialPorts", 3}, {"#sfolders", 3},
    };
    for (const Count &count : aCounts)
        EXPECT_EQ(detailsRowSpan(strReport, count.pszAnchor), count.cRows) << count.pszAnchor;
    /* A new machine has its remote display server off, no storage, no enabled adapter and no ports. */
    EXPECT_TRUE(strReport.contains(detailsItem("Remote Desktop Server", "Disabled")));
    EXPECT_TRUE(strReport.contains(detailsItalic("Not Attached")));
    EXPECT_EQ(strReport.count(detailsItalic("Disabled")), 3); // audio, network, serial ports
    EXPECT_TRUE(strReport.contains(detailsItalic("None")));     // shared folders
    /* Without the USB proxy there is no USB section at all. */
    const CUSBController usb = machine.GetUSBController();
    EXPECT_EQ(detailsRowSpan(strReport, "#usb") == 3, usb.hasInterface() && usb.GetProxyAvailable());
}

TEST_F(DetailsReportProcess, DisplayNetworkPortsStorageAndLinkedTitles)
{
    CMachine machine = newMachine("Full");
    machine.SetMonitorCount(2);
    machine.SetBootOrder(1, KDeviceType_DVD);
    machine.SetBootOrder(2, KDeviceType_Null);
    machine.SetBootOrder(3, KDeviceType_HardDisk);
    machine.SetBootOrder(4, KDeviceType_Null);
    CNetworkAdapter adapter0 = machine.GetNetworkAdapter(0);
    adapter0.SetEnabled(TRUE);
    adapter0.SetAdapterType(KNetworkAdapterType_Virtio);
    adapter0.SetAttachmentType(KNetworkAttachmentType_NAT);
    CNetworkAdapter adapter2 = machine.GetNetworkAdapter(2);
    adapter2.SetEnabled(TRUE);
    adapter2.SetAdapterType(KNetworkAdapterType_I82540EM);
    adapter2.SetInternalNetwork("<intnet>");
    adapter2.SetAttachmentType(KNetworkAttachmentType_Internal);
    CSerialPort port = machine.GetSerialPort(0);
    port.SetEnabled(TRUE);
    port.SetIRQ(4);
    port.SetIOBase(0x3f8);
    port.SetHostMode(KPortMode_Disconnected);
    CSerialPort port2 = machine.GetSerialPort(1);
    port2.SetEnabled(TRUE);
    port2.SetIRQ(3);
    port2.SetIOBase(0x2f8);
    port2.SetPath("/tmp/com2.pipe");
    port2.SetHostMode(KPortMode_HostPipe);
    machine.CreateSharedFolder("share", m_strHome, TRUE, FALSE);
    machine.AddStorageController("SATA", KStorageBus_SATA);
    machine.AddStorageController("IDE", KStorageBus_IDE);
    ASSERT_TRUE(machine.succeeded()) << machine.errorInfo().text().toStdString();

    const QString strReport = QuilGlobal::instance().detailsReport(machine, true);
    EXPECT_TRUE(strReport.contains(detailsItem("Screens", "2")));
    EXPECT_EQ(detailsRowSpan(strReport, "#display"), 7);
    EXPECT_TRUE(strReport.contains(detailsItem("Boot Order", "CD/DVD-ROM, Hard Disk")));
    EXPECT_TRUE(strReport.contains(detailsItem("Adapter 1", "Paravirtualized Network (NAT)"))) << strReport.toStdString();
    EXPECT_TRUE(strReport.contains(detailsItem("Adapter 3", "Intel PRO/1000 MT Desktop (Internal network, '&lt;intnet&gt;')")))
        << strReport.toStdString();
    EXPECT_EQ(detailsRowSpan(strReport, "#network"), 4);
    EXPECT_TRUE(strReport.contains(detailsItem("Port 1", "COM1, Disconnected"))) << strReport.toStdString();
    EXPECT_TRUE(strReport.contains(detailsItem("Port 2", "COM2, Host Pipe (<nobr>/tmp/com2.pipe</nobr>)")))
        << strReport.toStdString();
    EXPECT_EQ(detailsRowSpan(strReport, "#serialPorts"), 4);
    EXPECT_TRUE(strReport.contains(detailsItem("Shared Folders", "1")));
    /* Controllers are headings, counted as rows; neither has attachments here. */
    EXPECT_TRUE(strReport.contains("<tr><td width=40%><nobr>SATA</nobr></td><td/><td/></tr>"));
    EXPECT_TRUE(strReport.contains("<tr><td width=40%><nobr>IDE</nobr></td><td/><td/></tr>"));
    EXPECT_EQ(detailsRowSpan(strReport, "#storage"), 4);
    /* With links each title is a link to its anchor. */
    for (const char *pszAnchor : {"#general", "#system", "#display", "#storage", "#audio", "#network", "#serialPorts",
                                  "#sfolders"})
        EXPECT_TRUE(strReport.contains(QString("<b><a href='%1'><nobr>").arg(pszAnchor))) << pszAnchor;
    EXPECT_FALSE(strReport.contains("<!-- #"));
}

#ifdef QUIL_REGSVR
TEST_F(DetailsReportProcess, AttachedMediaInSlotOrderWithTheirDetails)
{
    ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
    CMedium disk = m_root.CreateHardDisk("QDI", m_strHome + "/disk.qdi");
    CProgress progress = disk.CreateBaseStorage(4 * 1024 * 1024, 0);
    progress.WaitForCompletion(-1);
    ASSERT_EQ(progress.GetResultCode(), 0);
    const QString strFile = m_strHome + "/vms/Media/Media.quil";
    CMachine created = m_root.CreateMachine(strFile, "Media", "Other", QString(), FALSE);
    created.AddStorageController("SATA", KStorageBus_SATA);
    created.SaveSettings();
    m_root.RegisterMachine(created);
    ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
    {
        CSession session;
        session.instantiate(CLSID_Session);
        created.LockMachine(session, KLockType_Write);
        ASSERT_TRUE(created.succeeded()) << created.errorInfo().text().toStdString();
        CMachine mutableMachine = session.GetMachine();
        mutableMachine.AttachDevice("SATA", 1, 0, KDeviceType_HardDisk, disk);
        mutableMachine.AttachDevice("SATA", 0, 0, KDeviceType_DVD, CMedium());
        mutableMachine.SaveSettings();
        EXPECT_TRUE(mutableMachine.succeeded()) << mutableMachine.errorInfo().text().toStdString();
        session.UnlockMachine();
    }
    QuilGlobal::instance().startEnumeratingMedia();
    detailsWaitForEnumeration();

    const QString strReport = QuilGlobal::instance().detailsReport(created, false);
    const int offDvd = strReport.indexOf("<nobr>&nbsp;&nbsp;SATA Port 0 (CD/DVD):</nobr>");
    const int offDisk = strReport.indexOf("<nobr>&nbsp;&nbsp;SATA Port 1:</nobr>");
    EXPECT_NE(offDvd, -1) << strReport.toStdString();
    EXPECT_GT(offDisk, offDvd) << strReport.toStdString();
    EXPECT_NE(strReport.indexOf("disk.qdi", offDisk), -1) << strReport.toStdString();
    EXPECT_EQ(detailsRowSpan(strReport, "#storage"), 5);
}
#endif

} // namespace
