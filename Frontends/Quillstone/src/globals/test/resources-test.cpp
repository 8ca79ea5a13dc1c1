#include <globals/QuilGlobal.h>

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

QStringList listLines(const char *pszPath)
{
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
    const QStringList lines = listLines(QUIL_GUI_IMAGE_LIST);
    EXPECT_EQ(lines.size(), 437);
    for (const QString &strLine : lines)
    {
        const QStringList parts = strLine.split(' ');
        const QPixmap pixmap(":/" + parts.value(0));
        const QString strSize = QString("%1x%2").arg(pixmap.width()).arg(pixmap.height());
        EXPECT_EQ(strSize, parts.value(1)) << qPrintable(parts.value(0));
    }
    EXPECT_EQ(QPixmap(":/state_running_16px.png").size(), QSize(16, 16));
    EXPECT_FALSE(QPixmap(":/os_other.png").isNull());
    EXPECT_FALSE(QPixmap(":/fullscreen_on_16px.png").isNull());
}

TEST(Resources, ShaderSourcesAreReadable)
{
    for (const QString &strName : listLines(QUIL_GUI_SHADER_LIST))
    {
        QFile file(":/" + strName + ".c");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(strName);
        EXPECT_FALSE(file.readAll().isEmpty());
    }
}

TEST(Resources, AnUnlistedNameGivesAnEmptyPixmap)
{
    EXPECT_TRUE(QPixmap(":/no_such_image_16px.png").isNull());
    EXPECT_FALSE(QFile(":/no_such_image_16px.png").open(QIODevice::ReadOnly));
}

TEST(Resources, TheGlobalObjectsIconsAreLoaded)
{
    QuilGlobal &global = QuilGlobal::instance();
    global.loadIcons();
    for (const QString &strId : QuilGlobal::osTypeIconIds())
        EXPECT_FALSE(global.vmGuestOSTypeIcon(strId).isNull()) << qPrintable(strId);
    EXPECT_TRUE(global.vmGuestOSTypeIcon("BeOS").isNull());

    EXPECT_TRUE(global.toIcon(KMachineState_Null).isNull());
    EXPECT_TRUE(global.toIcon(KMachineState_FaultTolerantSyncing).isNull());
    EXPECT_EQ(global.toIcon(KMachineState_SettingUp).toImage(), QPixmap(":/settings_16px.png").toImage());
    EXPECT_EQ(global.toIcon(KMachineState_Teleported).toImage(), QPixmap(":/state_saved_16px.png").toImage());
    EXPECT_EQ(global.toColor(KMachineState_Stuck), QColor(Qt::darkMagenta));
    EXPECT_EQ(global.toColor(KMachineState_DeletingSnapshotPaused), QColor(Qt::darkGreen));
    EXPECT_FALSE(global.toColor(KMachineState_FaultTolerantSyncing).isValid());
    EXPECT_EQ(global.snapshotIcon(true).toImage(), QPixmap(":/online_snapshot_16px.png").toImage());
}

} // namespace
