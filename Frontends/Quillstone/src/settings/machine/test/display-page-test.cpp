// The Display page: the video memory slider after the guest type, monitors and 3D, the remote
// display server (missing, ports, what the runtime dialog writes) and the three warnings.
#include "machine-test.h"

#include <settings/machine/UIMachineSettingsDisplay.h>

#include <widgets/QIAdvancedSlider.h>
#include <widgets/QITabWidget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <functional>

namespace displaypagetest {

using namespace machinetest;
using DisplayRun = PageRun<UIMachineSettingsDisplay>;

// Prepares a test machine, loads the page for a guest type and checks either the widgets, the
// setter calls after a save or the warning from validation. The guest type reaches the page after
// its values are loaded, and both the slider's maximum and the warnings depend on it. A change on
// the display side writes video memory, monitor count, 3D and 2D as one group, and the server's
// settings follow as a second group.
class DisplayPageTest : public MachineSettingsTest
{
protected:
    /** The page loaded, then told the guest type as the dialog tells it before validation. */
    std::unique_ptr<DisplayRun> load(const QString &strType, SettingsDialogType type = SettingsDialogType_Offline)
    {
        // Values set on the machine after this point come too late for the page. The run is handed
        // out by pointer so that page and widgets live as long as the caller's variable.
        auto pRun = std::make_unique<DisplayRun>(carrier(), type);
        pRun->page().setGuestOSType(QuilGlobal::instance().vmGuestOSType(strType));
        return pRun;
    }
};

// One slider setup: the loaded memory, monitor count and 3D flag, with the maximum in MB expected
// from them.
struct RangeCase
{
    const char *pszWhat;
    const char *pszType;
    int cMB, cMonitors;
    bool f3D;
    int iMaximum;
};

// The maximum is 128 MB unless something asks for more. Five monitors raise it to 160, which is 32
// for each, and a loaded size of 200 raises it to 200. With 3D a Windows7 guest gets 256 in both
// of its cases, while a Linux guest with 3D stays at 128.
TEST_F(DisplayPageTest, TheSliderReachesAsFarAsMonitorsLoadedSizeAnd3DAsk)
{
    const RangeCase aCases[] = {
        {"12 MB, one monitor", "Linux26", 12, 1, false, 128},
        {"five monitors", "Linux26", 12, 5, false, 160},
        {"200 MB loaded", "Linux26", 200, 1, false, 200},
        {"3D for a Windows7 guest", "Windows7", 12, 5, true, 256},
        {"3D for a Windows7 guest with more loaded", "Windows7", 200, 1, true, 256},
        {"3D for a Linux guest", "Linux26", 12, 1, true, 128},
    };
    for (const RangeCase &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // All three values are set in each pass, so nothing carries over from the case before.
        m_pMachine->set("VRAMSize", c.cMB);
        m_pMachine->set("MonitorCount", c.cMonitors);
        m_pMachine->set("Accelerate3DEnabled", c.f3D);
        auto pRun = load(c.pszType);
        EXPECT_EQ(pRun->widget<QIAdvancedSlider>("mSlMemory")->maximum(), c.iMaximum);
        EXPECT_EQ(pRun->widget<QLabel>("mLbMemoryMax")->text(), QString("<qt>%1&nbsp;MB</qt>").arg(c.iMaximum));
        // The loaded size must come through unclipped, also for 200 MB, which lies above the usual
        // 128.
        EXPECT_EQ(pRun->widget<QLineEdit>("mLeMemory")->text(), QString::number(c.cMB));
    }
}

TEST_F(DisplayPageTest, PortListsAreOneToFiveDigitsAndRangesSeparatedByCommas)
{
    auto pRun = load("Linux26");
    QLineEdit *pPorts = pRun->widget<QLineEdit>("mLeQRDEPort");
    EXPECT_EQ(pPorts->text(), "3389");
    // The pattern looks at the form and not at the port number, so 0 passes. A range without its
    // end, a sixth digit and a space after the comma each fail. Spelling out std::pair turns
    // literals of different lengths into the same pointer type, which the braced list needs.
    for (const auto &[pszText, fAcceptable] : {std::pair{"3389,5000-5010", true}, std::pair{"0", true},
                                              std::pair{"3389-", false}, std::pair{"123456", false},
                                              std::pair{"3389, 5000", false}})
    {
        // A validator does not stop setText(), so the bad text does get into the field and
        // hasAcceptableInput() has to be asked.
        pPorts->setText(pszText);
        EXPECT_EQ(pPorts->hasAcceptableInput(), fAcceptable) << pszText;
    }
}

TEST_F(DisplayPageTest, WithoutAServerTheTabIsDisabledAndNothingIsWrittenToIt)
{
    m_pMachine->fHasServer = false;
    auto pRun = load("Linux26");
    EXPECT_FALSE(pRun->widget<QITabWidget>("mTwDisplay")->isTabEnabled(1));
    // Without an edit the save would have nothing to write, and the check for absent server calls
    // would prove little.
    pRun->widget<QLineEdit>("mLeMemory")->setText("64");
    pRun->save();
    EXPECT_EQ(m_pMachine->calls(), (QStringList{"SetVRAMSize(64)", "SetMonitorCount(1)", "SetAccelerate3DEnabled(0)",
                                                "SetAccelerate2DVideoEnabled(0)"}));
}

// Offline writes nine calls: four for the display, four for the server and the multiple connection
// flag. Saved drops the display's four and leaves five; runtime also drops the flag and leaves
// four.
TEST_F(DisplayPageTest, EachDialogTypeWritesWhatItMayChange)
{
    const QStringList server = {"QRDE.SetEnabled(1)", "QRDE.SetQRDEProperty(TCP/Ports,3389,5000-5010)",
                                "QRDE.SetAuthType(2)", "QRDE.SetAuthTimeout(7000)"};
    const std::pair<SettingsDialogType, QStringList> aCases[] = {
        {SettingsDialogType_Offline,
         QStringList{"SetVRAMSize(12)", "SetMonitorCount(1)", "SetAccelerate3DEnabled(0)",
                     "SetAccelerate2DVideoEnabled(0)"}
             + server + QStringList{"QRDE.SetAllowMultiConnection(1)"}},
        {SettingsDialogType_Saved, server + QStringList{"QRDE.SetAllowMultiConnection(1)"}},
        {SettingsDialogType_Runtime, server},
    };
    for (const auto &[type, calls] : aCases)
    {
        SCOPED_TRACE(testing::Message() << "dialog type " << type);
        // Whole call lists are compared, so each case needs a machine with no calls recorded and
        // with its original values, which the edits below then differ from.
        resetMachine();
        auto pRun = load("Linux26", type);
        EXPECT_EQ(pRun->widget<QLineEdit>("mLeMemory")->isEnabled(), type == SettingsDialogType_Offline);
        /* The server's box enables their container; the dialog type enables the single widgets. */
        EXPECT_EQ(pRun->widget<QCheckBox>("mCbMultipleConn")->isEnabledTo(pRun->widget<QWidget>("mWtQRDPServer")),
                  type != SettingsDialogType_Runtime);
        EXPECT_EQ(pRun->widget<QComboBox>("mCbQRDEMethod")->currentText(), "External");
        pRun->widget<QCheckBox>("mCbQRDE")->setChecked(true);
        pRun->widget<QLineEdit>("mLeQRDEPort")->setText("3389,5000-5010");
        // Row 2 is what the expected SetAuthType(2) stands for; the page loaded with External
        // selected.
        pRun->widget<QComboBox>("mCbQRDEMethod")->setCurrentIndex(2);
        pRun->widget<QLineEdit>("mLeQRDETimeout")->setText("7000");
        pRun->widget<QCheckBox>("mCbMultipleConn")->setChecked(true);
        pRun->save();
        EXPECT_EQ(m_pMachine->calls(), calls);
    }
}

// One validation setup; an empty strWarning means that no warning is expected.
struct WarningCase
{
    const char *pszWhat;
    const char *pszType;
    int cMB;
    bool f2D;
    QString strWarning;
};

TEST_F(DisplayPageTest, WarningsAboutVideoMemoryAndTwoDimensionalAccelerationLeaveThePageValid)
{
    // The need is in bytes, hence the shift by 20 to get the MB for the third case. That case
    // gives the guest just this amount, enough for the screen, but 2D asks for 12 * 1048576 =
    // 12582912 bytes more, so the warning names the sum. DOS gets no warning even with 1 MB.
    const quint64 cbNeed = QuilGlobal::requiredVideoMemory("WindowsXP", 1);
    const WarningCase aCases[] = {
        {"DOS with 1 MB", "DOS", 1, false, QString()},
        {"Linux with 1 MB", "Linux26", 1, false,
         QString("you have assigned less than <b>%1</b> of video memory which is the minimum amount required to switch "
                 "the virtual machine to fullscreen or seamless mode.")
             .arg(QuilGlobal::formatSize(QuilGlobal::requiredVideoMemory("Linux26", 1), 0, 2))},
        {"Windows with 2D and enough for the screen only", "WindowsXP", int(cbNeed >> 20), true,
         QString("you have assigned less than <b>%1</b> of video memory which is the minimum amount required for HD "
                 "Video to be played efficiently.")
             .arg(QuilGlobal::formatSize(cbNeed + 12 * 1048576, 0, 2))},
        {"Linux with 2D and enough memory", "Linux26", 64, true,
         "you have 2D Video Acceleration enabled. As 2D Video Acceleration is supported for Windows guests only, this "
         "feature will be disabled."},
        {"Windows with 2D and enough memory", "WindowsXP", 128, true, QString()},
    };
    for (const WarningCase &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        m_pMachine->set("VRAMSize", c.cMB);
        m_pMachine->set("Accelerate2DVideoEnabled", c.f2D);
        auto pRun = load(c.pszType);
        // Declared inside the loop so that a text from one case cannot show up in the next, which
        // may expect none.
        QString strWarning;
        EXPECT_TRUE(pRun->validate(strWarning));
        EXPECT_EQ(strWarning, c.strWarning);
        // Validation leaves the 2D box alone, even for the Linux guest whose warning says that the
        // feature will be disabled.
        EXPECT_EQ(pRun->page().is2DVideoAccelerationChecked(), c.f2D);
    }
}

} // namespace displaypagetest
