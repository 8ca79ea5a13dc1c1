// The saved pictures and screen sizes through the server program: the fake front end saves
// the machine with the display units of a test card, and a client reads them back.
#include "front-end-fixture.h"
#include "picture-test-support.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using picturetest::colourBytes;
using picturetest::decodePNG;
using picturetest::makeTestCard;

// One machine is questioned twice, first powered off and then saved, so the failures and the
// answers come from the same object. Between the two stages the test launches the front end and
// waits for its log to report the closing. It then goes from sizes to raw pixels to PNGs, decoding
// each PNG and comparing it with a test card built again at the same size. The output variables
// are reused from call to call, so each check has to stand before the next call overwrites them.
class MachineScreenshotsProcessTest : public FrontEndProcessTest
{
protected:
    // Copies the pixels out, because the array ends with this function. The checks here do not
    // stop the test, so a caller has to assert the size before it reads any bytes.
    std::vector<BYTE> thumbnail(BOOL fBGR)
    {
        ULONG cx = 0, cy = 0;
        com::SafeArray<BYTE> data;
        EXPECT_EQ(m_pMachine->ReadSavedThumbnailToArray(0, fBGR, &cx, &cy, data.outParam()), S_OK)
            << lastErrorText();
        EXPECT_EQ(cx, 64u);
        EXPECT_EQ(cy, 48u);
        return std::vector<BYTE>(data.raw(), data.raw() + data.size());
    }
};

TEST_F(MachineScreenshotsProcessTest, ASavedMachineShowsItsScreens)
{
    ULONG u1 = 0, u2 = 0, u3 = 0;
    com::SafeArray<BYTE> data;
    // Powered off: no saved state, every answer a failure.
    com::Bstr bstrPath("x");
    // The string starts as "x", so finding it empty shows that the getter wrote to it.
    ASSERT_EQ(m_pMachine->get_StateFilePath(bstrPath.asOutParam()), S_OK);
    EXPECT_EQ(com::Utf8Str(bstrPath), "");
    EXPECT_EQ(m_pMachine->QuerySavedGuestSize(0, &u1, &u2), QUIL_E_RUNTIME_ERROR);
    EXPECT_EQ(lastErrorText(), "Saved guest size is not available (VERR_NOT_SUPPORTED)");
    EXPECT_EQ(m_pMachine->QuerySavedThumbnailSize(0, &u1, &u2, &u3), QUIL_E_RUNTIME_ERROR);
    EXPECT_EQ(m_pMachine->ReadSavedThumbnailToArray(0, TRUE, &u1, &u2, data.outParam()), QUIL_E_RUNTIME_ERROR);
    EXPECT_EQ(m_pMachine->ReadSavedThumbnailPNGToArray(0, &u1, &u2, data.outParam()), QUIL_E_RUNTIME_ERROR);
    EXPECT_EQ(m_pMachine->QuerySavedScreenshotPNGSize(0, &u1, &u2, &u3), QUIL_E_RUNTIME_ERROR);
    EXPECT_EQ(m_pMachine->ReadSavedScreenshotPNGToArray(0, &u1, &u2, data.outParam()), QUIL_E_RUNTIME_ERROR);
    EXPECT_EQ(lastErrorText(), "Saved screenshot thumbnail data is not available (VERR_NOT_SUPPORTED)");

    ComPtr<FakeSession> pSession;
    launch("save", pSession);
    // The launch alone does not mean that the save is done. Reading the state before the log
    // reports the closing could catch the machine midway.
    ASSERT_TRUE(waitFor([&] { return log().find("closing") != std::string::npos; })) << log();
    ASSERT_EQ(machineState(), MachineState_Saved) << log();

    // The saved size of each screen; the file has two.
    ASSERT_EQ(m_pMachine->QuerySavedGuestSize(0, &u1, &u2), S_OK) << lastErrorText();
    EXPECT_EQ(std::make_pair(u1, u2), std::make_pair(640u, 480u));
    ASSERT_EQ(m_pMachine->QuerySavedGuestSize(1, &u1, &u2), S_OK) << lastErrorText();
    EXPECT_EQ(std::make_pair(u1, u2), std::make_pair(800u, 600u));
    EXPECT_EQ(m_pMachine->QuerySavedGuestSize(2, &u1, &u2), QUIL_E_RUNTIME_ERROR);
    EXPECT_EQ(lastErrorText(), "Saved guest size is not available (VERR_INVALID_PARAMETER)");

    // The thumbnail: its size, and its pixels in either order with the fourth byte 0xFF.
    ASSERT_EQ(m_pMachine->QuerySavedThumbnailSize(0, &u1, &u2, &u3), S_OK) << lastErrorText();
    // 64 x 48 pixels of four bytes each make 12288.
    EXPECT_EQ(u1, 12288u);
    EXPECT_EQ(std::make_pair(u2, u3), std::make_pair(64u, 48u));
    std::vector<BYTE> const rgb = thumbnail(FALSE);
    // Fatal on purpose: the next check reads the first four bytes and must not run on a shorter
    // vector.
    ASSERT_EQ(rgb.size(), 12288u);
    EXPECT_EQ(std::vector<BYTE>(rgb.begin(), rgb.begin() + 4), (std::vector<BYTE>{0x30, 0x20, 0x10, 0xFF}));
    std::vector<BYTE> const bgr = thumbnail(TRUE);
    ASSERT_EQ(bgr.size(), 12288u);
    // The same first pixel as above with its first and third bytes exchanged; 0x20 and the final
    // 0xFF keep their places.
    EXPECT_EQ(std::vector<BYTE>(bgr.begin(), bgr.begin() + 4), (std::vector<BYTE>{0x10, 0x20, 0x30, 0xFF}));

    // Both PNGs decode to exactly the saved pixels.
    ASSERT_EQ(m_pMachine->ReadSavedThumbnailPNGToArray(0, &u1, &u2, data.outParam()), S_OK) << lastErrorText();
    EXPECT_EQ(std::make_pair(u1, u2), std::make_pair(64u, 48u));
    picturetest::DecodedPNG png = decodePNG(data.raw(), data.size());
    ASSERT_TRUE(png.fOk);
    EXPECT_EQ(std::make_pair(png.cx, png.cy), std::make_pair(64u, 48u));
    // The whole picture is compared, not only its first pixel, so a shifted row or a swapped
    // colour fails here.
    EXPECT_TRUE(png.bgr == colourBytes(makeTestCard(64, 48)));

    ASSERT_EQ(m_pMachine->QuerySavedScreenshotPNGSize(0, &u1, &u2, &u3), S_OK) << lastErrorText();
    EXPECT_EQ(std::make_pair(u2, u3), std::make_pair(640u, 480u));
    // The sizes go to u2 and u3 so that u1 still holds the byte count from the query above, which
    // must equal the length of the array.
    ASSERT_EQ(m_pMachine->ReadSavedScreenshotPNGToArray(0, &u2, &u3, data.outParam()), S_OK) << lastErrorText();
    EXPECT_EQ(data.size(), u1);
    png = decodePNG(data.raw(), data.size());
    ASSERT_TRUE(png.fOk);
    EXPECT_EQ(std::make_pair(png.cx, png.cy), std::make_pair(640u, 480u));
    EXPECT_TRUE(png.bgr == colourBytes(makeTestCard(640, 480)));

    // Only the first screen has pictures.
    EXPECT_EQ(m_pMachine->QuerySavedThumbnailSize(1, &u1, &u2, &u3), E_NOTIMPL);
    EXPECT_EQ(m_pMachine->ReadSavedThumbnailToArray(1, FALSE, &u1, &u2, data.outParam()), E_NOTIMPL);
    EXPECT_EQ(m_pMachine->ReadSavedThumbnailPNGToArray(1, &u1, &u2, data.outParam()), E_NOTIMPL);
    EXPECT_EQ(m_pMachine->QuerySavedScreenshotPNGSize(1, &u1, &u2, &u3), E_NOTIMPL);
    EXPECT_EQ(m_pMachine->ReadSavedScreenshotPNGToArray(1, &u1, &u2, data.outParam()), E_NOTIMPL);
}

} // namespace
