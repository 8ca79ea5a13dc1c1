// The details page on the fake API: which sections show and how they are stored, the links of
// their titles, and each section's report compared with the files in desktop-golden/.
#include "desktop-fakes.h"
#include "storage-fakes.h"

#include <manager/UIVMDesktop.h>
#include <manager/desktop/UIDetailsPagePrivate.h>
#include <manager/desktop/UIVMPreviewWindow.h>

#include <widgets/QILabel.h>
#include <widgets/UIPopupBox.h>
#include <widgets/UIRoundRectSegmentedButton.h>

#include <QFile>
#include <QSignalSpy>
#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

namespace {

using Page = UIDetailsPagePrivate;

// Drives a real details page against fake machines and compares what its sections show with
// expected lists, links and stored reports. A test first fills m_pRoot with extra data and
// machines, then makes the page, gives it a machine and reads the sections back through
// shownSections() and report(). The page takes its section state from the extra data when it is
// made and writes it back when it is destroyed. So setExtra() has to come before page(), and a
// check of the stored value has to come after destroyPage(). The fixture owns one page at a time,
// and a new one replaces the last.
class DesktopDetailsTest : public desktopfakes::DesktopTest
{
protected:
    /** A page shown on screen, made now with the stored section state. */
    Page &page(QAction *pRefresh = nullptr)
    {
        m_pPage = std::make_unique<Page>(nullptr, pRefresh);
        m_pPage->resize(700, 900);
        m_pPage->show();
        return *m_pPage;
    }
    void destroyPage() { m_pPage.reset(); }
    // Destroying the page writes the section state, so it has to go while the base class still has
    // its fakes in place.
    void TearDown() override
    {
        m_pPage.reset();
        desktopfakes::DesktopTest::TearDown();
    }
    // Lists the sections in page order, whatever order they were stored in, with "-" after a
    // collapsed one, as in "System-". It asks isHidden(), which tells whether a box was hidden
    // itself, not whether it is on screen.
    QStringList shownSections() const
    {
        QStringList shown;
        for (int i = 0; i < Page::SectionCount; ++i)
            if (!m_pPage->box(i)->isHidden())
                shown << QString("%1%2").arg(m_pPage->sectionAction(i)->text(), m_pPage->box(i)->isOpen() ? "" : "-");
        return shown;
    }
    // The cast is unchecked, so iSection must be a section whose content is a label. A collapsed
    // section can be asked too and gives the text it last had.
    QString report(int iSection) const { return static_cast<QILabel *>(m_pPage->content(iSection))->text(); }
    // The machine starts accessible and powered off. The returned pointer stays usable for
    // changing the fake later, but a page sees such a change only when it reads the machine again.
    StorageSettingsMachine *addMachine(const std::u16string &strName, const std::u16string &strId)
    {
        auto *p = fakeapi::make<StorageSettingsMachine>();
        p->strName = strName;
        p->strId = strId;
        p->fAccessible = TRUE;
        p->enmState = MachineState_PoweredOff;
        p->pRoot = m_pRoot;
        m_pRoot->machines.push_back(p);
        return p;
    }
    CMachine machineOf(fakeapi::Machine *p) { return CMachine(static_cast<IMachine *>(p)); }

    std::unique_ptr<Page> m_pPage;
};

// Ten of the eleven sections; Serial Ports is the one that shows only when the stored list names
// it.
const QStringList kDefaultShown = {"General", "System", "Preview", "Display", "Storage", "Audio",
                                   "Network", "USB",    "Shared Folders", "Description"};

TEST_F(DesktopDetailsTest, StoredSectionStateChoosesShownAndCollapsedSections)
{
    struct Case
    {
        const char16_t *pszStored; // nullptr: no key
        QStringList shown;
    };
    // Names the page does not know, such as "genral" or a bare "Closed", and the gap between two
    // commas are skipped without spoiling the rest. In that case Shared Folders comes out before
    // Description although it was stored after it, because the page keeps its own order.
    const Case cases[] = {
        {nullptr, kDefaultShown},
        {u"", kDefaultShown},
        {u"general,systemClosed", {"General", "System-"}},
        {u"Closed,genral,,description,sharedFoldersClosed", {"Shared Folders-", "Description"}},
        {u"serialPorts,usb", {"Serial Ports", "USB"}},
    };
    for (const Case &c : cases)
    {
        // The page of the previous case wrote this key as it was destroyed, so without the erase
        // the case with no key would read that value.
        m_pRoot->extraData.erase(u"GUI/DetailsPageBoxes");
        if (c.pszStored)
            setExtra(u"GUI/DetailsPageBoxes", c.pszStored);
        page();
        EXPECT_EQ(shownSections(), c.shown) << QString::fromStdU16String(c.pszStored ? c.pszStored : u"<none>").toStdString();
        destroyPage();
    }
}

TEST_F(DesktopDetailsTest, HidingAndCollapsingAreWrittenWhenThePageGoes)
{
    Page &p = page();
    p.showSection(Page::Audio, false);
    p.box(Page::Storage)->setOpen(false);
    // The menu has an entry for each of the eleven sections, so hiding Audio does not take its
    // entry away; otherwise it could not be shown again from there.
    EXPECT_EQ(p.menuActions().size(), 11);
    destroyPage();
    // A hidden section is left out of the list and a collapsed one gets the "Closed" ending, so
    // audio is gone and storage reads storageClosed. Serial Ports is absent because it was hidden
    // from the start.
    EXPECT_EQ(extra(u"GUI/DetailsPageBoxes"),
              "general,system,preview,display,storageClosed,network,usb,sharedFolders,description");
}

TEST_F(DesktopDetailsTest, TitleLinksWorkOnlyForMachinesThatAreNeitherSavedNorStuck)
{
    StorageSettingsMachine *pMachine = addMachine(u"Alpha", u"{00000000-0000-0000-0000-00000000000a}");
    Page &p = page();
    QSignalSpy links(&p, &Page::linkClicked);
    struct Case
    {
        MachineState enmState;
        bool fNull;
        bool fLinks;
    };
    // The null case keeps the state PoweredOff, which alone would allow links, so it shows that
    // having no machine is enough to turn them off.
    for (const Case &c : {Case{MachineState_PoweredOff, false, true}, Case{MachineState_Running, false, true},
                          Case{MachineState_Saved, false, false}, Case{MachineState_Stuck, false, false},
                          Case{MachineState_PoweredOff, true, false}})
    {
        pMachine->enmState = c.enmState;
        p.setMachine(c.fNull ? CMachine() : machineOf(pMachine));
        EXPECT_EQ(p.linksEnabled(), c.fLinks) << c.enmState;
        EXPECT_EQ(p.box(Page::General)->isTitleLinkEnabled(), c.fLinks) << c.enmState;
        // Even without a machine the page stays on the details, with empty reports, and does not
        // switch to the text page.
        EXPECT_EQ(p.currentIndex(), 0);
        if (c.fNull)
        {
            EXPECT_EQ(report(Page::General), "");
            EXPECT_EQ(report(Page::Description), "");
        }
    }
    EXPECT_EQ(p.box(Page::Description)->titleLink(), "#general%%mTeDescription");
    EXPECT_EQ(p.box(Page::SharedFolders)->titleLink(), "#sfolders");
    EXPECT_EQ(p.box(Page::Preview)->titleLink(), "");
    // The loop ended with no machine and links off, yet the signal is still passed on: the page
    // relays a title click as it comes, and it is the box that is told whether its title is a
    // link.
    emit p.box(Page::System)->titleClicked("#system");
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.at(0).at(0).toString(), "#system");
}

TEST_F(DesktopDetailsTest, TextAndErrorPagesAndTheirRefreshButton)
{
    QAction refresh("&Refresh", nullptr);
    QSignalSpy triggered(&refresh, &QAction::triggered);
    // The cast gives both list entries the same type, which the deduction of the braced list
    // needs; a bare nullptr would not compile here.
    for (QAction *pRefresh : {static_cast<QAction *>(nullptr), &refresh})
    {
        Page &p = page(pRefresh);
        QSignalSpy links(&p, &Page::linkClicked);
        p.setText("<a href='#welcome'>Welcome</a>");
        EXPECT_EQ(p.currentWidget(), p.textPage());
        emit p.textPage()->anchorClicked(QUrl("#welcome"));
        EXPECT_EQ(links.size(), 1);
        // The error is taken as markup, so the plain text holds only the words. Setting it after
        // setText() also shows that the page can go from one kind of text to the other.
        p.setErrorText("<b>broken</b> <a href='http://x'>link</a>");
        EXPECT_EQ(p.errorBrowser()->toPlainText(), "broken link");
        // The button exists only when the page was given an action. It takes the action's text,
        // and a click triggers that action.
        EXPECT_EQ(p.refreshButton() != nullptr, pRefresh != nullptr);
        if (p.refreshButton())
        {
            EXPECT_EQ(p.refreshButton()->text(), "&Refresh");
            p.refreshButton()->click();
            // The spy lives outside the loop, but only the second pass has a button, so the total
            // is one.
            EXPECT_EQ(triggered.size(), 1);
        }
        destroyPage();
    }
}

TEST_F(DesktopDetailsTest, SnapshotsSegmentCountsAndFallsBackToDetailsWithoutAMachine)
{
    mgrfakes::ListMachine *pMachine = m_pRoot->addListMachine(u"Alpha", u"{00000000-0000-0000-0000-00000000000b}");
    UIVMDesktop desktop(nullptr, nullptr, nullptr);
    desktop.show();
    UIVMItem item(CMachine(static_cast<IMachine *>(pMachine)));
    desktop.updateSnapshots(&item, CMachine(static_cast<IMachine *>(pMachine)));
    // value(i) gives a null pointer when there is no such button, which the assertion below
    // catches before the first use.
    auto segment = [&desktop](int i) { return desktop.switchButton()->findChildren<QToolButton *>().value(i); };
    ASSERT_NE(segment(1), nullptr);
    EXPECT_EQ(segment(1)->text(), "&Snapshots");
    EXPECT_EQ(segment(0)->text(), "&Details");
    EXPECT_TRUE(segment(1)->isEnabled());
    emit desktop.switchButton()->clicked(1);
    EXPECT_EQ(desktop.currentPage(), 1);
    // Without an item the snapshots segment is disabled, and the desktop has to leave page 1,
    // which it is showing, for the details on page 0.
    desktop.updateSnapshots(nullptr, CMachine());
    /* The switch clicks with its short animation. */
    EXPECT_TRUE(QTest::qWaitFor([&desktop] { return desktop.currentPage() == 0; }, 10000));
    EXPECT_FALSE(segment(1)->isEnabled());
}

/** The golden report of a section of a machine, as written in desktop-golden/<name>.html. */
QString golden(const QString &strName)
{
    QFile file(QString(QUIL_DESKTOP_GOLDEN_DIR) + "/" + strName + ".html");
    // The marker differs from any real report, so an absent file fails the comparison and names
    // itself in the output.
    if (!file.open(QIODevice::ReadOnly))
        return "<missing " + strName + ">";
    // Trimming lets the file end with a newline. The report is compared as it is, so it may have
    // no blanks at its ends.
    return QString::fromUtf8(file.readAll()).trimmed();
}

TEST_F(DesktopDetailsTest, SectionReportsMatchTheGoldenFiles)
{
    // All eleven sections are named and open: Serial Ports is off by default, and a collapsed
    // section would not be filled.
    setExtra(u"GUI/DetailsPageBoxes",
             u"general,system,preview,display,storage,audio,network,serialPorts,usb,sharedFolders,description");
    m_pRoot->pSystemProperties = fakeapi::make<fakeapi::SystemProperties>();
    auto *pProps = static_cast<fakeapi::SystemProperties *>(m_pRoot->pSystemProperties);
    // With two slots the adapters 0 and 1 are in range, while NIC2, enabled on the full machine
    // below, lies beyond them.
    pProps->ulMaxNetworkAdapters = 2;

    /* Plain: one CPU, no cap, nothing attached, everything off. */
    StorageSettingsMachine *pPlain = addMachine(u"Plain", u"{00000000-0000-0000-0000-000000000001}");
    pPlain->set("MemorySize", 512);
    pPlain->set("CPUCount", 1);
    pPlain->set("CPUExecutionCap", 100);
    pPlain->set("VRAMSize", 12);
    pPlain->set("MonitorCount", 1);
    pPlain->set("USB.ProxyAvailable", 1);
    pPlain->fHasServer = false;

    /* Full: two CPUs capped at 40, controllers with attachments out of order, a generic adapter
       with properties and one beyond the chipset's slots, a port, USB filters, a folder. */
    StorageSettingsMachine *pFull = addMachine(u"Full", u"{00000000-0000-0000-0000-000000000002}");
    pFull->set("MemorySize", 1024);
    pFull->set("CPUCount", 2);
    pFull->set("CPUExecutionCap", 40);
    pFull->set("CPUProperty1", 1);
    pFull->set("BootOrder1", int(DeviceType_DVD));
    pFull->set("BootOrder2", int(DeviceType_HardDisk));
    pFull->set("VRAMSize", 64);
    pFull->set("MonitorCount", 2);
    pFull->set("Accelerate2DVideoEnabled", 1);
    pFull->set("Accelerate3DEnabled", 1);
    pFull->set("QRDE.Enabled", 1);
    pFull->set("QRDE.TCP/Ports", "3389");
    pFull->addController("IDE", StorageBus_IDE, StorageControllerType_PIIX4);
    // Port 1 is added before port 0, so the report cannot simply follow the order of attachment.
    pFull->addAttachment("IDE", 1, 0, DeviceType_DVD);
    pFull->addAttachment("IDE", 0, 1, DeviceType_DVD);
    // Has no attachments, and its angle brackets, like those of the internal network's name
    // further down, must come out as text and not as tags.
    pFull->addController("Empty <SCSI>", StorageBus_SCSI, StorageControllerType_LsiLogic);
    pFull->set("Audio.Enabled", 1);
    pFull->set("Audio.Driver", int(AudioDriverType_Pulse));
    pFull->set("Audio.Controller", int(AudioControllerType_AC97));
    pFull->set("NIC0.Enabled", 1);
    pFull->set("NIC0.AdapterType", int(NetworkAdapterType_I82540EM));
    pFull->set("NIC0.AttachmentType", int(NetworkAttachmentType_Generic));
    pFull->set("NIC0.GenericDriver", "VDE");
    pFull->set("NIC0.Prop.a", "1");
    pFull->set("NIC0.Prop.b", "2");
    pFull->set("NIC1.Enabled", 1);
    pFull->set("NIC1.AdapterType", int(NetworkAdapterType_Am79C970A));
    pFull->set("NIC1.AttachmentType", int(NetworkAttachmentType_Internal));
    pFull->set("NIC1.InternalNetwork", "<intnet>");
    pFull->set("NIC2.Enabled", 1);
    pFull->set("COM0.Enabled", 1);
    pFull->set("COM0.IRQ", 4);
    pFull->set("COM0.IOBase", 0x3f8);
    pFull->set("COM0.HostMode", int(PortMode_HostPipe));
    pFull->set("COM0.Path", "/tmp/pipe");
    pFull->set("USB.ProxyAvailable", 1);
    pFull->set("USB.Enabled", 1);
    pFull->set("USB.FilterCount", 2);
    pFull->set("USB.Filter0", "one|1");
    pFull->set("USB.Filter1", "two|0");
    pFull->addSharedFolder(false, "share", "/srv/share", true, false);
    pFull->set("Description", "See <a href='#usb'>USB</a> or <a href='http://example.com'>the site</a>");

    /* Odd: a name that looks like markup and no USB proxy. */
    StorageSettingsMachine *pOdd = addMachine(u"<b>x", u"{00000000-0000-0000-0000-000000000003}");
    pOdd->set("MemorySize", 4);

    Page &p = page();
    QSignalSpy links(&p, &Page::linkClicked);
    // The entries stand in the order of the page's section numbers, since the index is used for
    // both. Preview has a picture instead of a report, so its entry is null and is skipped.
    const char *const apszSections[Page::SectionCount] = {"general", "system", nullptr, "display", "storage", "audio",
                                                          "network", "serialPorts", "usb", "sharedFolders", "description"};
    for (auto [pMachine, pszName] : {std::pair<StorageSettingsMachine *, const char *>{pPlain, "plain"}, {pFull, "full"}})
    {
        p.setMachine(machineOf(pMachine));
        for (int i = 0; i < Page::SectionCount; ++i)
        {
            if (apszSections[i])
            {
                EXPECT_EQ(report(i), golden(QString("%1-%2").arg(pszName, apszSections[i])))
                    << pszName << " " << apszSections[i];
            }
        }
        EXPECT_TRUE(p.isUSBAvailable());
    }

    /* Clicking anywhere in the description, links included, emits nothing. */
    auto *pDescription = static_cast<QILabel *>(p.content(Page::Description));
    EXPECT_EQ(pDescription->textInteractionFlags(), Qt::NoTextInteraction);
    // Clicks every 8 pixels along the middle line, so the links are hit without the test knowing
    // where the font puts them.
    for (int x = 2; x < pDescription->width(); x += 8)
        QTest::mouseClick(pDescription, Qt::LeftButton, Qt::NoModifier, QPoint(x, pDescription->height() / 2));
    EXPECT_EQ(links.size(), 0);

    p.setMachine(machineOf(pOdd));
    EXPECT_EQ(report(Page::General), golden("odd-general"));
    // The stored list asks for USB, but a machine without the proxy hides the section all the same
    // and drops its menu entry, which leaves 10 of 11.
    EXPECT_TRUE(p.box(Page::USB)->isHidden());
    EXPECT_FALSE(p.isUSBAvailable());
    EXPECT_EQ(p.menuActions().size(), 10);
    EXPECT_EQ(p.preview()->isVisible(), true);
}

/** The lines of the block holding strPart, as a label with word wrap lays the report out at the width. */
QStringList linesOfBlockWith(const QString &strHtml, const QString &strPart, int cxWidth)
{
    QTextDocument doc;
    // WordWrap breaks between words only, so a word wider than the given width runs over the edge
    // instead of being split.
    QTextOption option = doc.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    doc.setDefaultTextOption(option);
    doc.setHtml(strHtml);
    doc.setTextWidth(cxWidth);
    QStringList lines;
    // The search ends at the first block that contains the text; an empty result means that no
    // block does.
    for (QTextBlock block = doc.begin(); block.isValid() && lines.isEmpty(); block = block.next())
        if (block.text().contains(strPart))
        {
            // The document lays its blocks out lazily. Asking for the rectangle forces this
            // block's layout, without which it could have no lines to read; the result itself is
            // not needed.
            doc.documentLayout()->blockBoundingRect(block);
            for (int i = 0; i < block.layout()->lineCount(); ++i)
            {
                const QTextLine line = block.layout()->lineAt(i);
                // The word joiner (U+2060) and the no-break space hold text together but cannot be
                // seen. Dropping the one and replacing the other lets the tests compare with
                // ordinary strings.
                lines << block.text()
                             .mid(line.textStart(), line.textLength())
                             .remove(QChar(0x2060))
                             .replace(QChar::Nbsp, ' ');
            }
        }
    return lines;
}

TEST_F(DesktopDetailsTest, ANarrowPaneBreaksNoSlotLabelAndNoDeviceNameInside)
{
    StorageSettingsMachine *pMachine = addMachine(u"Narrow", u"{00000000-0000-0000-0000-000000000004}");
    pMachine->set("MemorySize", 512);
    // Three boot devices make a value long enough to wrap in the narrow widths.
    pMachine->set("BootOrder1", int(DeviceType_Floppy));
    pMachine->set("BootOrder2", int(DeviceType_DVD));
    pMachine->set("BootOrder3", int(DeviceType_HardDisk));
    pMachine->addController("IDE", StorageBus_IDE, StorageControllerType_PIIX4);
    pMachine->addAttachment("IDE", 1, 0, DeviceType_DVD);
    Page &p = page();
    p.setMachine(machineOf(pMachine));
    /* The controller's heading keeps its column at 40%: a label wider than that stays whole,
       and a value breaks between its words only. */
    for (int cxWidth : {120, 240, 360})
    {
        // The list must have exactly one entry, so the whole label sits on one line. At 120 the
        // 40% column is just 48 pixels wide, far less than the label needs.
        EXPECT_EQ(linesOfBlockWith(report(Page::Storage), "Secondary", cxWidth),
                  QStringList("  IDE Secondary Master (CD/DVD):"))
            << cxWidth;
        const QStringList boot = linesOfBlockWith(report(Page::System), "Floppy", cxWidth);
        // Lines are joined with a bar, so a break inside the name would give something like
        // "CD/|DVD-ROM" and the search would fail.
        EXPECT_TRUE(boot.join('|').contains("CD/DVD-ROM")) << cxWidth << ": " << boot.join('|').toStdString();
    }
}

TEST_F(DesktopDetailsTest, CollapsedSectionKeepsItsTextUntilOpened)
{
    StorageSettingsMachine *pFirst = addMachine(u"First", u"{00000000-0000-0000-0000-000000000011}");
    StorageSettingsMachine *pSecond = addMachine(u"Second", u"{00000000-0000-0000-0000-000000000012}");
    Page &p = page();
    p.setMachine(machineOf(pFirst));
    EXPECT_TRUE(report(Page::General).contains("First"));
    p.box(Page::General)->setOpen(false);
    // The page already has the second machine here, but a collapsed section is not rebuilt and
    // keeps the first one's text. Opening it reads the machine that is current by then.
    p.setMachine(machineOf(pSecond));
    EXPECT_TRUE(report(Page::General).contains("First"));
    p.box(Page::General)->setOpen(true);
    EXPECT_TRUE(report(Page::General).contains("Second"));
}

TEST_F(DesktopDetailsTest, SectionsShownBeforeTheFirstPaintAreBuiltRightAfterIt)
{
    /* As in the manager window's start: the machine is set before the page comes on screen. */
    setExtra(u"GUI/DetailsPageBoxes", u"general,systemClosed,description");
    StorageSettingsMachine *pMachine = addMachine(u"Alpha", u"{00000000-0000-0000-0000-000000000021}");
    // Made by hand because page() shows the page at once, while here the machine has to be set
    // before that.
    m_pPage = std::make_unique<Page>(nullptr);
    Page &p = *m_pPage;
    // Has to come before setMachine(), so that the sections are put off instead of being built on
    // the spot.
    p.buildSectionsAfterFirstPaint();
    p.resize(700, 900);
    p.setMachine(machineOf(pMachine));
    // Nothing is waiting while the page is off screen; the sections become pending with show().
    EXPECT_FALSE(p.hasPendingSections());
    p.show();
    // No event has been handled since show(), so nothing is painted and the report is still empty.
    // The waits below run the event loop that paints and then builds.
    EXPECT_EQ(report(Page::General), "");
    EXPECT_TRUE(p.hasPendingSections());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    EXPECT_TRUE(QTest::qWaitFor([&p] { return !p.hasPendingSections(); }, 10000));
    EXPECT_TRUE(report(Page::General).contains("Alpha")) << report(Page::General).toStdString();
    EXPECT_FALSE(report(Page::Description).isEmpty());
    /* A collapsed section is read only when opened, and then at once. */
    EXPECT_EQ(report(Page::System), "");
    p.box(Page::System)->setOpen(true);
    EXPECT_TRUE(report(Page::System).contains("Base Memory")) << report(Page::System).toStdString();
    /* What was built after the paint is what a page built at once shows. */
    const QString strGeneral = report(Page::General);
    destroyPage();
    // This page is on screen before it gets the machine and does not put its sections off, so it
    // serves as the reference.
    page().setMachine(machineOf(pMachine));
    EXPECT_EQ(report(Page::General), strGeneral);
}

} // namespace
