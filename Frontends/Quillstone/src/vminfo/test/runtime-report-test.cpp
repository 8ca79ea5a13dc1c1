// The Runtime tab's report on the fake API: a machine with storage and network adapters in a
// session whose console answers scripted statistics texts through a fake machine debugger.
#include "reporter-test.h"
#include "storage-fakes.h"

#include <vminfo/QRichTextEdit.h>
#include <vminfo/QuilVMInformationDlg.h>

#include <globals/QuilGlobal.h>
#include <widgets/QITabWidget.h>

#include <api/com-base.h>

#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

namespace runtimereporttest {

/** Answers GetStats from a table of pattern to text (none: an empty text) and notes every pattern. */
class StatsDebugger : public fakeapi::MachineDebugger
{
public:
    // Looked up by the exact pattern string with no wildcard matching, so a test that wants an
    // answer for "*DMA" stores its text under the key that ends in "*DMA".
    QMap<QString, QString> texts;
    // Kept in call order with duplicates, so a test can check both how often and in what order the
    // dialog asked.
    QStringList patterns;
    BOOL fHWVirt = TRUE, fNested = FALSE;
    HRESULT GetStats(BSTR aPattern, BOOL aWithDescriptions, BSTR *aStats) override
    {
        const QString strPattern = COMBase::fromBSTR(aPattern);
        patterns << strPattern;
        // Latched: it starts true, and a single call without descriptions turns it false for the
        // rest of the object's life, so one check at the end covers all earlier calls.
        fWithDescriptions = fWithDescriptions && aWithDescriptions;
        *aStats = COMBase::toBSTR(texts.value(strPattern));
        return S_OK;
    }
    HRESULT get_HWVirtExEnabled(BOOL *aEnabled) override { *aEnabled = fHWVirt; return S_OK; }
    HRESULT get_HWVirtExNestedPagingEnabled(BOOL *aEnabled) override { *aEnabled = fNested; return S_OK; }
    bool fWithDescriptions = true;
};

class StatsDisplay : public com::ComObjectRoot, public quilapifake::IDisplayNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        // The table is static because the returned span merely points at it; a local array would
        // be gone once the function returns.
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<StatsDisplay, IDisplay>()};
        return s_aMap;
    }
    // Plain fields, so a test can change the mode before a refresh. A uBpp of 0 stands for an
    // unknown colour depth and makes the report print 800x600 instead of 800x600x32.
    ULONG uWidth = 800, uHeight = 600, uBpp = 32;
    HRESULT GetScreenResolution(ULONG, ULONG *aWidth, ULONG *aHeight, ULONG *aBpp) override
    {
        *aWidth = uWidth;
        *aHeight = uHeight;
        *aBpp = uBpp;
        return S_OK;
    }
};

class StatsGuest : public com::ComObjectRoot, public quilapifake::IGuestNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<StatsGuest, IGuest>()};
        return s_aMap;
    }
    // Both stay null until a test sets them; an OS type left like this is reported as "Not
    // Detected".
    QString strVersion, strOSTypeId;
    HRESULT get_AdditionsVersion(BSTR *aVersion) override { *aVersion = COMBase::toBSTR(strVersion); return S_OK; }
    HRESULT get_OSTypeId(BSTR *aId) override { *aId = COMBase::toBSTR(strOSTypeId); return S_OK; }
};

class StatsServerInfo : public com::ComObjectRoot, public quilapifake::IQRDEServerInfoNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<StatsServerInfo, IQRDEServerInfo>()};
        return s_aMap;
    }
    // The tests drive the port row with this value: 3389 is printed as a number, while 0 gives
    // "Not Available".
    LONG lPort = -1;
    HRESULT get_Port(LONG *aPort) override { *aPort = lPort; return S_OK; }
};

// Returns an object the way a COM getter must: the caller receives a reference of its own and
// releases it later. Without the AddRef that release would use up the console's reference, and the
// fake would die while the console still points to it.
template <class T, class I>
HRESULT handOut(T *pObject, I **ppOut)
{
    pObject->AddRef();
    *ppOut = pObject;
    return S_OK;
}

// Owns its four fakes through the reference that make() returns with a new object. The getters add
// a reference per call, so these four last as long as the console does, and tests may change their
// fields through the raw pointers at any time before that.
class StatsConsole : public fakeapi::Console
{
public:
    void FinalRelease() noexcept
    {
        // Gives back the creation references of the four fakes, matching the make() calls below.
        // The base class goes last, once this class holds nothing more.
        pDebugger->Release();
        pDisplay->Release();
        pGuest->Release();
        pServerInfo->Release();
        fakeapi::Console::FinalRelease();
    }
    fakeapi::Object<StatsDebugger> *pDebugger = fakeapi::make<StatsDebugger>();
    fakeapi::Object<StatsDisplay> *pDisplay = fakeapi::make<StatsDisplay>();
    fakeapi::Object<StatsGuest> *pGuest = fakeapi::make<StatsGuest>();
    fakeapi::Object<StatsServerInfo> *pServerInfo = fakeapi::make<StatsServerInfo>();
    HRESULT get_Debugger(IMachineDebugger **a) override { return handOut<IMachineDebugger>(pDebugger, a); }
    HRESULT get_Display(IDisplay **a) override { return handOut<IDisplay>(pDisplay, a); }
    HRESULT get_Guest(IGuest **a) override { return handOut<IGuest>(pGuest, a); }
    HRESULT get_QRDEServerInfo(IQRDEServerInfo **a) override { return handOut<IQRDEServerInfo>(pServerInfo, a); }
};

/** The dialog over a bare session, its report's parts in reach. */
class ReportDialog : public QuilVMInformationDlg
{
public:
    explicit ReportDialog(const CSession &session)
        : QuilVMInformationDlg(session, Qt::Window)
    {
    }
    using QuilVMInformationDlg::counterGroups;
    using QuilVMInformationDlg::counterLabels;
    using QuilVMInformationDlg::counterValues;
    using QuilVMInformationDlg::processStatistics;
    using QuilVMInformationDlg::retranslateUi;
    using QuilVMInformationDlg::statisticsTimer;
    // Images come out of toPlainText as object replacement characters, so a check on spacers needs
    // either that character or html(), where the image's source and width are readable.
    QString report() const { return mStatisticText->toPlainText(); }
    QString html() const { return mStatisticText->toHtml(); }
};

/** A statistics text as the monitor writes it, with one counter line per value. */
QString statsText(const QList<QPair<QString, QString>> &counters)
{
    // The XML declaration matters: sumCounterValues finds no match in a text whose first line is
    // already the Statistics tag, so an answer without it would count as no value at all.
    QString strText = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Statistics>\n";
    // Pairs are name first, value second, while the line carries the value first: {"ReadBytes",
    // "11"} becomes c="11" ... name="ReadBytes". Passing both to one arg() call fills the places
    // in a single pass, so a percent sign in a value is not taken for a place marker.
    for (const auto &[strName, strValue] : counters)
        strText += QString("<Counter c=\"%1\" unit=\"bytes\" name=\"%2\"/>\n").arg(strValue, strName);
    return strText + "</Statistics>\n";
}

struct SumCase
{
    const char *pszName;
    QString strText;
    QString strSum; ///< null: no match
};

TEST(RuntimeStatisticsSum, SumsTheCounterValuesOfOneText)
{
    // The opening lines for cases whose counter lines statsText cannot produce, such as a missing,
    // doubled or non-numeric c attribute.
    const QString strHead = "<?xml version=\"1.0\"?>\n<Statistics>\n";
    // Two kinds of outcome are kept apart: a text without a matching block gives a null string,
    // while a matching block gives a number even if some of its lines add 0. The last case needs
    // unsigned 64-bit arithmetic: 18446744073709551000 + 15 = 18446744073709551015, which is above
    // the signed maximum and just below 2^64.
    const SumCase aCases[] = {
        {"one counter", statsText({{"/Devices/SATA0/Port0/DMA", "42"}}), "42"},
        {"a wildcard's counters summed", statsText({{"/Devices/IDE0/ATA0/Unit0/ReadDMA", "3"},
                                                    {"/Devices/IDE0/ATA0/Unit0/WriteDMA", "4"}}), "7"},
        {"nothing before the block", "<Statistics>\n<Counter c=\"5\" name=\"x\"/>\n</Statistics>\n", QString()},
        {"a block without a line", "<?xml?>\n<Statistics>\n</Statistics>\n", QString()},
        {"an empty text", "", QString()},
        {"a line without c adds 0",
         strHead + "<Counter c=\"5\" name=\"a\"/>\n<Counter unit=\"bytes\" name=\"b\"/>\n</Statistics>\n", "5"},
        {"a value that is no number adds 0",
         strHead + "<Counter c=\"5\" name=\"a\"/>\n<Counter c=\"many\" name=\"b\"/>\n</Statistics>\n", "5"},
        {"the last c of a line counts",
         strHead + "<Counter c=\"1\" c=\"9\" name=\"a\"/>\n</Statistics>\n", "9"},
        {"64-bit sums", statsText({{"a", "18446744073709551000"}, {"b", "15"}}), "18446744073709551015"},
    };
    for (const SumCase &sumCase : aCases)
    {
        const QString strSum = QuilVMInformationDlg::sumCounterValues(sumCase.strText);
        EXPECT_EQ(strSum, sumCase.strSum) << sumCase.pszName;
        // QString treats a null and an empty string as equal, so the comparison above would accept
        // "" where null is expected; this check tells them apart.
        EXPECT_EQ(strSum.isNull(), sumCase.strSum.isNull()) << sumCase.pszName;
    }
}

class RuntimeReportTest : public ReporterTest
{
protected:
    // Builds session, console and machine by hand. An AddRef precedes each stored pointer so that
    // the holder has a reference of its own: two for the machine (console and session) and one for
    // the console (session). The creation references of session and console stay with the fixture
    // until TearDown.
    void SetUp() override
    {
        ReporterTest::SetUp();
        m_pMachine = addStorageMachine(*m_pRoot, u"Alpha", u"{0a1b2c3d-0000-4000-8000-0000000a1fa0}");
        m_pConsole = fakeapi::make<StatsConsole>();
        m_pMachine->AddRef();
        m_pConsole->pMachine = m_pMachine;
        m_pSession = fakeapi::make<fakeapi::Session>();
        m_pSession->enmType = SessionType_Shared;
        m_pMachine->AddRef();
        m_pSession->pMachine = m_pMachine;
        m_pConsole->AddRef();
        m_pSession->pConsole = m_pConsole;
    }
    void TearDown() override
    {
        // The session goes first because it refers to the console. The machine is not released
        // here, since the fixture took no reference for itself. The base teardown follows once
        // nothing made in SetUp is still held by the fixture.
        m_pSession->Release();
        m_pConsole->Release();
        ReporterTest::TearDown();
    }
    // The constructor already runs a first refresh, so machine, adapters and statistics texts must
    // be in place before this call. Later changes show after processStatistics().
    std::unique_ptr<ReportDialog> makeDialog()
    {
        return std::make_unique<ReportDialog>(CSession(static_cast<ISession *>(m_pSession)));
    }
    StatsDebugger &debugger() { return *m_pConsole->pDebugger; }
    // Slots count from 0 but the report counts from 1: slot 1 is shown as "Adapter 2".
    void enableAdapter(int iSlot, NetworkAdapterType enmType)
    {
        m_pMachine->set(QString("NIC%1.Enabled").arg(iSlot), 1);
        m_pMachine->set(QString("NIC%1.AdapterType").arg(iSlot), int(enmType));
    }

    // Borrowed: the references taken in SetUp belong to the console and the session.
    StorageSettingsMachine *m_pMachine = nullptr;
    fakeapi::Object<StatsConsole> *m_pConsole = nullptr;
    fakeapi::Object<fakeapi::Session> *m_pSession = nullptr;
};

TEST_F(RuntimeReportTest, SumsTheCountersOfEachKeyWithOneCallPerKey)
{
    m_pMachine->addController("IDE Controller", StorageBus_IDE, StorageControllerType_PIIX4);
    m_pMachine->addAttachment("IDE Controller", 0, 0, DeviceType_HardDisk);
    enableAdapter(1, NetworkAdapterType_I82540EM);
    // The fake does not expand the wildcard, so the answer lists both counters that the pattern
    // stands for; 2 + 3 gives the 5 expected below.
    debugger().texts["/Devices/IDE0/ATA0/Unit0/*DMA"] =
        statsText({{"/Devices/IDE0/ATA0/Unit0/ReadDMA", "2"}, {"/Devices/IDE0/ATA0/Unit0/WriteDMA", "3"}});
    debugger().texts["/Devices/IDE0/ATA0/Unit0/ReadBytes"] = statsText({{"ReadBytes", "1234567"}});
    // Lacks the line before the Statistics block, so it yields no match and the value must be null
    // rather than 9 or 0.
    debugger().texts["/Devices/IDE0/ATA0/Unit0/*PIO"] = "<Statistics>\n<Counter c=\"9\"/>\n</Statistics>\n";
    debugger().texts["/Devices/E1k1/ReceiveBytes"] = statsText({{"ReceiveBytes", "77"}});

    auto pDialog = makeDialog();
    /* IDE: 2 ports of 2 devices, 4 counters each; 8 adapter slots of 2 counters. */
    EXPECT_EQ(pDialog->counterLabels().size(), 4 * 4 + 8 * 2);
    // ATA1/Unit1 has nothing attached, yet its four counters are registered: the set follows the
    // controller's ports and devices, not the attachments.
    EXPECT_EQ(pDialog->counterGroups().value("/Devices/IDE0/ATA1/Unit1"),
              (QStringList{"/Devices/IDE0/ATA1/Unit1/*DMA", "/Devices/IDE0/ATA1/Unit1/*PIO",
                           "/Devices/IDE0/ATA1/Unit1/ReadBytes", "/Devices/IDE0/ATA1/Unit1/WrittenBytes"}));
    // The device name in the key follows the adapter type: slot 1 was set to an I82540EM and
    // becomes E1k1, whereas the untouched slot 0 appears as PCNet0.
    EXPECT_EQ(pDialog->counterGroups().value("NA1"),
              (QStringList{"/Devices/E1k1/TransmitBytes", "/Devices/E1k1/ReceiveBytes"}));
    EXPECT_EQ(pDialog->counterGroups().value("NA0"),
              (QStringList{"/Devices/PCNet0/TransmitBytes", "/Devices/PCNet0/ReceiveBytes"}));
    // Comparing the whole list proves three things at once: no key was skipped, none was asked
    // twice, and the order is that of the label map.
    EXPECT_EQ(debugger().patterns, pDialog->counterLabels().keys());
    EXPECT_TRUE(debugger().fWithDescriptions);
    EXPECT_EQ(pDialog->counterValues().value("/Devices/IDE0/ATA0/Unit0/*DMA"), "5");
    EXPECT_TRUE(pDialog->counterValues().value("/Devices/IDE0/ATA0/Unit0/*PIO").isNull());
    EXPECT_EQ(pDialog->statisticsTimer()->interval(), 5000);
    EXPECT_TRUE(pDialog->statisticsTimer()->isActive());

    const QString strReport = pDialog->report();
    EXPECT_TRUE(strReport.contains("Runtime Attributes")) << strReport.toStdString();
    EXPECT_TRUE(strReport.contains("800x600x32"));
    EXPECT_TRUE(strReport.contains("IDE Controller"));
    EXPECT_TRUE(strReport.contains("IDE Primary Master:")) << strReport.toStdString();
    // %L1 groups digits by the default locale, so the expected text is built with the same
    // formatting instead of being spelled out.
    EXPECT_TRUE(strReport.contains(QString("%L1 B").arg(1234567ULL)));
    EXPECT_TRUE(strReport.contains("Adapter 2"));
    // Slot 0 is disabled and must not get a heading, although its counters are registered.
    EXPECT_FALSE(strReport.contains("Adapter 1\n"));
    EXPECT_TRUE(strReport.contains("77 B"));

    /* DMA and PIO without a unit, the width of " B" kept free so that they line up. */
    const int iUnit = QApplication::fontMetrics().horizontalAdvance(" B");
    const QString strHtml = pDialog->html();
    // Two spacers of this width, one for the DMA row and one for the PIO row of the single
    // attached disk. The three empty units have counters but no rows, so they add none.
    EXPECT_EQ(strHtml.count(QString("src=\":/tpixel.png\" width=\"%1\"").arg(iUnit)), 2) << strHtml.toStdString();
    EXPECT_TRUE(strReport.contains("DMA Transfers"));
    EXPECT_TRUE(strReport.contains("PIO Transfers"));

    /* Each refresh reads every key once more. */
    debugger().patterns.clear();
    // A refresh replaces the old sum: the expected value is 10, not 5 + 10.
    debugger().texts["/Devices/IDE0/ATA0/Unit0/*DMA"] = statsText({{"ReadDMA", "10"}});
    pDialog->processStatistics();
    EXPECT_EQ(debugger().patterns.size(), 4 * 4 + 8 * 2);
    EXPECT_EQ(pDialog->counterValues().value("/Devices/IDE0/ATA0/Unit0/*DMA"), "10");
}

TEST_F(RuntimeReportTest, ShowsTheRuntimeAttributes)
{
    m_pConsole->pGuest->strVersion = "4.1.2";
    m_pConsole->pServerInfo->lPort = 3389;
    m_pConsole->pDisplay->uBpp = 0;
    // Hardware virtualization off and nested paging on, so that "Disabled" and "Enabled" must both
    // appear and the two rows are shown to be worked out separately.
    debugger().fHWVirt = FALSE;
    debugger().fNested = TRUE;
    // With the feature present on the host, nested paging can read "Enabled"; the end of this test
    // takes it away again.
    m_pRoot->host()->features = {ProcessorFeature_NestedPaging};
    auto pDialog = makeDialog();
    const QString strReport = pDialog->report();
    /* Each value is followed by its spacer image. */
    const QString strResolution = QString("800x600") + QChar(QChar::ObjectReplacementCharacter);
    for (const QString &strText : {QString("Screen Resolution"), strResolution, QString("VT-x/AMD-V"), QString("Disabled"),
                                   QString("Nested Paging"), QString("Enabled"), QString("Guest Software"),
                                   QString("4.1.2"), QString("Guest OS Type"), QString("Not Detected"),
                                   QString("Remote Desktop Server Port"), QString("3389")})
        EXPECT_TRUE(strReport.contains(strText)) << strText.toStdString() << "\n" << strReport.toStdString();
    // A depth of 0 must drop the separator as well, not just the number.
    EXPECT_FALSE(strReport.contains("800x600x"));
    EXPECT_EQ(pDialog->windowTitle(), "Alpha - Session Information");
    EXPECT_EQ(pDialog->mInfoStack->currentIndex(), 1);
    EXPECT_EQ(pDialog->mInfoStack->tabText(0), "&Details");
    EXPECT_EQ(pDialog->mInfoStack->tabText(1), "&Runtime");

    // The same dialog is refreshed, which shows that the attributes are read anew and not kept
    // from construction.
    m_pConsole->pServerInfo->lPort = 0;
    pDialog->processStatistics();
    EXPECT_TRUE(pDialog->report().contains("Not Available"));

    /* Set to use what the host lacks: the report says so. */
    m_pRoot->host()->features.clear();
    pDialog->processStatistics();
    EXPECT_TRUE(pDialog->report().contains("Not on this host")) << pDialog->report().toStdString();
    // The search is case-sensitive and "Disabled" does not contain "Enabled", so the
    // virtualization row cannot upset this check.
    EXPECT_FALSE(pDialog->report().contains("Enabled")) << pDialog->report().toStdString();
}

struct StorageCase
{
    const char *pszName;
    std::function<void(StorageSettingsMachine &)> setUp;
    // The two lists are searched in different places: shown in the whole report, notShown in the
    // storage section alone. That is why "No Network Adapters" can be expected in the first case
    // and ":" can be ruled out in the SAS case, where a colon would mean a counter row.
    QStringList shown, notShown;
};

TEST_F(RuntimeReportTest, StorageAndNetworkSectionsByWhatTheMachineHas)
{
    const StorageCase aCases[] = {
        {"no controller", [](StorageSettingsMachine &) {}, {"No Storage Devices", "No Network Adapters"}, {}},
        {"floppy only",
         [](StorageSettingsMachine &m) {
             m.addController("Floppy Controller", StorageBus_Floppy, StorageControllerType_I82078);
             m.addAttachment("Floppy Controller", 0, 0, DeviceType_Floppy);
         },
         {"No Storage Devices"}, {"Floppy Controller"}},
        {"controllers without attachments",
         [](StorageSettingsMachine &m) {
             m.addController("IDE Controller", StorageBus_IDE, StorageControllerType_PIIX4);
             m.addController("SATA Controller", StorageBus_SATA, StorageControllerType_IntelAhci);
         },
         {"No Storage Devices"}, {"IDE Controller", "SATA Controller"}},
        {"SAS with attachments: its name only",
         [](StorageSettingsMachine &m) {
             m.addController("SAS Controller", StorageBus_SAS, StorageControllerType_LsiLogicSas);
             m.addAttachment("SAS Controller", 0, 0, DeviceType_HardDisk);
         },
         {"SAS Controller"}, {"No Storage Devices", "Data Read", ":"}},
        {"second SATA controller and SCSI numbering",
         [](StorageSettingsMachine &m) {
             // SATA A stays without attachments and gets no section, but it still takes number 0,
             // so SATA B's counters are found under SATA1.
             m.addController("SATA A", StorageBus_SATA, StorageControllerType_IntelAhci);
             m.addController("SATA B", StorageBus_SATA, StorageControllerType_IntelAhci);
             m.addAttachment("SATA B", 3, 0, DeviceType_HardDisk);
             m.addController("SCSI", StorageBus_SCSI, StorageControllerType_LsiLogic);
             // SCSI counters are numbered by attachment, not by port: port 5 is the first disk and
             // reads SCSI0/0 (22 B), port 9 is the second and reads SCSI0/1 (33 B). The row labels
             // keep the port numbers.
             m.addAttachment("SCSI", 5, 0, DeviceType_HardDisk);
             m.addAttachment("SCSI", 9, 0, DeviceType_HardDisk);
         },
         {"SATA B", "SATA Port 3:", "SCSI Port 5:", "SCSI Port 9:", "11 B", "22 B", "33 B"},
         {"SATA A", "No Storage Devices"}},
    };
    for (const StorageCase &storageCase : aCases)
    {
        // The cases share one machine, so the storage of the case before must go first.
        m_pMachine->resetStorage();
        storageCase.setUp(*m_pMachine);
        debugger().texts.clear();
        // Set for all cases alike, though just the last one has the attachments that show these
        // values.
        debugger().texts["/Devices/SATA1/Port3/ReadBytes"] = statsText({{"ReadBytes", "11"}});
        debugger().texts["/Devices/SCSI0/0/ReadBytes"] = statsText({{"ReadBytes", "22"}});
        debugger().texts["/Devices/SCSI0/1/WrittenBytes"] = statsText({{"WrittenBytes", "33"}});
        auto pDialog = makeDialog();
        // Cuts out what lies between the two headings, so that text from the attributes or the
        // network section cannot fail a notShown check.
        const QString strStorage = pDialog->report().section("Storage Statistics", 1).section("Network Statistics", 0, 0);
        for (const QString &strText : storageCase.shown)
            EXPECT_TRUE(pDialog->report().contains(strText))
                << storageCase.pszName << ": " << strText.toStdString() << "\n" << strStorage.toStdString();
        for (const QString &strText : storageCase.notShown)
            EXPECT_FALSE(strStorage.contains(strText))
                << storageCase.pszName << ": " << strText.toStdString() << "\n" << strStorage.toStdString();
    }

    /* Disabled adapters get counters but no section. */
    m_pMachine->resetStorage();
    // The first and the last of the eight slots, shown as Adapter 1 and Adapter 8; slots 1 to 6
    // stay disabled.
    enableAdapter(0, NetworkAdapterType_Virtio);
    enableAdapter(7, NetworkAdapterType_Am79C973);
    auto pDialog = makeDialog();
    const QString strNetwork = pDialog->report().section("Network Statistics", 1);
    EXPECT_TRUE(strNetwork.contains("Adapter 1")) << strNetwork.toStdString();
    EXPECT_TRUE(strNetwork.contains("Adapter 8"));
    EXPECT_FALSE(strNetwork.contains("Adapter 2"));
    EXPECT_FALSE(strNetwork.contains("No Network Adapters"));
    EXPECT_TRUE(pDialog->counterLabels().contains("/Devices/VNet0/TransmitBytes"));
    EXPECT_TRUE(pDialog->counterLabels().contains("/Devices/PCNet7/ReceiveBytes"));
    // Slot 3 is disabled, but its counter is registered all the same.
    EXPECT_TRUE(pDialog->counterLabels().contains("/Devices/PCNet3/ReceiveBytes"));
}

TEST_F(RuntimeReportTest, TheScrollPositionSurvivesARefresh)
{
    m_pMachine->addController("SATA Controller", StorageBus_SATA, StorageControllerType_IntelAhci);
    // Thirty disks make the report much taller than the 300-pixel window, which gives the scroll
    // bar a real range.
    for (int iPort = 0; iPort < 30; ++iPort)
        m_pMachine->addAttachment("SATA Controller", iPort, 0, DeviceType_HardDisk);
    auto pDialog = makeDialog();
    pDialog->show();
    pDialog->resize(400, 300);
    QScrollBar *pBar = pDialog->mStatisticText->verticalScrollBar();
    // Stops the test if there is hardly anything to scroll: with a maximum near 0 the position
    // would stay the same whatever a refresh did.
    ASSERT_GT(pBar->maximum(), 100);
    // The middle is neither end, so a jump to the top or to the bottom would be noticed.
    pBar->setValue(pBar->maximum() / 2);
    const int iValue = pBar->value();
    pDialog->processStatistics();
    EXPECT_EQ(pBar->value(), iValue);
    // Rebuilding the translated texts must keep the position just as a refresh does.
    pDialog->retranslateUi();
    EXPECT_EQ(pBar->value(), iValue);
    pDialog->close();
}

} // namespace runtimereporttest
