// ISO 9660 images made by xorriso: a file's place in the image and its bytes read through the
// image's own handle, a missing file, and a file that holds no image.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/isofs.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder with a small ISO image in it. The image is made by the external
// program xorriso, so the tests can run only where that is installed.
class IsoFsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char szTemplate[] = "/tmp/quilrt-iso-XXXXXX";
        m_dir = ::mkdtemp(szTemplate);
        fs::create_directories(m_dir / "media" / "SUB");
        std::ofstream(m_dir / "media" / "SUB" / "SETUP.EXE", std::ios::binary) << m_data;
        std::string const cmd = "xorriso -as mkisofs -quiet -iso-level 3 -o '" + (m_dir / "m.iso").string() + "' '"
                              + (m_dir / "media").string() + "' >/dev/null 2>&1";
        // A failed assertion here keeps the test body from running against an image that was never
        // made.
        ASSERT_EQ(0, std::system(cmd.c_str()));
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    // 5003 bytes fill two sectors of 2048 and 907 bytes of a third, so a size rounded to whole
    // sectors would show.
    std::string m_data = std::string(5000, 'q') + "end";
};

TEST_F(IsoFsTest, FindsAFileAndItsBytes)
{
    PRTISOFSFILE pIso = nullptr;
    ASSERT_EQ(VINF_SUCCESS, RTIsoFsOpen(&pIso, (m_dir / "m.iso").c_str()));
    uint32_t off = 0;
    size_t cb = 0;
    ASSERT_EQ(VINF_SUCCESS, RTIsoFsGetFileInfo(pIso, "SUB/SETUP.EXE", &off, &cb));
    // File data starts at a sector boundary, so the byte offset divides by 2048.
    EXPECT_EQ(0u, off % 2048);
    ASSERT_EQ(m_data.size(), cb);
    std::string bytes(cb, '\0');
    ASSERT_EQ(VINF_SUCCESS, RTFileSeek(RTIsoFsFileHandle(pIso), off, RTFILE_SEEK_BEGIN, nullptr));
    ASSERT_EQ(VINF_SUCCESS, RTFileRead(RTIsoFsFileHandle(pIso), bytes.data(), cb, nullptr));
    EXPECT_EQ(m_data, bytes);
    EXPECT_EQ(VERR_FILE_NOT_FOUND, RTIsoFsGetFileInfo(pIso, "SUB/OTHER.EXE", &off, &cb));
    EXPECT_EQ(VERR_FILE_NOT_FOUND, RTIsoFsGetFileInfo(pIso, "SUB", &off, &cb));   // a folder is no file
    RTIsoFsClose(pIso);
}

TEST_F(IsoFsTest, RefusesWhatIsNoImage)
{
    std::ofstream(m_dir / "plain", std::ios::binary) << "plain text";
    PRTISOFSFILE pIso = nullptr;
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTIsoFsOpen(&pIso, (m_dir / "plain").c_str()));
    EXPECT_TRUE(RT_FAILURE(RTIsoFsOpen(&pIso, (m_dir / "missing").c_str())));
    // Closing a null handle has to be harmless.
    RTIsoFsClose(nullptr);
}

} // namespace
