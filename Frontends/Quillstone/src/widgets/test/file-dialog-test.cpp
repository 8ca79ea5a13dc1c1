// The file and folder choosers, answered in Qt's own dialog: cancelling, the save chooser's
// start folder and name, the owner window, and the first existing folder of a path.
#include "modal-responder.h"

#include <widgets/QIFileDialog.h>

#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include "qstring-print.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class FileDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        /* The widget dialog, whatever the platform offers, so that the test can answer it. */
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_TRUE(m_dir.isValid());
    }

    /** Runs a chooser while the responder looks at its dialog and then answers it. */
    template <class Chooser>
    auto choose(Chooser chooser, std::function<void(QFileDialog *)> answer)
    {
        // The responder has to exist before the chooser runs, because the chooser blocks in its
        // modal loop until the dialog is answered. A failed assertion in the lambda leaves only
        // the lambda, with the dialog unanswered.
        ModalResponder responder([&](QWidget *pModal) {
            auto *pDialog = qobject_cast<QFileDialog *>(pModal);
            ASSERT_NE(pDialog, nullptr);
            answer(pDialog);
        });
        auto result = chooser();
        // Without this check a chooser that returned without opening a dialog could pass
        // unnoticed.
        EXPECT_TRUE(responder.acted());
        EXPECT_FALSE(responder.timedOut());
        return result;
    }

    QString path(const QString &strName) const { return m_dir.filePath(strName); }

    QTemporaryDir m_dir;
};

TEST_F(FileDialogTest, CancellingGivesANullString)
{
    const QString strDir = m_dir.path();
    // These three return a QString and can share a table; the chooser for several files returns a
    // list and is tried by itself below.
    const std::pair<const char *, std::function<QString()>> choosers[] = {
        {"folder", [&] { return QIFileDialog::getExistingDirectory(strDir, nullptr); }},
        {"save", [&] { return QIFileDialog::getSaveFileName(strDir, "Disk images (*.img)", nullptr, "Save"); }},
        {"open one", [&] { return QIFileDialog::getOpenFileName(strDir, QString(), nullptr, "Open"); }},
    };
    for (const auto &chooser : choosers)
    {
        const QString strResult = choose(chooser.second, [](QFileDialog *pDialog) { pDialog->reject(); });
        // Null is stricter than empty: an empty but non-null string would fail here.
        EXPECT_TRUE(strResult.isNull()) << chooser.first;
    }
    const QStringList many = choose([&] { return QIFileDialog::getOpenFileNames(strDir, QString(), nullptr, "Open"); },
                                    [](QFileDialog *pDialog) { pDialog->reject(); });
    EXPECT_TRUE(many.isEmpty());
}

TEST_F(FileDialogTest, SaveStartsInTheFolderWithTheNameOfTheStartPath)
{
    // Makes "old.img" a real file, so that the start paths below cover a folder, a new file and an
    // existing one.
    QFile existing(path("old.img"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    struct Case
    {
        QString strStart;
        QString strName;
    };
    // A start path that is a folder offers no name; otherwise the last part of the path is the
    // name and the rest the folder.
    const Case cases[] = {
        {m_dir.path(), ""},
        {path("new.img"), "new.img"},
        {path("old.img"), "old.img"},
        {path(QString(2100, 'n')), QString(2100, 'n')}, /* however long, the name is offered */
    };
    for (const Case &c : cases)
    {
        // Starts with some text, to show that the chooser overwrites the filter and hands back a
        // null string even when a file was chosen.
        QString strFilter = "stale";
        QString strShownFolder, strShownName, strTitle;
        const QString strResult = choose(
            [&] { return QIFileDialog::getSaveFileName(c.strStart, "Disk images (*.img)", nullptr, QString(), &strFilter); },
            [&](QFileDialog *pDialog) {
                strShownFolder = pDialog->directory().absolutePath();
                // Read before selectFile() below replaces the text. The line edit is found by the
                // object name Qt gives it in its own dialog.
                strShownName = pDialog->findChild<QLineEdit *>("fileNameEdit")->text();
                strTitle = pDialog->windowTitle();
                pDialog->selectFile("chosen.img");
                // accept() is protected in QFileDialog but public in QDialog. It is virtual, so
                // the call through the base still runs the file dialog's own version.
                static_cast<QDialog *>(pDialog)->accept();
            });
        EXPECT_EQ(strShownFolder, QDir(m_dir.path()).absolutePath()) << c.strStart.toStdString();
        EXPECT_EQ(strShownName, c.strName) << c.strStart.toStdString();
        // The chooser was given an empty title, so this is the default one.
        EXPECT_EQ(strTitle, "Select a file");
        EXPECT_EQ(strResult, path("chosen.img"));
        EXPECT_TRUE(strFilter.isNull());
    }

    /* Choosing an existing file asks nothing more (a second box would be left to the watchdog). */
    const QString strOld = choose(
        [&] { return QIFileDialog::getSaveFileName(path("old.img"), QString(), nullptr, "Save"); },
        [](QFileDialog *pDialog) { static_cast<QDialog *>(pDialog)->accept(); });
    EXPECT_EQ(strOld, path("old.img"));
}

TEST_F(FileDialogTest, TheFolderChooserBelongsToTheParentsWindowOrTheMainWindow)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("sub"));
    QWidget mainWindow;
    QWidget other;
    auto *pChild = new QWidget(&other);
    // This window serves as owner when no parent is given. It is local to the test, so the pointer
    // is reset at the end; the global object would otherwise keep the address of a destroyed
    // widget.
    QuilGlobal::instance().setMainWidget(&mainWindow);

    QWidget *pOwner = nullptr;
    QString strTitle;
    // Notes the owner and title while the dialog is open, then goes into "sub" and accepts, so
    // that the result differs from the start folder.
    auto inspect = [&](QFileDialog *pDialog) {
        pOwner = pDialog->parentWidget();
        strTitle = pDialog->windowTitle();
        pDialog->setDirectory(path("sub"));
        static_cast<QDialog *>(pDialog)->accept();
    };
    EXPECT_EQ(choose([&] { return QIFileDialog::getExistingDirectory(m_dir.path(), nullptr); }, inspect), path("sub"));
    EXPECT_EQ(pOwner, &mainWindow);
    EXPECT_EQ(strTitle, "Select a directory");

    choose([&] { return QIFileDialog::getExistingDirectory(m_dir.path(), pChild, "Pick"); }, inspect);
    // The parent passed in was the child widget, but the dialog belongs to the window that
    // contains it.
    EXPECT_EQ(pOwner, &other);
    EXPECT_EQ(strTitle, "Pick");
    QuilGlobal::instance().setMainWidget(nullptr);
}

TEST_F(FileDialogTest, TheFlagsBecomeTheDialogsOptions)
{
    // Every option in expected must be set and none in unexpected. An empty set asks for nothing,
    // so that half of the check then holds by itself.
    struct Case
    {
        const char *pszWhat;
        std::function<void()> chooser;
        QFileDialog::Options expected;
        QFileDialog::Options unexpected;
    };
    const QString strDir = m_dir.path();
    const Case cases[] = {
        {"folder", [&] { QIFileDialog::getExistingDirectory(strDir, nullptr); }, QFileDialog::ShowDirsOnly,
         QFileDialog::DontResolveSymlinks},
        {"folder, links kept", [&] { QIFileDialog::getExistingDirectory(strDir, nullptr, QString(), false, false); },
         QFileDialog::DontResolveSymlinks, QFileDialog::ShowDirsOnly},
        {"save, links kept", [&] { QIFileDialog::getSaveFileName(strDir, QString(), nullptr, QString(), nullptr, false); },
         QFileDialog::DontResolveSymlinks | QFileDialog::DontConfirmOverwrite, {}},
        {"open, links kept", [&] { QIFileDialog::getOpenFileName(strDir, QString(), nullptr, QString(), nullptr, false); },
         QFileDialog::DontResolveSymlinks, {}},
        {"open", [&] { QIFileDialog::getOpenFileNames(strDir, QString(), nullptr, QString()); }, {},
         QFileDialog::DontResolveSymlinks},
    };
    for (const Case &c : cases)
    {
        QFileDialog::Options options;
        choose(
            [&] {
                c.chooser();
                // choose() stores the chooser's result in a variable, which a void call cannot
                // fill, so a dummy value is returned.
                return 0;
            },
            [&](QFileDialog *pDialog) {
                options = pDialog->options();
                pDialog->reject();
            });
        // Masking first lets the dialog have other options set without failing the case.
        EXPECT_EQ(options & c.expected, c.expected) << c.pszWhat;
        EXPECT_EQ(options & c.unexpected, QFileDialog::Options()) << c.pszWhat;
    }
}

// The walk climbs as many levels as it needs: from x/y/z, none of which exists, it reaches the
// temporary folder. For "/nonexistent/a" only the root would be left, and that counts as nothing
// found.
TEST(FirstExistingDirTest, WalksUpToTheNearestExistingFolderButNotTheRoot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The results are compared as text, so the expected paths are put into Qt's absolute form
    // first.
    const QString strTemp = QDir(dir.path()).absolutePath();
    ASSERT_TRUE(QDir(strTemp).mkdir("real"));
    const std::pair<QString, QString> cases[] = {
        {strTemp + "/x/y/z", strTemp},
        {strTemp + "/real", strTemp + "/real"},
        {strTemp + "/real/file.img", strTemp + "/real"},
        {"/nonexistent/a", ""},
        {"/", ""},
    };
    for (const auto &c : cases)
    {
        const QString strResult = QIFileDialog::getFirstExistingDir(c.first);
        EXPECT_EQ(strResult, c.second) << c.first.toStdString();
        // Finding nothing gives an empty string that is not null, unlike a cancelled chooser,
        // which gives a null one.
        EXPECT_FALSE(strResult.isNull()) << c.first.toStdString();
    }
}

} // namespace
