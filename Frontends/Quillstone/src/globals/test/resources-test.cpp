/*
 * Checks the images and shader sources compiled into the GUI's resources against lists and icon
 * files on disk. The paths of the lists and of the icon theme come in as build macros, and
 * listLines() turns a list into the entries that the tests loop over. An image's entry holds its
 * name, its size and, for some, the word "transparent", separated by single spaces. Pixels are
 * compared as ARGB32 images, so that the stored format of a file makes no difference. The last
 * test goes through QuilGlobal and needs loadIcons() to run before the icons are asked for.
 */
#include <globals/QuilGlobal.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSet>
#include <QSvgRenderer>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

QStringList listLines(const char *pszPath)
{
    // A fatal assertion cannot be used in a function that returns a value, so a list that does not
    // open is reported and gives no lines.
    QStringList lines;
    QFile file(QString::fromLocal8Bit(pszPath));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << pszPath;
    QTextStream stream(&file);
    QString strLine;
    while (stream.readLineInto(&strLine))
        if (!strLine.isEmpty() && !strLine.startsWith('#'))
            lines << strLine;
    return lines;
}

TEST(Resources, EveryListedImageLoadsAtItsSize)
{
    // The fixed count catches a list that was cut short or not read, with which the loop would
    // pass over nothing. It has to change along with the list.
    const QStringList lines = listLines(QUIL_GUI_IMAGE_LIST);
    EXPECT_EQ(lines.size(), 437);
    for (const QString &strLine : lines)
    {
        const QStringList parts = strLine.split(' ');
        // An image that does not load has the size "0x0" and fails the comparison below. value()
        // gives an empty string for a missing field where an index would be out of range.
        const QPixmap pixmap(":/" + parts.value(0));
        const QString strSize = QString("%1x%2").arg(pixmap.width()).arg(pixmap.height());
        EXPECT_EQ(strSize, parts.value(1)) << qPrintable(parts.value(0));
    }
    EXPECT_EQ(QPixmap(":/state_running_16px.png").size(), QSize(16, 16));
    EXPECT_FALSE(QPixmap(":/os_other.png").isNull());
    EXPECT_FALSE(QPixmap(":/fullscreen_on_16px.png").isNull());
}

TEST(Resources, EveryImageIsDrawnArtworkNotASquareOfOneColour)
{
    for (const QString &strLine : listLines(QUIL_GUI_IMAGE_LIST))
    {
        const QStringList parts = strLine.split(' ');
        const QImage image = QImage(":/" + parts.value(0)).convertToFormat(QImage::Format_ARGB32);
        /* A placeholder was a square of one colour with letters: an icon has a shape (some
           pixels transparent, some not); a picture has many colours. */
        QSet<QRgb> colours;
        // Only an alpha of exactly 0 counts as clear; a half-transparent pixel is on the solid
        // side.
        bool fClear = false, fSolid = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
            {
                colours.insert(image.pixel(x, y));
                fClear |= qAlpha(image.pixel(x, y)) == 0;
                fSolid |= qAlpha(image.pixel(x, y)) != 0;
            }
        // An image meant to be blank must hold fully transparent black and nothing else. One that
        // fails to load has no colours at all, so it fails in this branch as well as in the other.
        if (parts.value(2) == "transparent")
            EXPECT_EQ(colours, QSet<QRgb>{qRgba(0, 0, 0, 0)}) << qPrintable(parts.value(0));
        else
            EXPECT_TRUE((fClear && fSolid) || colours.size() > 64) << qPrintable(parts.value(0)) << " is a square";
    }
}

TEST(Resources, ImagesAreTheThemesIconsAtTheirSize)
{
    /* An image of a plain icon is the theme's drawing of it at that size. */
    struct Case
    {
        const char *pszImage, *pszThemeFile;
        int cPixels;
    };
    // Each row pairs a resource with the drawing it must equal; the folder in the theme's path is
    // the size too, so "actions/16" goes with 16 pixels.
    static const Case s_aCases[] = {
        {"refresh_16px.png", "actions/16/view-refresh.svg", 16},
        {"hd_16px.png", "devices/16/drive-harddisk.svg", 16},
        {"cd_16px.png", "devices/16/media-optical.svg", 16},
        {"take_snapshot_22px.png", "devices/22/camera-photo.svg", 22},
        {"refresh_32px.png", "actions/32/view-refresh.svg", 32},
        {"site_16px.png", "actions/16/globe.svg", 16},
    };
    for (const Case &c : s_aCases)
    {
        QSvgRenderer renderer(QString(QUIL_ICON_THEME "/") + c.pszThemeFile);
        ASSERT_TRUE(renderer.isValid()) << c.pszThemeFile;
        QImage drawn(c.cPixels, c.cPixels, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so it is cleared first; otherwise the parts the
        // drawing leaves open would differ by chance.
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        // The comparison is exact to the pixel, so the render hints and the target rectangle are
        // part of the expected result.
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, c.cPixels, c.cPixels));
        // The painter is ended before the image is read, so that the drawing is complete.
        painter.end();
        EXPECT_EQ(QImage(QString(":/") + c.pszImage).convertToFormat(QImage::Format_ARGB32), drawn) << c.pszImage;
    }
    /* A disabled image is its enabled one greyed: the same shape, other colours. */
    const QImage enabled = QImage(":/vm_start_32px.png").convertToFormat(QImage::Format_ARGB32);
    const QImage disabled = QImage(":/vm_start_disabled_32px.png").convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(enabled, disabled);
    int cColoured = 0;
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x)
        {
            // Saturation runs from 0 to 255: a grey such as (120,120,120) has 0, while
            // (200,100,100) has about 127 and would count. Invisible pixels are left out, whatever
            // colour they carry.
            const QColor colour = QColor::fromRgba(disabled.pixel(x, y));
            cColoured += colour.alpha() > 0 && colour.hsvSaturation() > 64;
        }
    EXPECT_EQ(cColoured, 0) << "the disabled look has no strong colour";
}

TEST(Resources, ShaderSourcesAreReadable)
{
    // The list has names without the ending, which is added here to form the resource's path.
    for (const QString &strName : listLines(QUIL_GUI_SHADER_LIST))
    {
        QFile file(":/" + strName + ".c");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(strName);
        EXPECT_FALSE(file.readAll().isEmpty());
    }
}

TEST(Resources, AnUnlistedNameGivesAnEmptyPixmap)
{
    // A wrong name raises no error when a pixmap is made, so a null pixmap is the one sign of a
    // misspelt resource.
    EXPECT_TRUE(QPixmap(":/no_such_image_16px.png").isNull());
    EXPECT_FALSE(QFile(":/no_such_image_16px.png").open(QIODevice::ReadOnly));
}

TEST(Resources, TheGlobalObjectsIconsAreLoaded)
{
    QuilGlobal &global = QuilGlobal::instance();
    global.loadIcons();
    for (const QString &strId : QuilGlobal::osTypeIconIds())
        EXPECT_FALSE(global.vmGuestOSTypeIcon(strId).isNull()) << qPrintable(strId);
    // An id outside the list gives a null icon, not a substitute.
    EXPECT_TRUE(global.vmGuestOSTypeIcon("BeOS").isNull());

    // These two states have no icon, and the second has no valid colour either; callers must cope
    // with both.
    EXPECT_TRUE(global.toIcon(KMachineState_Null).isNull());
    EXPECT_TRUE(global.toIcon(KMachineState_FaultTolerantSyncing).isNull());
    // QPixmap offers no comparison by content, so both sides are turned into images.
    EXPECT_EQ(global.toIcon(KMachineState_SettingUp).toImage(), QPixmap(":/settings_16px.png").toImage());
    EXPECT_EQ(global.toIcon(KMachineState_Teleported).toImage(), QPixmap(":/state_saved_16px.png").toImage());
    EXPECT_EQ(global.toColor(KMachineState_Stuck), QColor(Qt::darkMagenta));
    EXPECT_EQ(global.toColor(KMachineState_DeletingSnapshotPaused), QColor(Qt::darkGreen));
    EXPECT_FALSE(global.toColor(KMachineState_FaultTolerantSyncing).isValid());
    EXPECT_EQ(global.snapshotIcon(true).toImage(), QPixmap(":/online_snapshot_16px.png").toImage());
}

} // namespace
