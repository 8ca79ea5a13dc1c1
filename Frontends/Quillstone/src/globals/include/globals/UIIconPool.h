// UIIconPool: the one place that turns image resources into icons. Static operations only;
// no cache (QIcon is implicitly shared).
#pragma once

#include <QIcon>

class QWidget;

class UIIconPool
{
public:
    enum UIDefaultIcon : int
    {
        MessageBoxInformationIcon = 0,
        MessageBoxQuestionIcon = 1,
        MessageBoxWarningIcon = 2,
        MessageBoxCriticalIcon = 3,
        DialogCancelIcon = 4,
        DialogHelpIcon = 5,
        ArrowBackIcon = 6,
        ArrowForwardIcon = 7,
    };

    UIIconPool() = delete;

    static QIcon iconSet(const QPixmap &normal, const QPixmap &disabled = QPixmap(),
                         const QPixmap &active = QPixmap());
    static QIcon iconSet(const QString &strNormalFile, const QString &strDisabledFile = QString(),
                         const QString &strActiveFile = QString());
    static QIcon iconSetOnOff(const QString &strNormalOnFile, const QString &strNormalOffFile,
                              const QString &strDisabledOnFile = QString(),
                              const QString &strDisabledOffFile = QString(),
                              const QString &strActiveOnFile = QString(),
                              const QString &strActiveOffFile = QString());
    static QIcon iconSetFull(const QSize &normalSize, const QSize &smallSize, const QString &strNormalFile,
                             const QString &strSmallNormalFile, const QString &strDisabledFile = QString(),
                             const QString &strSmallDisabledFile = QString(),
                             const QString &strActiveFile = QString(),
                             const QString &strSmallActiveFile = QString());
    static QIcon defaultIcon(UIDefaultIcon enmKind, const QWidget *pWidget = nullptr);
};
