// The saved-state picture and screen-size readers over files of the saved-state writer: sound
// files, the cases the format leaves open, and damaged or hostile blocks.
#include "picture-test-support.h"
#include "saved-display-fixture.h"

#include <server/machine/saved-display.h>

#include <glue/utf8str.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using savedfix::PictureBlock;
using savedfix::SavedDisplay;

class SavedDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/quil-saved-display-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_dir = szTemplate;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string write(const SavedDisplay &display)
    {
        std::string const strPath = (m_dir / ("f" + std::to_string(m_cFiles++) + ".sav")).string();
        EXPECT_EQ(savedfix::writeSavedDisplay(strPath, display), VINF_SUCCESS);
        return strPath;
    }

    fs::path m_dir;
    int m_cFiles = 0;
};

/** A picture as the reader hands it out, released at the end of the scope. */
struct ReadPicture
{
    ~ReadPicture() { releaseSavedDisplayScreenshot(pu8); }
    int rc = VERR_INTERNAL_ERROR;
    uint8_t *pu8 = nullptr;
    uint32_t cb = 0xdead, cx = 0xdead, cy = 0xdead;
};

void readSavedPictureOf(const std::string &strPath, uint32_t uType, ReadPicture &r)
{
    r.rc = readSavedDisplayScreenshot(com::Utf8Str(strPath.c_str()), uType, &r.pu8, &r.cb, &r.cx, &r.cy);
}

PictureBlock pictureBlockClaiming(uint32_t cbSize, uint32_t uType, uint32_t cx, uint32_t cy, size_t cbData)
{
    PictureBlock block = savedfix::pictureBlock(uType, cx, cy, std::vector<uint8_t>(cbData, 0x5a));
    block.cbSize = cbSize;
    return block;
}

TEST_F(SavedDisplayTest, TheSavedCardReadsBack)
{
    std::string const strPath = write(savedfix::testCardDisplay());
    ReadPicture thumb;
    readSavedPictureOf(strPath, kSavedScreenshotThumbnail, thumb);
    ASSERT_EQ(thumb.rc, VINF_SUCCESS);
    EXPECT_EQ(thumb.cb, 64u * 48u * 4u);
    EXPECT_EQ(thumb.cx, 64u);
    EXPECT_EQ(thumb.cy, 48u);
    EXPECT_TRUE(std::vector<uint8_t>(thumb.pu8, thumb.pu8 + thumb.cb) == picturetest::makeTestCard(64, 48));

    ReadPicture shot;
    readSavedPictureOf(strPath, kSavedScreenshotPNG, shot);
    ASSERT_EQ(shot.rc, VINF_SUCCESS);
    EXPECT_EQ(shot.cx, 640u);
    EXPECT_EQ(shot.cy, 480u);
    picturetest::DecodedPNG const png = picturetest::decodePNG(shot.pu8, shot.cb);
    ASSERT_TRUE(png.fOk);
    EXPECT_TRUE(png.bgr == picturetest::colourBytes(picturetest::makeTestCard(640, 480)));
}

TEST_F(SavedDisplayTest, PictureCases)
{
    std::vector<uint8_t> const png = {0x89, 'P', 'N', 'G', 1, 2, 3, 4};
    PictureBlock const shot = savedfix::pictureBlock(kSavedScreenshotPNG, 2, 1, png);
    struct Case
    {
        const char *pszWhat;
        SavedDisplay display;
        uint32_t uType;
        int rc;
        uint32_t cb, cx, cy; // on success
    };
    auto const blocks = [](std::vector<PictureBlock> v, uint32_t uVersion = 0x10001) {
        SavedDisplay d;
        d.blocks = std::move(v);
        d.uScreenshotVersion = uVersion;
        return d;
    };
    SavedDisplay noUnit;
    noUnit.fScreenshotUnit = false;
    std::vector<Case> const cases = {
        {"wanted block without a picture", blocks({savedfix::emptyBlock(0), shot}), 0, VERR_NOT_SUPPORTED, 0, 0, 0},
        {"the other block of that file", blocks({savedfix::emptyBlock(0), shot}), 1, VINF_SUCCESS, 8, 2, 1},
        {"no block of the type", blocks({shot}), 0, VINF_SUCCESS, 0, 0, 0},
        {"no blocks", blocks({}), 1, VINF_SUCCESS, 0, 0, 0},
        {"thumbnail of 10 bytes", blocks({pictureBlockClaiming(18, 0, 2, 1, 10), shot}), 0, VERR_SSM_UNEXPECTED_DATA,
         0, 0, 0},
        {"PNG beside a 10-byte thumbnail", blocks({pictureBlockClaiming(18, 0, 2, 1, 10), shot}), 1, VINF_SUCCESS, 8,
         2, 1},
        {"thumbnail short of its size", blocks({savedfix::pictureBlock(0, 64, 48, std::vector<uint8_t>(64 * 47 * 4))}),
         0, VERR_SSM_UNEXPECTED_DATA, 0, 0, 0},
        {"thumbnail whose size overflows 32 bits",
         blocks({savedfix::pictureBlock(0, 0x10000, 0x10000, std::vector<uint8_t>(16))}), 0, VERR_SSM_UNEXPECTED_DATA,
         0, 0, 0},
        {"thumbnail of 2 x 1", blocks({savedfix::pictureBlock(0, 2, 1, std::vector<uint8_t>(8))}), 0, VINF_SUCCESS,
         8, 2, 1},
        {"block claiming 3 GiB", blocks({pictureBlockClaiming(0xC0000000, 0, 64, 48, 16)}), 0,
         VERR_SSM_UNEXPECTED_DATA, 0, 0, 0},
        {"block of 64 MiB and a byte", blocks({pictureBlockClaiming(64 * 1024 * 1024 + 1, 1, 1, 1, 16)}), 1,
         VERR_SSM_UNEXPECTED_DATA, 0, 0, 0},
        {"block of 64 MiB", blocks({pictureBlockClaiming(64 * 1024 * 1024, 1, 1, 1, 64 * 1024 * 1024 - 8)}), 1,
         VINF_SUCCESS, 64 * 1024 * 1024 - 8, 1, 1},
        {"3 GiB block skipped to reach another", blocks({pictureBlockClaiming(0xC0000000, 0, 64, 48, 16), shot}), 1,
         VERR_SSM_LOADED_TOO_MUCH, 0, 0, 0},
        {"unit version 0x10002", blocks({shot}, 0x10002), 1, VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION, 0, 0, 0},
        {"no unit", noUnit, 1, VERR_SSM_UNIT_NOT_FOUND, 0, 0, 0},
    };
    for (Case const &c : cases)
    {
        SCOPED_TRACE(c.pszWhat);
        ReadPicture r;
        readSavedPictureOf(write(c.display), c.uType, r);
        EXPECT_EQ(r.rc, c.rc);
        if (RT_FAILURE(c.rc))
        {
            EXPECT_EQ(r.pu8, nullptr);
            continue;
        }
        EXPECT_EQ(r.cb, c.cb);
        EXPECT_EQ(r.cx, c.cx);
        EXPECT_EQ(r.cy, c.cy);
        EXPECT_EQ(r.pu8 != nullptr, c.cb != 0);
    }

    ReadPicture noPath;
    readSavedPictureOf("", 0, noPath);
    EXPECT_EQ(noPath.rc, VERR_NOT_SUPPORTED);
    ReadPicture noFile;
    readSavedPictureOf((m_dir / "missing.sav").string(), 0, noFile);
    EXPECT_EQ(noFile.rc, VERR_FILE_NOT_FOUND);
}

TEST_F(SavedDisplayTest, GuestSizeCases)
{
    auto const monitors = [](uint32_t uVersion) {
        SavedDisplay d;
        d.uDisplayDataVersion = uVersion;
        d.monitors = {{640, 480}, {800, 600}};
        return d;
    };
    SavedDisplay noUnit;
    noUnit.fDisplayDataUnit = false;
    struct Case
    {
        const char *pszWhat;
        SavedDisplay display;
        uint32_t uScreen;
        int rc;
        uint32_t cx, cy;
    };
    std::vector<Case> const cases = {
        {"first of 8-value records", monitors(0x10003), 0, VINF_SUCCESS, 640, 480},
        {"second of 8-value records", monitors(0x10003), 1, VINF_SUCCESS, 800, 600},
        {"second of 5-value records", monitors(0x10002), 1, VINF_SUCCESS, 800, 600},
        {"beyond the saved screens", monitors(0x10003), 2, VERR_INVALID_PARAMETER, 0, 0},
        {"far beyond", monitors(0x10002), UINT32_MAX, VERR_INVALID_PARAMETER, 0, 0},
        {"another unit version", monitors(0x10004), 1, VINF_SUCCESS, 0, 0},
        {"no unit", noUnit, 0, VERR_SSM_UNIT_NOT_FOUND, 0, 0},
    };
    for (Case const &c : cases)
    {
        SCOPED_TRACE(c.pszWhat);
        uint32_t cx = 0xdead, cy = 0xdead;
        EXPECT_EQ(readSavedGuestSize(com::Utf8Str(write(c.display).c_str()), c.uScreen, &cx, &cy), c.rc);
        if (RT_SUCCESS(c.rc))
        {
            EXPECT_EQ(cx, c.cx);
            EXPECT_EQ(cy, c.cy);
        }
    }
    uint32_t cx = 0, cy = 0;
    EXPECT_EQ(readSavedGuestSize(com::Utf8Str(""), 0, &cx, &cy), VERR_NOT_SUPPORTED);
}

} // namespace
