/*
 * Checks that the icon pool puts each given image into the right mode and state of a QIcon, and
 * adds none for the modes it was given nothing for. Contents are compared pixel by pixel with the
 * resource files, while the absence of an image is read from availableSizes, because QIcon::pixmap
 * would make up a disabled picture from the normal one. The default icons are asked for through a
 * widget whose style offers none, which leaves only the program's own images.
 */
#include <globals/UIIconPool.h>

#include <QCommonStyle>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

/** A style with no standard icons at all. */
class BareStyle : public QCommonStyle
{
public:
    // A null icon for every request forces the pool to use its fallback.
    QIcon standardIcon(StandardPixmap, const QStyleOption *, const QWidget *) const override { return QIcon(); }
};

/** The same pixels: the icon's image in a mode is the given file. */
bool showsFile(const QIcon &icon, QIcon::Mode enmMode, QIcon::State enmState, const char *pszFile)
{
    // The file's own size is requested, so no scaling blurs the comparison, and both images are
    // brought to one format, since equal pixels in different formats may not compare equal.
    const QImage expected(QString::fromLatin1(pszFile));
    const QImage actual = icon.pixmap(expected.size(), enmMode, enmState).toImage();
    return actual.convertToFormat(QImage::Format_ARGB32) == expected.convertToFormat(QImage::Format_ARGB32);
}

TEST(IconPool, IconsFromFiles)
{
    const QIcon plain = UIIconPool::iconSet(":/help_16px.png");
    EXPECT_EQ(plain.availableSizes(QIcon::Normal, QIcon::Off), QList<QSize>{QSize(16, 16)});
    EXPECT_TRUE(plain.availableSizes(QIcon::Disabled, QIcon::Off).isEmpty());

    EXPECT_TRUE(UIIconPool::iconSet(QString()).isNull());
    // An empty normal name with a disabled file still gives a usable icon, holding the disabled
    // image alone.
    const QIcon onlyDisabled = UIIconPool::iconSet(QString(), ":/delete_dis_16px.png");
    EXPECT_FALSE(onlyDisabled.isNull());
    EXPECT_TRUE(onlyDisabled.availableSizes(QIcon::Normal, QIcon::Off).isEmpty());
    EXPECT_TRUE(showsFile(onlyDisabled, QIcon::Disabled, QIcon::Off, ":/delete_dis_16px.png"));

    const QIcon toggle = UIIconPool::iconSetOnOff(":/pause_on_16px.png", ":/pause_16px.png",
                                                  ":/pause_on_disabled_16px.png", ":/pause_disabled_16px.png");
    EXPECT_TRUE(showsFile(toggle, QIcon::Normal, QIcon::On, ":/pause_on_16px.png"));
    EXPECT_TRUE(showsFile(toggle, QIcon::Disabled, QIcon::Off, ":/pause_disabled_16px.png"));
    EXPECT_TRUE(toggle.availableSizes(QIcon::Active, QIcon::On).isEmpty());

    // Normal images come in both sizes, the disabled one only in the large size; the icon is then
    // expected to hold no disabled image at all.
    const QIcon full = UIIconPool::iconSetFull(QSize(32, 32), QSize(16, 16), ":/session_info_32px.png",
                                               ":/session_info_16px.png", ":/session_info_disabled_32px.png");
    EXPECT_EQ(full.availableSizes(QIcon::Normal, QIcon::Off).size(), 2);
    EXPECT_TRUE(full.availableSizes(QIcon::Disabled, QIcon::Off).isEmpty());
}

TEST(IconPool, IconsFromPixmaps)
{
    QPixmap normal(8, 8), disabled(8, 8);
    normal.fill(Qt::red);
    disabled.fill(Qt::gray);
    const QIcon icon = UIIconPool::iconSet(normal, disabled);
    // Gray proves that the second pixmap was used: a picture derived from the first would not be
    // this exact colour.
    EXPECT_EQ(icon.pixmap(8, 8, QIcon::Disabled).toImage().pixelColor(0, 0), QColor(Qt::gray));
    EXPECT_TRUE(icon.availableSizes(QIcon::Active, QIcon::Off).isEmpty());
}

TEST(IconPool, DefaultIconsFallBackToTheProgramsImages)
{
    // Declared before the widget, because setStyle does not take ownership: the style has to
    // outlive the widget that uses it.
    BareStyle style;
    QWidget widget;
    widget.setStyle(&style);
    const QIcon help = UIIconPool::defaultIcon(UIIconPool::DialogHelpIcon, &widget);
    EXPECT_TRUE(showsFile(help, QIcon::Normal, QIcon::Off, ":/help_16px.png"));
    EXPECT_TRUE(help.availableSizes(QIcon::Disabled, QIcon::Off).isEmpty());
    const QIcon back = UIIconPool::defaultIcon(UIIconPool::ArrowBackIcon, &widget);
    EXPECT_TRUE(showsFile(back, QIcon::Disabled, QIcon::Off, ":/list_moveup_disabled_16px.png"));
    // There is no image of the program's own behind the warning icon, so without the style's icon
    // the result is null. The cast numbers below must end the same way.
    EXPECT_TRUE(UIIconPool::defaultIcon(UIIconPool::MessageBoxWarningIcon, &widget).isNull());
    EXPECT_TRUE(UIIconPool::defaultIcon(UIIconPool::UIDefaultIcon(8)).isNull());
    EXPECT_TRUE(UIIconPool::defaultIcon(UIIconPool::UIDefaultIcon(-1)).isNull());
}

} // namespace
