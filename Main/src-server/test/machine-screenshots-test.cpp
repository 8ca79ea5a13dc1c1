// The machine's saved-picture and saved-size members in process: their argument checks in
// order, the first screen only, the answers of a machine without saved state or with pictures
// missing, and the saved state a session's and a snapshot's machine read.
#include "registered-machine-fixture.h"
#include "saved-display-fixture.h"
#include "snapshot-fixture.h"

#include <server/machine/saved-display.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>

#include <cstring>
#include <functional>

namespace {

namespace fs = std::filesystem;
using savedfix::SavedDisplay;

/** The six members' answers for screen 0, in one record. */
struct PictureAnswers
{
    // E_FAIL is a result that no test here expects, so a field left unset cannot pass for an
    // answer.
    HRESULT hrcGuestSize = E_FAIL, hrcThumbSize = E_FAIL, hrcThumb = E_FAIL, hrcThumbPNG = E_FAIL,
            hrcShotSize = E_FAIL, hrcShot = E_FAIL;
    // The sizes start at 7 rather than 0, so a member that succeeds without writing its outputs is
    // told apart from one that reports 0.
    ULONG cxGuest = 7, cyGuest = 7;
    ULONG cbThumb = 7, cxThumb = 7, cyThumb = 7;
    ULONG cbShot = 7, cxShot = 7, cyShot = 7;
    std::vector<BYTE> thumb, thumbPNG, shot;
    std::vector<std::string> texts; ///< the error texts of the failures, in member order
};

// Gives the bytes a lifetime of their own; an array without elements becomes an empty vector.
std::vector<BYTE> savedArrayBytes(com::SafeArray<BYTE> &a)
{
    return std::vector<BYTE>(a.raw(), a.raw() + a.size());
}

// Makes the six calls in a fixed order and does not stop at a failure. The texts hold one entry
// for each failed call, so their number and order show which members failed: six failures give six
// texts with the guest size first.
PictureAnswers askSavedPictures(IMachine *pMachine)
{
    PictureAnswers a;
    // Fetches the text straight after the failed call, before the next call can replace it, and
    // hands the result through so that it can be stored in the same statement.
    auto const note = [&](HRESULT hrc) {
        if (FAILED(hrc))
            a.texts.push_back(lastErrorText());
        return hrc;
    };
    // Scratch outputs for the three reads. The sizes kept in the record come from the query
    // members only.
    ULONG cx = 0, cy = 0;
    a.hrcGuestSize = note(pMachine->QuerySavedGuestSize(0, &a.cxGuest, &a.cyGuest));
    a.hrcThumbSize = note(pMachine->QuerySavedThumbnailSize(0, &a.cbThumb, &a.cxThumb, &a.cyThumb));
    com::SafeArray<BYTE> thumb, thumbPNG, shot;
    a.hrcThumb = note(pMachine->ReadSavedThumbnailToArray(0, FALSE, &cx, &cy, thumb.outParam()));
    a.hrcThumbPNG = note(pMachine->ReadSavedThumbnailPNGToArray(0, &cx, &cy, thumbPNG.outParam()));
    a.hrcShotSize = note(pMachine->QuerySavedScreenshotPNGSize(0, &a.cbShot, &a.cxShot, &a.cyShot));
    a.hrcShot = note(pMachine->ReadSavedScreenshotPNGToArray(0, &cx, &cy, shot.outParam()));
    // An array must be null exactly when its call failed. A picture that is missing but reported
    // with success has to arrive as an empty array, not as a null one.
    EXPECT_EQ(thumb.isNull(), FAILED(a.hrcThumb));
    EXPECT_EQ(thumbPNG.isNull(), FAILED(a.hrcThumbPNG));
    EXPECT_EQ(shot.isNull(), FAILED(a.hrcShot));
    a.thumb = savedArrayBytes(thumb);
    a.thumbPNG = savedArrayBytes(thumbPNG);
    a.shot = savedArrayBytes(shot);
    return a;
}

class MachineScreenshotsTest : public RegisteredMachineTest
{
protected:
    /** Registers a saved machine whose state file holds the display units. */
    void openSaved(const std::string &strName, const SavedDisplay &display)
    {
        // The state file lies in the Snapshots folder beside the settings file, and the record
        // names it relative to that folder. Both paths have to change together.
        fs::path const file = m_base / "Quillstone VMs" / strName / (strName + ".quil");
        fs::create_directories(file.parent_path() / "Snapshots");
        // A fatal check leaves only this helper, not the test that called it, which is why callers
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(savedfix::writeSavedDisplay((file.parent_path() / "Snapshots/state.sav").string(), display),
                  VINF_SUCCESS);
        settings::MachineConfigFile config = newMachineRecord(strName);
        config.strStateFile = "Snapshots/state.sav";
        ASSERT_NO_FATAL_FAILURE(openRegistered(config, file, m_pMachine));
        ASSERT_EQ(machineState(), MachineState_Saved);
    }
};

TEST_F(MachineScreenshotsTest, ArgumentsAreCheckedInOrderThenTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(openSaved("Checks", savedfix::testCardDisplay()));
    // The lambdas below capture this pointer and the outputs by reference, so they may run only
    // while this test's locals live.
    IMachine *const p = m_pMachine;
    ULONG u = 0;
    com::SafeArray<BYTE> data;
    struct Case
    {
        std::function<HRESULT()> fnCall;
        HRESULT hrc;
        const char *pszText; // the start of the error text; empty: none
    };
    // The calls with a null argument also ask for screen 1, which the picture members refuse with
    // E_NOTIMPL. Getting the argument error instead proves that the arguments are checked first.
    // Where several are null, the first one is named: with the size given and both sides null, the
    // text names aWidth.
    Case const cases[] = {
        {[&] { return p->QuerySavedGuestSize(1, nullptr, nullptr); }, E_INVALIDARG, "Argument puWidth is NULL"},
        {[&] { return p->QuerySavedGuestSize(1, &u, nullptr); }, E_INVALIDARG, "Argument puHeight is NULL"},
        {[&] { return p->QuerySavedThumbnailSize(1, nullptr, nullptr, nullptr); }, E_INVALIDARG,
         "Argument aSize is NULL"},
        {[&] { return p->QuerySavedThumbnailSize(1, &u, nullptr, nullptr); }, E_INVALIDARG, "Argument aWidth is NULL"},
        {[&] { return p->QuerySavedScreenshotPNGSize(1, &u, &u, nullptr); }, E_INVALIDARG, "Argument aHeight is NULL"},
        {[&] { return p->ReadSavedThumbnailToArray(1, TRUE, nullptr, nullptr, nullptr); }, E_INVALIDARG,
         "Argument aWidth is NULL"},
        {[&] { return p->ReadSavedThumbnailPNGToArray(1, &u, nullptr, nullptr); }, E_INVALIDARG,
         "Argument aHeight is NULL"},
        {[&] { return p->ReadSavedScreenshotPNGToArray(1, &u, &u, nullptr); }, E_POINTER,
         "Output argument aData points to invalid memory location"},
        // Sound arguments: the pictures exist for the first screen only, said without a text.
        {[&] { return p->QuerySavedThumbnailSize(1, &u, &u, &u); }, E_NOTIMPL, ""},
        {[&] { return p->QuerySavedScreenshotPNGSize(1, &u, &u, &u); }, E_NOTIMPL, ""},
        {[&] { return p->ReadSavedThumbnailToArray(1, FALSE, &u, &u, data.outParam()); }, E_NOTIMPL, ""},
        {[&] { return p->ReadSavedThumbnailPNGToArray(1, &u, &u, data.outParam()); }, E_NOTIMPL, ""},
        {[&] { return p->ReadSavedScreenshotPNGToArray(1, &u, &u, data.outParam()); }, E_NOTIMPL, ""},
    };
    int iCase = 0;
    for (Case const &c : cases)
    {
        // Names the failing entry by its index in the table, counted from 0.
        SCOPED_TRACE(iCase++);
        EXPECT_EQ(c.fnCall(), c.hrc);
        std::string const strText = lastErrorText();
        // Compares only as many characters as the expected start has, so the rest of the message
        // is free to change.
        EXPECT_EQ(strText.substr(0, std::strlen(c.pszText)), c.pszText);
        // Needed beside the prefix check, since an empty prefix matches any text. For the
        // E_NOTIMPL cases this is the line that demands no text.
        EXPECT_EQ(strText.empty(), !*c.pszText);
    }

    // The guest size asks the file for any screen.
    ULONG cx = 0, cy = 0;
    // The screen that the picture members just refused succeeds here. The test card display has
    // two screens, so index 2 is the first one to fail.
    EXPECT_EQ(p->QuerySavedGuestSize(1, &cx, &cy), S_OK) << lastErrorText();
    EXPECT_EQ(cx, 800u);
    EXPECT_EQ(cy, 600u);
    EXPECT_EQ(p->QuerySavedGuestSize(2, &cx, &cy), QUIL_E_RUNTIME_ERROR);
    EXPECT_EQ(lastErrorText(), "Saved guest size is not available (VERR_INVALID_PARAMETER)");
}

TEST_F(MachineScreenshotsTest, WithoutSavedStateEveryAnswerIsAFailure)
{
    registerNewMachine("Off");
    com::Bstr bstr("x");
    ASSERT_EQ(m_pMachine->get_StateFilePath(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "");
    PictureAnswers const a = askSavedPictures(m_pMachine);
    for (HRESULT hrc : {a.hrcGuestSize, a.hrcThumbSize, a.hrcThumb, a.hrcThumbPNG, a.hrcShotSize, a.hrcShot})
        EXPECT_EQ(hrc, QUIL_E_RUNTIME_ERROR);
    std::string const strShot = "Saved screenshot data is not available (VERR_NOT_SUPPORTED)";
    std::string const strGuest = "Saved guest size is not available (VERR_NOT_SUPPORTED)";
    std::string const strPNG = "Saved screenshot thumbnail data is not available (VERR_NOT_SUPPORTED)";
    // The order is that of the calls in askSavedPictures. The last entry, from the screenshot
    // read, has a wording of its own, so the list cannot be shortened to one repeated text.
    EXPECT_EQ(a.texts, (std::vector<std::string>{strGuest, strShot, strShot, strShot, strShot, strPNG}));
}

TEST_F(MachineScreenshotsTest, MissingAndUnencodablePictures)
{
    // No pictures at all: the reader finds nothing and says so with success.
    SavedDisplay none;
    // One monitor is still given, so the guest size succeeds and the list of texts can be entirely
    // empty.
    none.monitors = {{640, 480}};
    ASSERT_NO_FATAL_FAILURE(openSaved("None", none));
    PictureAnswers a = askSavedPictures(m_pMachine);
    EXPECT_EQ(a.texts, std::vector<std::string>{});
    // All six must have changed from their initial 7 to 0, which shows that the members wrote
    // them.
    EXPECT_EQ(std::vector<ULONG>({a.cbThumb, a.cxThumb, a.cyThumb, a.cbShot, a.cxShot, a.cyShot}),
              std::vector<ULONG>(6, 0));
    EXPECT_TRUE(a.thumb.empty() && a.thumbPNG.empty() && a.shot.empty());

    // A thumbnail of four pixels whose sides are 0 cannot be encoded: the PNG is empty, and
    // still no failure. A screenshot block without a picture fails.
    SavedDisplay odd;
    // Both sides are 0 while eight bytes of pixel data are present, so the raw read and the PNG
    // read have to part ways.
    odd.blocks = {savedfix::pictureBlock(kSavedScreenshotThumbnail, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
                  savedfix::emptyBlock(kSavedScreenshotPNG)};
    ASSERT_NO_FATAL_FAILURE(openSaved("Odd", odd));
    // The new record replaces the old one whole, so no text or size from the first machine
    // remains.
    a = askSavedPictures(m_pMachine);
    EXPECT_EQ(a.hrcThumb, S_OK);
    // The length follows the stored bytes, not the sides of 0. In each group of four the first and
    // third bytes change places and the fourth becomes 0xFF: 1, 2, 3, 4 turns into 3, 2, 1, 0xFF.
    EXPECT_EQ(a.thumb, (std::vector<BYTE>{3, 2, 1, 0xFF, 7, 6, 5, 0xFF}));
    EXPECT_EQ(a.hrcThumbPNG, S_OK);
    EXPECT_TRUE(a.thumbPNG.empty());
    EXPECT_EQ(a.hrcShotSize, QUIL_E_RUNTIME_ERROR);
    EXPECT_EQ(a.hrcShot, QUIL_E_RUNTIME_ERROR);
    // The screenshot read is the last call made, so its text is the last in the list.
    EXPECT_EQ(a.texts.back(), "Saved screenshot thumbnail data is not available (VERR_NOT_SUPPORTED)");
    EXPECT_EQ(a.hrcGuestSize, QUIL_E_RUNTIME_ERROR); // no "DisplayData" unit
}

TEST_F(MachineScreenshotsTest, ASessionMachineReadsTheSameSavedState)
{
    SavedDisplay display;
    display.monitors = {{1280, 1024}};
    ASSERT_NO_FATAL_FAILURE(openSaved("Shared", display));
    lockWrite(m_pMachine);
    ULONG cx = 0, cy = 0;
    // Asked through the session's machine, not through m_pMachine, once the lock is taken; the
    // size must be the one written to the file.
    EXPECT_EQ(m_pSM->QuerySavedGuestSize(0, &cx, &cy), S_OK) << lastErrorText();
    EXPECT_EQ(cx, 1280u);
    EXPECT_EQ(cy, 1024u);
}

class SnapshotScreenshotsTest : public snapfix::SnapshotTest
{
protected:
    void SetUp() override
    {
        SnapshotTest::SetUp();
        useOwnRuntimeDir();
    }
    void TearDown() override
    {
        // Takes down in the reverse order of the set-up: the fixture lets go of its machine before
        // the root is closed, and the base class cleans up last.
        m_pMachine.setNull();
        closeRoot();
        SnapshotTest::TearDown();
    }
};

TEST_F(SnapshotScreenshotsTest, ASnapshotsMachineShowsItsSnapshotsPictures)
{
    SavedDisplay display;
    display.blocks = {savedfix::pictureBlock(kSavedScreenshotThumbnail, 1, 1, {0x10, 0x20, 0x30, 0})};
    display.monitors = {{1024, 768}};
    writeFixture();
    // Written after the fixture's files and before the snapshot's machine is asked, so the answers
    // below come from this display.
    ASSERT_EQ(savedfix::writeSavedDisplay(stateFileS1().string(), display), VINF_SUCCESS);

    ComPtr<IMachine> pS1Machine;
    ASSERT_EQ(findSnapshot("S1")->get_Machine(pS1Machine.asOutParam()), S_OK);
    PictureAnswers const a = askSavedPictures(pS1Machine);
    EXPECT_EQ(a.hrcGuestSize, S_OK);
    EXPECT_EQ(a.cxGuest, 1024u);
    EXPECT_EQ(a.cyGuest, 768u);
    // The single stored pixel 0x10, 0x20, 0x30, 0 comes back with its outer colours exchanged and
    // its fourth byte set to 0xFF.
    EXPECT_EQ(a.thumb, (std::vector<BYTE>{0x30, 0x20, 0x10, 0xFF}));
    // The machine itself has no saved state of its own.
    ULONG cx = 0, cy = 0;
    // The same question that the snapshot's machine answered with 1024 x 768 fails here, so the
    // two do not share a saved state.
    EXPECT_EQ(m_pMachine->QuerySavedGuestSize(0, &cx, &cy), QUIL_E_RUNTIME_ERROR);
    lastErrorText();
}

} // namespace
