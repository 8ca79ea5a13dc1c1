// The child side of runEntryInChild: the recorder, the watcher of windows, and the outcome
// handed to the parent in a file.
#include "entry-child.h"

#include <globals/program-entry.h>

#include <manager/QuilSelectorWnd.h>

#include "child-wait.h"
#include "reporter-test.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

Recorder *g_pEntryRecorder = nullptr;
QStringList g_entryPlainBoxes;
QString g_strEntryWindow;

const char *entryTypeName(int enmType)
{
    static const char *const s_apszTypes[] = {"?", "Info", "Question", "Warning", "Error", "Critical", "GuruMeditation"};
    return enmType >= 0 && enmType < int(std::size(s_apszTypes)) ? s_apszTypes[enmType] : "?";
}

/** Answers the boxes and windows that are not the message service's. */
class EntryWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override
    {
        if (pEvent->type() != QEvent::Show || !pObject->isWidgetType())
            return false;
        if (QMessageBox *pBox = qobject_cast<QMessageBox *>(pObject))
        {
            g_entryPlainBoxes << QString("%1: %2").arg(pBox->windowTitle(), pBox->text());
            QList<QAbstractButton *> const buttons = pBox->buttons();
            QTimer::singleShot(0, pBox, [buttons]() {
                if (buttons.size() == 1)
                    buttons.first()->click();
            });
        }
        else if (QuilSelectorWnd *pWnd = qobject_cast<QuilSelectorWnd *>(pObject))
        {
            g_strEntryWindow = pWnd->windowTitle();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }
};

void installEntryWatcher()
{
    auto pRecorder = std::make_unique<Recorder>();
    g_pEntryRecorder = pRecorder.get();
    QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
    qApp->installEventFilter(new EntryWatcher(qApp));
}

} // namespace

/* Every application of a child gets the recorder: the test process itself makes none. */
Q_COREAPP_STARTUP_FUNCTION(installEntryWatcher)

EntryOutcome runEntryInChild(const QStringList &args, const std::function<void()> &before,
                             const std::function<void(EntryValues &)> &after)
{
    char szFile[] = "/tmp/quilgui-entry-XXXXXX";
    int const fd = mkstemp(szFile);
    if (fd < 0)
        return {};
    close(fd);

    pid_t const pid = fork();
    if (pid == 0)
    {
        if (before)
            before();
        QList<QByteArray> argBytes{QByteArray("Quillstone")};
        for (const QString &strArg : args)
            argBytes << strArg.toUtf8();
        std::vector<char *> argv;
        for (QByteArray &arg : argBytes)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int const iExit = QuillstoneMain(int(argBytes.size()), argv.data(), environ);

        EntryValues values;
        if (after)
            after(values);
        QFile file(szFile);
        if (!file.open(QIODevice::WriteOnly))
            _exit(99);
        auto put = [&file](const char *pszKey, const QString &strValue) {
            file.write(QByteArray(pszKey) + '=' + QUrl::toPercentEncoding(strValue) + '\n');
        };
        if (g_pEntryRecorder)
            for (const Shown &shown : g_pEntryRecorder->shown)
            {
                put("message", QString("%1: %2").arg(entryTypeName(shown.enmType), shown.strText));
                put("details", shown.strDetails);
            }
        for (const QString &strBox : g_entryPlainBoxes)
            put("message", strBox);
        put("window", g_strEntryWindow);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            put(("value:" + it.key()).toUtf8().constData(), it.value());
        file.close();
        std::exit(iExit);
    }

    EntryOutcome outcome;
    int const iStatus = waitForChild(pid, std::chrono::steady_clock::now() + kTestWaitGuard);
    if (WIFEXITED(iStatus))
        outcome.iExitCode = WEXITSTATUS(iStatus);

    QFile file(szFile);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
        {
            int const iEq = line.indexOf('=');
            if (iEq < 0)
                continue;
            QByteArray const key = line.left(iEq);
            QString const strValue = QUrl::fromPercentEncoding(line.mid(iEq + 1));
            if (key == "message")
                outcome.messages << strValue;
            else if (key == "details")
                outcome.details << strValue;
            else if (key == "window")
                outcome.strWindow = strValue;
            else if (key.startsWith("value:"))
                outcome.values.insert(QString::fromUtf8(key.mid(6)), strValue);
        }
    file.remove();
    return outcome;
}
