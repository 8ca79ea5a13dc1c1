// The appliance import wizard on fake appliances: the file page's endings, reading again only
// for another file, the licence viewer once per licence, and a named file that cannot be read.
#include "editor-fixture.h"
#include "modal-responder.h"

#include "UIImportApplianceWzdPages.h"

#include <wizards/UIImportApplianceWzd.h>

#include <appliance/VirtualSystemModel.h>
#include <widgets/QuilEmptyFileSelector.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

namespace {

using T = VirtualSystemDescriptionType;

/** Answers every showing of the licence viewer in turn, noting its caption. */
class LicenceAnswers : public QObject
{
public:
    explicit LicenceAnswers(QList<bool> answers)
        : m_answers(std::move(answers))
    {
        // The viewer is answered while the click that opened it has not yet returned, so the
        // polling has to run from a timer inside the viewer's modal event loop. The object must
        // therefore exist before that click.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *pViewer = qobject_cast<UIImportLicenseViewer *>(QApplication::activeModalWidget());
            // A tick that finds no viewer, or one not shown yet, uses up no answer; the next tick
            // looks again.
            if (!pViewer || !pViewer->isVisible())
                return;
            captions << pViewer->findChild<QLabel *>("m_pCaption")->text();
            // Once the list is used up the answer is yes. The isEmpty() test comes first because
            // takeFirst() must not be called on an empty list.
            const bool fAgree = m_answers.isEmpty() || m_answers.takeFirst();
            auto *pBox = pViewer->findChild<QDialogButtonBox *>("m_pButtonBox");
            pBox->button(fAgree ? QDialogButtonBox::Yes : QDialogButtonBox::No)->click();
        });
        m_timer.start(10);
    }
    QStringList captions;

private:
    QList<bool> m_answers;
    QTimer m_timer;
};

class ImportApplianceTest : public ApplianceFakeTest
{
protected:
    QString touch(const QString &strName)
    {
        // Makes an empty file, closed again when the local QFile goes. Content is not needed,
        // since the entries come from the fake appliance.
        const QString strPath = m_dir.filePath(strName);
        QFile file(strPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return strPath;
    }
    static void choose(QWizard *pWizard, const QString &strPath)
    {
        pWizard->findChild<QuilEmptyFileSelector *>("m_pFileSelector")->setPath(strPath);
    }
    static QModelIndex nameIndex(QWizard *pWizard)
    {
        // Row 0 below row 0 is the first entry of the first system, which is its name because
        // system() puts that entry first. The index is fetched anew at each call, so none is held
        // across a reading that replaces the rows.
        QAbstractItemModel *pView = pWizard->findChild<QTreeView *>("mTvSettings")->model();
        return pView->index(0, ConfigValueSection, pView->index(0, 0));
    }
    static std::vector<Entry> system(const std::u16string &strName, const std::u16string &strLicence = u"")
    {
        std::vector<Entry> entries{{T::VirtualSystemDescriptionType_Name, u"", strName, u""}};
        // Without a licence text there is no licence entry at all, which is how a case gets
        // systems that open no viewer.
        if (!strLicence.empty())
            entries.push_back({T::VirtualSystemDescriptionType_License, strLicence, strLicence, u""});
        return entries;
    }

    QTemporaryDir m_dir;
};

TEST_F(ImportApplianceTest, TheFilePageWantsAnExistingFileWithAnApplianceEnding)
{
    UIImportApplianceWzd wizard("", nullptr);
    wizard.show();
    // One condition changes at a time: the ending counts whatever its case, an existing file with
    // another ending is refused, and so is a right ending without a file.
    for (const auto &[strPath, fComplete] : std::vector<std::pair<QString, bool>>{
             {touch("a.OVF"), true}, {touch("a.txt"), false}, {m_dir.filePath("missing.ova"), false}})
    {
        choose(&wizard, strPath);
        EXPECT_EQ(wizard.button(QWizard::NextButton)->isEnabled(), fComplete) << strPath.toStdString();
    }
}

TEST_F(ImportApplianceTest, OnlyAnotherFileIsReadAgainAndReplacesTheEdits)
{
    // Each reading takes the next prepared appliance. Were the same file read twice, the name
    // would turn to "second" too early and two appliances would have been created.
    prepareAppliance({system(u"first")});
    prepareAppliance({system(u"second")});
    UIImportApplianceWzd wizard("", nullptr);
    wizard.show();
    choose(&wizard, touch("one.ova"));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), 1);
    EXPECT_FALSE(wizard.button(QWizard::CustomButton1)->isHidden());
    wizard.findChild<QTreeView *>("mTvSettings")->model()->setData(nameIndex(&wizard), "edited", Qt::EditRole);
    wizard.back();
    // The custom button belongs to the settings page, so it goes away on the file page and is
    // there again after next().
    EXPECT_TRUE(wizard.button(QWizard::CustomButton1)->isHidden());
    wizard.next();
    EXPECT_EQ(nameIndex(&wizard).data().toString(), "edited");
    EXPECT_EQ(m_pRoot->created.size(), 1u);

    wizard.back();
    // A different path is what triggers the second reading; the edited name is dropped with the
    // old entries.
    choose(&wizard, touch("two.ova"));
    wizard.next();
    EXPECT_EQ(nameIndex(&wizard).data().toString(), "second");
    EXPECT_EQ(m_pRoot->created.size(), 2u);
    expectNoMessages();
}

TEST_F(ImportApplianceTest, EveryLicenceIsAskedForAndOneRefusalStopsTheImport)
{
    struct Case
    {
        std::vector<std::vector<Entry>> systems;
        QList<bool> answers;
        int cViewers;
        bool fImported;
    };
    // A refusal of the second licence still means two viewers but no import, not even of the
    // system already agreed to. Systems without licences are imported with no question.
    const Case cases[] = {
        {{system(u"one", u"terms 1"), system(u"two", u"terms 2")}, {true, false}, 2, false},
        {{system(u"one", u"terms 1"), system(u"two", u"terms 2")}, {true, true}, 2, true},
        {{system(u"one"), system(u"two")}, {}, 0, true},
    };
    for (const Case &c : cases)
    {
        appliancefakes::Appliance *pAppliance = prepareAppliance(c.systems);
        UIImportApplianceWzd wizard(touch("a.ova"), nullptr);
        // With a file name given, the reading happens in the constructor, so validity is known
        // before show() and the wizard opens where Finish can be clicked.
        ASSERT_TRUE(wizard.isValid());
        wizard.show();
        EXPECT_FALSE(wizard.button(QWizard::CustomButton1)->isHidden());
        LicenceAnswers answers(c.answers);
        wizard.button(QWizard::FinishButton)->click();
        EXPECT_EQ(answers.captions.size(), c.cViewers);
        if (c.cViewers == 2)
        {
            // Checked only where two viewers are expected, since at() needs an existing element.
            // The captions come in the order of the systems.
            EXPECT_TRUE(answers.captions.at(0).contains("\"one\""));
            EXPECT_TRUE(answers.captions.at(1).contains("\"two\""));
        }
        EXPECT_EQ(pAppliance->cImports, c.fImported ? 1 : 0);
        EXPECT_EQ(wizard.result() == QDialog::Accepted, c.fImported);
    }
    expectNoMessages();
}

TEST_F(ImportApplianceTest, ANamedFileThatCannotBeReadLeavesTheWizardInvalid)
{
    // The result is set before the wizard is built because the constructor already reads. The path
    // is never created; the failure comes from the fake.
    prepareAppliance({})->lReadResult = E_FAIL;
    UIImportApplianceWzd wizard(m_dir.filePath("broken.ova"), nullptr);
    EXPECT_FALSE(wizard.isValid());
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown.at(0).strText.startsWith("Failed to import appliance"));

    /* The manager's entry shows nothing more (a wizard run would be closed and counted here). */
    prepareAppliance({})->lReadResult = E_FAIL;
    bool fShown = false;
    // If run() did open a wizard, this would reject it, so the test would fail on fShown and not
    // hang in a modal loop.
    ModalResponder responder([&](QWidget *pModal) {
        fShown = true;
        static_cast<QDialog *>(pModal)->reject();
    }, 10000);
    UIImportApplianceWzd::run(nullptr, m_dir.filePath("broken.ova"));
    EXPECT_FALSE(fShown);
    // One message from the wizard constructed above and one from run().
    EXPECT_EQ(m_pRecorder->shown.size(), 2u);
}

TEST_F(ImportApplianceTest, TheLicenceIsShownAsPlainText)
{
    UIImportLicenseViewer viewer;
    // Both strings carry markup: the licence must come out character for character, and the
    // system's name must be escaped because the caption is rich text.
    viewer.setContents("<i>sys</i>", "<a href=\"http://x\">click</a>");
    EXPECT_EQ(viewer.findChild<QTextEdit *>("m_pLicenseText")->toPlainText(), "<a href=\"http://x\">click</a>");
    EXPECT_TRUE(viewer.findChild<QLabel *>("m_pCaption")->text().contains("&lt;i&gt;sys&lt;/i&gt;"));
    EXPECT_EQ(viewer.windowTitle(), "Software License Agreement");
}

TEST_F(ImportApplianceTest, TheLicenceIsSavedAsItCameAndAnUnwritablePlaceIsIgnored)
{
    UIImportLicenseViewer viewer;
    viewer.setContents("sys", "line 1\n<b>line 2</b>\n");
    struct Case
    {
        QString strFile;
        bool fWritten;
    };
    // The second path lies in a folder that does not exist, so the file cannot be opened for
    // writing. The check for messages at the end covers this case too.
    for (const Case &c : {Case{m_dir.filePath("licence.txt"), true}, Case{m_dir.filePath("no/such/dir/l.txt"), false}})
    {
        ModalResponder responder([&](QWidget *pModal) {
            auto *pDialog = qobject_cast<QFileDialog *>(pModal);
            ASSERT_NE(pDialog, nullptr);
            EXPECT_EQ(pDialog->windowTitle(), "Save license to file...");
            pDialog->selectFile(c.strFile);
            // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the
            // file dialog's own version still runs through the cast.
            static_cast<QDialog *>(pDialog)->accept();
        }, 30000);
        viewer.findChild<QPushButton *>("m_pSaveButton")->click();
        EXPECT_TRUE(responder.acted() && !responder.timedOut());
        EXPECT_EQ(QFile::exists(c.strFile), c.fWritten);
        if (c.fWritten)
        {
            QFile file(c.strFile);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // Line breaks and tags reach the file unchanged, the last newline included.
            EXPECT_EQ(file.readAll(), "line 1\n<b>line 2</b>\n");
        }
    }
    expectNoMessages();
}

} // namespace
