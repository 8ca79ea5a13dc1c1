#include <globals/QuilGlobal.h>

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

QPixmap filled(int cx, int cy, Qt::GlobalColor color)
{
    QPixmap pixmap(cx, cy);
    pixmap.fill(color);
    return pixmap;
}

TEST(TypeUtils, JoinsPixmapsBottomAlignedWithAGap)
{
    const QImage joined = QuilGlobal::joinPixmaps(filled(16, 16, Qt::red), filled(10, 8, Qt::blue)).toImage();
    ASSERT_EQ(joined.size(), QSize(28, 16));
    EXPECT_EQ(joined.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(joined.pixelColor(17, 15).alpha(), 0); // the gap
    EXPECT_EQ(joined.pixelColor(18, 7).alpha(), 0);  // above the second
    EXPECT_EQ(joined.pixelColor(18, 8), QColor(Qt::blue));
    EXPECT_EQ(joined.pixelColor(27, 15), QColor(Qt::blue));

    const QPixmap one = filled(4, 4, Qt::red);
    EXPECT_EQ(QuilGlobal::joinPixmaps(QPixmap(), one).size(), QSize(4, 4));
    EXPECT_EQ(QuilGlobal::joinPixmaps(one, QPixmap()).size(), QSize(4, 4));
}

TEST(TypeUtils, DeviceAndMediumTypesAndOSTypeTests)
{
    EXPECT_EQ(QuilGlobal::toDeviceType(QuilDefs::MediumType(0)), KDeviceType_Null);
    EXPECT_EQ(QuilGlobal::toDeviceType(QuilDefs::MediumType(4)), KDeviceType_Null);
    EXPECT_EQ(QuilGlobal::toDeviceType(QuilDefs::MediumType_HardDisk), KDeviceType_HardDisk);
    EXPECT_EQ(QuilGlobal::toDeviceType(QuilDefs::MediumType_Floppy), KDeviceType_Floppy);
    EXPECT_EQ(QuilGlobal::toMediumType(KDeviceType_HardDisk), QuilDefs::MediumType_HardDisk);
    EXPECT_EQ(QuilGlobal::toMediumType(KDeviceType_DVD), QuilDefs::MediumType_DVD);
    EXPECT_EQ(QuilGlobal::toMediumType(KDeviceType_USB), QuilDefs::MediumType_Invalid);

    EXPECT_TRUE(QuilGlobal::hasAllowedExtension("disk.QDI", {".qdi"}));
    EXPECT_TRUE(QuilGlobal::isDosLikeOsType("os2warp4"));
    EXPECT_TRUE(QuilGlobal::isDosLikeOsType("dos"));
    EXPECT_FALSE(QuilGlobal::isDosLikeOsType("Windows7"));
    EXPECT_TRUE(QuilGlobal::osTypeSupportsWddm("Windows7_64"));
    EXPECT_FALSE(QuilGlobal::osTypeSupportsWddm("WindowsXP"));
    EXPECT_EQ(QuilGlobal::extra2DVideoMemory(), 12582912u);
}

TEST(TypeUtils, QtVersionNumbers)
{
    EXPECT_EQ(QuilGlobal::versionNumber("4.7.3"), 263939u);
    EXPECT_EQ(QuilGlobal::versionNumber("5.15"), 0x050F00u);
    EXPECT_EQ(QuilGlobal::versionNumber("5.x.2"), 0x050002u);
    EXPECT_EQ(QuilGlobal::qtCompiledVersion(), uint(QT_VERSION));
    EXPECT_EQ(QuilGlobal::qtRuntimeVersionString(), qVersion());
}

} // namespace
