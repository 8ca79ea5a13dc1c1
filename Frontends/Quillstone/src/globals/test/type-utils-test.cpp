#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>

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

/** Stands in the given host screens for the test's lifetime. */
class InjectedScreens
{
public:
    explicit InjectedScreens(QList<QRect> screens)
        : m_previous(quilgui::setHostScreensSource([screens] { return screens; }))
    {
    }
    ~InjectedScreens() { quilgui::setHostScreensSource(m_previous); }

private:
    quilgui::HostScreensSource m_previous;
};

TEST(TypeUtils, RequiredVideoMemoryCoversTheLargestHostScreens)
{
    constexpr quint64 cbMiB = 1048576;
    const QRect fullHd(0, 0, 1920, 1080), sxga(1920, 0, 1280, 1024);
    struct Case
    {
        QList<QRect> screens;
        const char *pszType;
        int cMonitors;
        quint64 cbExpected;
    };
    const Case cases[] = {
        /* 1920 x 1080 x 32 + 8,421,376 bits = 8.91 MiB, rounded up. */
        {{fullHd}, "Linux26", 1, 9437184},
        {{fullHd}, "WindowsXP", 1, 18 * cbMiB},
        {{fullHd}, "Windows7", 1, 27 * cbMiB},
        {{fullHd}, "Windows2008_64", 1, 27 * cbMiB},
        {{fullHd}, "windows7", 1, 9 * cbMiB}, // the prefix test is case-sensitive
        /* A monitor beyond the host's screens counts as the largest one: 2 x 74,776,576 bits. */
        {{fullHd}, "Linux26", 2, 18 * cbMiB},
        /* Only the larger of two screens for one monitor, whatever their order. */
        {{sxga, fullHd}, "Linux26", 1, 9 * cbMiB},
        /* Both for two: (1,310,720 + 263,168) x 32 bits add 6.0 MiB to the 8.91. */
        {{sxga, fullHd}, "Linux26", 2, 15 * cbMiB},
        {{fullHd}, "Linux26", 0, 0},
        {{fullHd}, "WindowsXP", -1, 0},
        /* Sixteen 8K monitors: 17,121,673,216 bits, more than 32 bits can count. */
        {{QRect(0, 0, 7680, 4320)}, "Linux26", 16, 2042 * cbMiB},
    };
    for (const Case &c : cases)
    {
        InjectedScreens screens(c.screens);
        EXPECT_EQ(QuilGlobal::requiredVideoMemory(c.pszType, c.cMonitors), c.cbExpected)
            << c.pszType << " with " << c.cMonitors << " monitor(s) on " << c.screens.size() << " screen(s)";
    }

    /* Without a stand-in the desktop answers: the offscreen platform's one 800 x 600 screen. */
    EXPECT_EQ(quilgui::hostScreenGeometries(), QList<QRect>{QRect(0, 0, 800, 600)});
    EXPECT_EQ(QuilGlobal::requiredVideoMemory("Linux26", 1), 3 * cbMiB); // 23,781,376 bits
}

TEST(TypeUtils, AvailableAreasAndTheScreenAtAPointFollowTheStandIns)
{
    const QList<QRect> two{QRect(0, 0, 1024, 768), QRect(1024, 0, 1280, 1024)};
    {
        InjectedScreens screens(two);
        EXPECT_EQ(quilgui::hostScreenAvailableGeometries(), two) << "whole screens without panels of their own";
        EXPECT_EQ(quilgui::hostScreenAt(QPoint(1024, 1023)), 1);
        EXPECT_EQ(quilgui::hostScreenAt(QPoint(1023, 767)), 0);
        EXPECT_EQ(quilgui::hostScreenAt(QPoint(100, 800)), -1) << "below screen 0";
        const QRect panelled(0, 24, 1024, 716);
        quilgui::HostScreensSource const previous =
            quilgui::setHostScreensAvailableSource([&] { return QList<QRect>{panelled, two.at(1)}; });
        EXPECT_EQ(QuilGlobal::availableGeometry(0), panelled);
        EXPECT_EQ(QuilGlobal::availableGeometry(1), two.at(1));
        EXPECT_EQ(QuilGlobal::availableGeometry(2), QRect());
        EXPECT_EQ(QuilGlobal::availableGeometry(-1), QRect());
        quilgui::setHostScreensAvailableSource(previous);
    }
    EXPECT_EQ(QuilGlobal::availableGeometry(0), QRect(0, 0, 800, 600)) << "the offscreen desktop again";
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
