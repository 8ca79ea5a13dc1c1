// The about window: a splash image, the branded one when the branding file names one, with
// the product line painted at rows 400 to 431 (the image is made 600 pixels wide for it).
#include <widgets/QuilAboutDlg.h>

#include <globals/QuilGlobal.h>

#include <rt/err.h>
#include <rt/path.h>

#include <QEvent>
#include <QFile>
#include <QPainter>

namespace {

constexpr QRect g_aboutTextRect(0, 400, 600, 32);

} // namespace

QuilAboutDlg::QuilAboutDlg(QWidget *pParent, const QString &strVersion)
    : QIWithRetranslateUI2<QIDialog>(pParent, Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_strVersion(strVersion)
{
    setAttribute(Qt::WA_DeleteOnClose);

    QString strPath(":/about.png");
    QuilGlobal &global = QuilGlobal::instance();
    if (global.brandingIsActive())
    {
        const QString strSplash = global.brandingGetKey("UI/AboutSplash");
        char szExecDir[4100];
        if (!strSplash.isEmpty() && RT_SUCCESS(RTPathExecDir(szExecDir, sizeof(szExecDir))))
        {
            const QString strBranded = QString("%1/%2").arg(QString::fromUtf8(szExecDir), strSplash);
            if (QFile::exists(strBranded))
                strPath = strBranded;
        }
    }
    m_splash = QPixmap(strPath);
    retranslateUi();
}

bool QuilAboutDlg::event(QEvent *pEvent)
{
    if (pEvent->type() == QEvent::Polish)
        setFixedSize(m_splash.size());
    else if (pEvent->type() == QEvent::WindowDeactivate)
        close();
    return QIWithRetranslateUI2<QIDialog>::event(pEvent);
}

void QuilAboutDlg::mouseReleaseEvent(QMouseEvent *)
{
    close();
}

void QuilAboutDlg::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_splash);
    painter.setFont(font());
    const QString strColor = QuilGlobal::instance().brandingGetKey("UI/AboutTextColor");
    QColor color(Qt::black);
    if (!strColor.isEmpty())
        color.setNamedColor(strColor);
    painter.setPen(color);
    painter.drawText(g_aboutTextRect, Qt::AlignCenter | Qt::TextWordWrap, m_strAboutText);
}

void QuilAboutDlg::retranslateUi()
{
    setWindowTitle(tr("Quillstone - About"));
    m_strAboutText = tr("Quillstone Graphical User Interface") + ' ' + tr("Version %1").arg(m_strVersion);
}
