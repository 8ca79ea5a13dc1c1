// Icons from image resources, and the style's standard icons with the program's own images
// where the style has none.
#include <globals/UIIconPool.h>

#include <QApplication>
#include <QStyle>
#include <QWidget>

#include <iterator>

// Builds QIcon objects by adding one image at a time for a mode (normal, disabled, active) and a
// state (on, off). Optional images that are null or have an empty name are left out, and QIcon
// then derives what it shows from the images it has. The iconSet functions depend only on their
// arguments and share no state. defaultIcon() asks the widget's or the application's style first
// and falls back on iconSet() with built-in images.
QIcon UIIconPool::iconSet(const QPixmap &normal, const QPixmap &disabled, const QPixmap &active)
{
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal, QIcon::Off);
    if (!disabled.isNull())
        icon.addPixmap(disabled, QIcon::Disabled, QIcon::Off);
    if (!active.isNull())
        icon.addPixmap(active, QIcon::Active, QIcon::Off);
    return icon;
}

QIcon UIIconPool::iconSet(const QString &strNormalFile, const QString &strDisabledFile, const QString &strActiveFile)
{
    QIcon icon;
    icon.addFile(strNormalFile, QSize(), QIcon::Normal, QIcon::Off);
    // Only an empty name leaves a variant out; whether the named file exists is not checked here.
    if (!strDisabledFile.isEmpty())
        icon.addFile(strDisabledFile, QSize(), QIcon::Disabled, QIcon::Off);
    if (!strActiveFile.isEmpty())
        icon.addFile(strActiveFile, QSize(), QIcon::Active, QIcon::Off);
    return icon;
}

QIcon UIIconPool::iconSetOnOff(const QString &strNormalOnFile, const QString &strNormalOffFile,
                               const QString &strDisabledOnFile, const QString &strDisabledOffFile,
                               const QString &strActiveOnFile, const QString &strActiveOffFile)
{
    QIcon icon;
    icon.addFile(strNormalOnFile, QSize(), QIcon::Normal, QIcon::On);
    // The entries refer to the caller's strings without copying them, which works because the
    // table is gone when the call returns.
    const struct
    {
        const QString &strFile;
        QIcon::Mode enmMode;
        QIcon::State enmState;
    } aOptional[] = {
        {strNormalOffFile, QIcon::Normal, QIcon::Off},   {strDisabledOnFile, QIcon::Disabled, QIcon::On},
        {strDisabledOffFile, QIcon::Disabled, QIcon::Off}, {strActiveOnFile, QIcon::Active, QIcon::On},
        {strActiveOffFile, QIcon::Active, QIcon::Off},
    };
    // With only the two normal names given, the icon ends up with two images: normal/on from above
    // and normal/off from the first entry.
    for (const auto &entry : aOptional)
        if (!entry.strFile.isEmpty())
            icon.addFile(entry.strFile, QSize(), entry.enmMode, entry.enmState);
    return icon;
}

QIcon UIIconPool::iconSetFull(const QSize &normalSize, const QSize &smallSize, const QString &strNormalFile,
                              const QString &strSmallNormalFile, const QString &strDisabledFile,
                              const QString &strSmallDisabledFile, const QString &strActiveFile,
                              const QString &strSmallActiveFile)
{
    QIcon icon;
    icon.addFile(strNormalFile, normalSize, QIcon::Normal, QIcon::Off);
    // Neither normal name is tested for being empty, so callers must supply both sizes.
    icon.addFile(strSmallNormalFile, smallSize, QIcon::Normal, QIcon::Off);
    /* A variant is used only when its small image is named. */
    if (!strSmallDisabledFile.isEmpty())
    {
        // The large image is added without a test of its own: naming the small one obliges the
        // caller to name both.
        icon.addFile(strDisabledFile, normalSize, QIcon::Disabled, QIcon::Off);
        icon.addFile(strSmallDisabledFile, smallSize, QIcon::Disabled, QIcon::Off);
    }
    if (!strSmallActiveFile.isEmpty())
    {
        icon.addFile(strActiveFile, normalSize, QIcon::Active, QIcon::Off);
        icon.addFile(strSmallActiveFile, smallSize, QIcon::Active, QIcon::Off);
    }
    return icon;
}

QIcon UIIconPool::defaultIcon(UIDefaultIcon enmKind, const QWidget *pWidget)
{
    struct Kind
    {
        QStyle::StandardPixmap enmPixmap;
        const char *pszNormal;
        const char *pszDisabled;
    };
    // The enum's value is the index into this table, so the rows must keep the order of
    // UIDefaultIcon.
    static constexpr Kind s_aKinds[] = {
        {QStyle::SP_MessageBoxInformation, nullptr, nullptr},
        {QStyle::SP_MessageBoxQuestion, nullptr, nullptr},
        {QStyle::SP_MessageBoxWarning, nullptr, nullptr},
        {QStyle::SP_MessageBoxCritical, nullptr, nullptr},
        {QStyle::SP_DialogCancelButton, ":/delete_16px.png", ":/delete_dis_16px.png"},
        {QStyle::SP_DialogHelpButton, ":/help_16px.png", nullptr},
        {QStyle::SP_ArrowBack, ":/list_moveup_16px.png", ":/list_moveup_disabled_16px.png"},
        {QStyle::SP_ArrowForward, ":/list_movedown_16px.png", ":/list_movedown_disabled_16px.png"},
    };
    // With eight rows the values 0 to 7 pass; anything else gives a null icon instead of a read
    // outside the table.
    if (int(enmKind) < 0 || size_t(enmKind) >= std::size(s_aKinds))
        return QIcon();

    const Kind &kind = s_aKinds[enmKind];
    QStyle *pStyle = pWidget ? pWidget->style() : QApplication::style();
    QIcon icon = pStyle->standardIcon(kind.enmPixmap, nullptr, pWidget);
    // The first four kinds have no image of their own, so their icon stays null if the style has
    // none. The help button has no disabled image: fromLatin1(nullptr) gives a null string, which
    // iconSet() skips.
    if (icon.isNull() && kind.pszNormal)
        icon = iconSet(QString::fromLatin1(kind.pszNormal), QString::fromLatin1(kind.pszDisabled));
    return icon;
}
