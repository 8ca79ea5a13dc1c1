// What the VM window does when the guest fails: guru meditation (screenshots into the log folder,
// then the question), the guest's runtime errors by kind, and a power-up that fails.
#include <gtest/gtest.h>

#include "machine-window-fixture.h"

#include <vmwindow/UISession.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace machinewindowtest {

namespace {

/** Answers as the recorder does, and notes whether the guru screenshot was there when asked. */
class GuruRecorder : public Recorder
{
public:
    // Only the guru question gets special treatment; any other box goes straight to the base
    // recorder, which does the recording in both cases. The presence of the file is read before
    // delegating, so the flag reflects the moment the question came up.
    int run(QIMessageBox *pBox, QuilProblemReporter::Type enmType) override
    {
        if (enmType != QuilProblemReporter::GuruMeditation)
            return Recorder::run(pBox, enmType);
        fShotBeforeQuestion = QFileInfo::exists(strShot);
        // Replaces the whole script instead of appending, so the answer to this question is
        // iGuruAnswer whatever was queued before.
        script = {{iGuruAnswer, false}};
        return Recorder::run(pBox, enmType);
    }

    int iGuruAnswer = QIMessageBox::Ok;
    // Full path of the first screen's picture. It has to be set before the recorder is installed;
    // while it is empty the check finds no file and the flag stays false.
    QString strShot;
    bool fShotBeforeQuestion = false;
};

/** Takes the recorded boxes of the type out of the recorder (the fixture fails on any left). */
std::vector<::Shown> takeShown(Recorder *pBoxes, QuilProblemReporter::Type enmType)
{
    std::vector<::Shown> taken;
    // erase() returns the element after the removed one, so the iterator advances only in the else
    // branch; stepping after an erase as well would skip a box. The order of both the taken and
    // the remaining boxes is kept.
    for (auto it = pBoxes->shown.begin(); it != pBoxes->shown.end();)
        if (it->enmType == enmType)
        {
            taken.push_back(*it);
            it = pBoxes->shown.erase(it);
        }
        else
            ++it;
    return taken;
}

} // namespace

/* One machine per process: each answer is a test of its own. */
class GuruMeditation : public MachineWindowProcess, public ::testing::WithParamInterface<bool>
{
};

// The parameter is the answer: true for OK, false for Ignore. Both runs share the checks of the
// box and the picture and part only at the end.
TEST_P(GuruMeditation, ScreenshotIntoTheLogFolderThenTheQuestion)
{
    bool const fPowerOff = GetParam();
    /* Meditates some 2 s after its start, long after the window came up. */
    CMachine machine = createMachine("Alpha", {{"QuilInternal/FakeGuest/GuruAfter", "200"}});
    auto pRecorder = std::make_unique<GuruRecorder>();
    // The raw pointer is taken before setPresenter() receives the unique_ptr, which is null after
    // the move. Path and answer are set through it first, so the recorder is complete before a box
    // can reach it.
    GuruRecorder *pGuru = pRecorder.get();
    m_pBoxes = pGuru;
    pGuru->strShot = machine.GetLogFolder() + "/Quil.png";
    if (!fPowerOff)
        pGuru->iGuruAnswer = QIMessageBox::Ignore;
    QuilProblemReporter::instance().setPresenter(std::move(pRecorder));

    CSession session = QuilGlobal::instance().openSession(machine.GetId());
    ASSERT_TRUE(session.hasInterface());
    new UIMachine(&m_pMachine, session);
    // This wait only looks and leaves the box in the recorder; takeShown() below removes it, so
    // that the fixture finds nothing left over.
    ASSERT_TRUE(waitFor([pGuru] {
        for (const ::Shown &shown : pGuru->shown)
            if (shown.enmType == QuilProblemReporter::GuruMeditation)
                return true;
        return false;
    }));
    std::vector<::Shown> const guru = takeShown(pGuru, QuilProblemReporter::GuruMeditation);
    ASSERT_EQ(guru.size(), 1u);
    // The box shows the folder with the platform's separators, so the expected path is converted
    // the same way.
    EXPECT_TRUE(guru[0].strText.contains(QDir::toNativeSeparators(machine.GetLogFolder())))
        << guru[0].strText.toStdString();
    EXPECT_TRUE(pGuru->fShotBeforeQuestion) << "the screenshot is written before the question";
    QImage const shot(pGuru->strShot);
    EXPECT_EQ(shot.size(), QSize(800, 600));
    EXPECT_FALSE(QFileInfo::exists(machine.GetLogFolder() + "/Quil.1.png")) << "one screen, one picture";

    if (fPowerOff)
    {
        /* OK powers the machine off, and the window goes with it. */
        EXPECT_TRUE(waitFor([this] { return m_pMachine == nullptr; }));
        // The window's end and the machine's state are waited for separately, because one does not
        // imply that the other has been reached.
        EXPECT_TRUE(waitFor([&machine] { return machine.GetState() == KMachineState_PoweredOff; }));
        return;
    }
    /* Ignore leaves it stuck for debugging, the window open. */
    ASSERT_NE(m_pMachine, nullptr);
    EXPECT_EQ(m_pMachine->uisession()->machineState(), KMachineState_Stuck);
    EXPECT_EQ(machine.GetState(), KMachineState_Stuck);
    EXPECT_TRUE(m_pMachine->uisession()->isGuestResizeIgnored()) << "a stuck guest's resizes are not followed";
    // After Ignore nothing else ends the machine, so the test powers it off itself. A null
    // progress skips the wait of at most 60 s, and the window still has to go.
    CProgress progress = m_pMachine->uisession()->session().GetConsole().PowerDown();
    if (progress.hasInterface())
        progress.WaitForCompletion(60000);
    EXPECT_TRUE(waitFor([this] { return m_pMachine == nullptr; }));
}

TEST_F(MachineWindowProcess, GuruWithThreeMonitorsWritesAPictureOfEachScreenBeforeTheQuestion)
{
    CMachine machine = createMachine("Alpha", {{"QuilInternal/FakeGuest/GuruAfter", "200"}},
                                     [](CMachine &m) { m.SetMonitorCount(3); });
    QString const strFolder = machine.GetLogFolder();
    /* The question notes which pictures were there when it was asked. */
    class ThreeShots : public Recorder
    {
    public:
        // Names are appended in screen order, so comparing with the full list shows that all three
        // pictures existed at the question. A missing picture shortens the list, and a second
        // question would lengthen it.
        int run(QIMessageBox *pBox, QuilProblemReporter::Type enmType) override
        {
            if (enmType == QuilProblemReporter::GuruMeditation)
                for (const char *pszName : {"/Quil.png", "/Quil.1.png", "/Quil.2.png"})
                    if (QFileInfo::exists(strFolder + pszName))
                        present << pszName;
            return Recorder::run(pBox, enmType);
        }
        QString strFolder;
        QStringList present;
    };
    auto pRecorder = std::make_unique<ThreeShots>();
    ThreeShots *pShots = pRecorder.get();
    pShots->strFolder = strFolder;
    m_pBoxes = pShots;
    QuilProblemReporter::instance().setPresenter(std::move(pRecorder));

    CSession session = QuilGlobal::instance().openSession(machine.GetId());
    ASSERT_TRUE(session.hasInterface());
    new UIMachine(&m_pMachine, session);
    std::vector<::Shown> guru;
    // Unlike a wait that only looks, this predicate removes the boxes while polling, so they are
    // collected in a vector outside the lambda; otherwise the box found would be lost.
    ASSERT_TRUE(waitFor([pShots, &guru] {
        for (::Shown &shown : takeShown(pShots, QuilProblemReporter::GuruMeditation))
            guru.push_back(shown);
        return !guru.empty();
    }));
    EXPECT_EQ(pShots->present, QStringList({"/Quil.png", "/Quil.1.png", "/Quil.2.png"}));
    EXPECT_EQ(QImage(strFolder + "/Quil.png").size(), QSize(800, 600));
    /* The other screens show the colour of their index. */
    QImage const second(strFolder + "/Quil.1.png"), third(strFolder + "/Quil.2.png");
    // pixel() returns alpha in the top byte, which the mask drops: an opaque 0xFFC00000 compares
    // as 0xC00000.
    EXPECT_EQ(second.pixel(10, 10) & 0xFFFFFF, 0xC00000u);
    EXPECT_EQ(third.pixel(10, 10) & 0xFFFFFF, 0x0000C0u);
    EXPECT_TRUE(waitFor([this] { return m_pMachine == nullptr; }));
}

// The generator turns the parameter into the last part of the test's name, as in
// Answers/GuruMeditation.ScreenshotIntoTheLogFolderThenTheQuestion/OkPowersOff.
INSTANTIATE_TEST_SUITE_P(Answers, GuruMeditation, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("OkPowersOff") : std::string("IgnoreStaysStuck");
                         });

struct RuntimeErrorRow
{
    const char *pszName;
    // The kind, the error's id and then the text, separated by spaces: "fatal DrvVD_DISKFULL The
    // disk is full". The test looks for the id and the text in the box's details.
    const char *pszScript;
    // The kind of box to wait for and take. A box of another kind stays in the recorder.
    QuilProblemReporter::Type enmType;
    const char *pszSeverity;
    KMachineState enmAfter; ///< the machine once the box is answered (PoweredOff: the window went)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row;
// without it a failure would print the row's raw bytes.
void PrintTo(const RuntimeErrorRow &row, std::ostream *pOs)
{
    *pOs << row.pszName;
}

class RuntimeErrors : public MachineWindowProcess, public ::testing::WithParamInterface<RuntimeErrorRow>
{
};

TEST_P(RuntimeErrors, ShownByKindWithTheirIdAndText)
{
    const RuntimeErrorRow &row = GetParam();
    CMachine machine = createMachine("Alpha", {{"QuilInternal/FakeGuest/RuntimeError", row.pszScript}});
    CSession session = QuilGlobal::instance().openSession(machine.GetId());
    ASSERT_TRUE(session.hasInterface());
    new UIMachine(&m_pMachine, session);
    Recorder *pBoxes = m_pBoxes;
    ASSERT_TRUE(waitFor([pBoxes, &row] {
        for (const ::Shown &shown : pBoxes->shown)
            if (shown.enmType == row.enmType)
                return true;
        return false;
    }));
    std::vector<::Shown> const boxes = takeShown(pBoxes, row.enmType);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].strDetails.contains("DrvVD_DISKFULL")) << boxes[0].strDetails.toStdString();
    EXPECT_TRUE(boxes[0].strDetails.contains("The disk is full")) << boxes[0].strDetails.toStdString();
    EXPECT_TRUE(boxes[0].strDetails.contains(row.pszSeverity)) << boxes[0].strDetails.toStdString();
    if (row.enmAfter == KMachineState_PoweredOff)
    {
        /* A fatal error powers the machine off once the box is answered. */
        EXPECT_TRUE(waitFor([this] { return m_pMachine == nullptr; }));
        EXPECT_TRUE(waitFor([&machine] { return machine.GetState() == KMachineState_PoweredOff; }));
        return;
    }
    ASSERT_NE(m_pMachine, nullptr);
    // The box can be recorded before the state has changed, hence a wait and not a single
    // comparison. The predicate reads m_pMachine on every poll, which relies on the window staying
    // open for these kinds.
    EXPECT_TRUE(waitFor([this, &row] { return m_pMachine->uisession()->machineState() == row.enmAfter; }));
}

// pszName becomes the test's name suffix, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RuntimeErrors,
    ::testing::Values(
        RuntimeErrorRow{"Fatal", "fatal DrvVD_DISKFULL The disk is full", QuilProblemReporter::Critical,
                        "Fatal Error", KMachineState_PoweredOff},
        RuntimeErrorRow{"Warning", "warning DrvVD_DISKFULL The disk is full", QuilProblemReporter::Warning,
                        "Warning", KMachineState_Running},
        RuntimeErrorRow{"PausingWarning", "pause DrvVD_DISKFULL The disk is full", QuilProblemReporter::Error,
                        "Non-Fatal Error", KMachineState_Paused}),
    [](const ::testing::TestParamInfo<RuntimeErrorRow> &info) { return std::string(info.param.pszName); });

TEST_F(MachineWindowProcess, AFailedPowerUpShowsTheStartFailureAndClosesTheWindow)
{
    /* A script the monitor refuses: the machine's creation fails under the start-up progress. */
    CMachine machine = createMachine("Alpha", {{"QuilInternal/FakeGuest/RuntimeError", "severe"}});
    CSession session = QuilGlobal::instance().openSession(machine.GetId());
    ASSERT_TRUE(session.hasInterface());
    new UIMachine(&m_pMachine, session);
    // The closing of the window is the signal here, and the boxes are read only afterwards. This
    // works because the recorder is not owned by the window.
    EXPECT_TRUE(waitFor([this] { return m_pMachine == nullptr; })) << "the window closes";
    std::vector<::Shown> const boxes = takeShown(m_pBoxes, QuilProblemReporter::Error);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, "Failed to start the virtual machine <b>Alpha</b>.");
    EXPECT_TRUE(boxes[0].strDetails.contains("is not of the form")) << boxes[0].strDetails.toStdString();
    // The session is released on its own schedule, so the unlock is awaited before the state is
    // read. The last check rules out only Running and leaves open which state a failed start ends
    // in.
    EXPECT_TRUE(waitFor([&machine] { return machine.GetSessionState() == KSessionState_Unlocked; }));
    EXPECT_NE(machine.GetState(), KMachineState_Running);
}

} // namespace machinewindowtest
