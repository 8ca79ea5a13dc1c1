// The text editors: the Edit button's value through the editor dialog, Replace from a file
// answered in Qt's own chooser, and the warning pane's parts.
#include <widgets/QuilLineTextEdit.h>
#include <widgets/QuilTextEditor.h>
#include <widgets/QuilWarningPane.h>

#include "modal-responder.h"

#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "qstring-print.h"

#include <gtest/gtest.h>

#include <functional>

namespace text_editor_test {

// Drives two nested modal dialogs: editWith() clicks the button and works in the editor, and
// within that action replaceFrom() can answer the file chooser the editor opens.
class TextEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // replaceFrom() types into a child of Qt's own chooser, which a native one would not have.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        ASSERT_TRUE(m_dir.isValid());
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        m_pButton = new QuilLineTextEdit(&m_window);
    }

    /** Clicks the button while the action works in the editor that opens; the dialog's text. */
    void editWith(std::function<void(QDialog *, QTextEdit *)> action)
    {
        // Must be in place before the click, which returns when the editor has closed.
        ModalResponder responder([&](QWidget *pModal) {
            auto *pEditor = qobject_cast<QuilTextEditor *>(pModal);
            ASSERT_NE(pEditor, nullptr);
            EXPECT_EQ(pEditor->windowTitle(), "Edit text");
            // The action has to close the editor with one of its buttons, or the click would not
            // come back.
            action(pEditor, pEditor->findChild<QTextEdit *>());
        });
        m_pButton->click();
        EXPECT_TRUE(responder.acted());
        EXPECT_FALSE(responder.timedOut());
        /* The editor is gone once the button has its answer. */
        EXPECT_EQ(m_pButton->findChild<QuilTextEditor *>(), nullptr);
    }
    // Compares the whole label, including the "&" of the shortcut. Null when no button has that
    // text.
    static QPushButton *dialogButton(QDialog *pEditor, const QString &strText)
    {
        for (QPushButton *pButton : pEditor->findChildren<QPushButton *>())
            if (pButton->text() == strText)
                return pButton;
        return nullptr;
    }
    /** Clicks Replace while the chooser is answered with the file; finished runs as it closes. */
    void replaceFrom(QDialog *pEditor, const QString &strFile, std::function<void()> finished = {})
    {
        QString strStart, strCaption;
        // A second responder while the one of editWith() is still at work, as the chooser opens on
        // top of the editor.
        ModalResponder chooser([&](QWidget *pModal) {
            auto *pDialog = qobject_cast<QFileDialog *>(pModal);
            ASSERT_NE(pDialog, nullptr);
            strStart = pDialog->directory().absolutePath();
            strCaption = pDialog->windowTitle();
            // Connected before accept(), which emits finished: the function runs after the choice
            // is made but before the editor gets to the file.
            if (finished)
                QObject::connect(pDialog, &QDialog::finished, finished);
            pDialog->findChild<QLineEdit *>("fileNameEdit")->setText(strFile);
            // Goes through QDialog because QFileDialog makes accept() protected.
            static_cast<QDialog *>(pDialog)->accept();
        });
        QPushButton *pReplace = dialogButton(pEditor, "&Replace...");
        ASSERT_NE(pReplace, nullptr);
        EXPECT_EQ(pReplace->toolTip(), "Replaces the current text with the content of a file.");
        pReplace->click();
        EXPECT_TRUE(chooser.acted());
        // The chooser starts in the documents folder and not in the test's own, so strFile has to
        // be a full path.
        EXPECT_EQ(strStart, QDir(QuilGlobal::documentsPath()).absolutePath());
        EXPECT_EQ(strCaption, "Select a file to open...");
        /* Nothing else opened: the editor is the modal window again. */
        EXPECT_EQ(QApplication::activeModalWidget(), pEditor);
    }
    // Returns the full path. The file is closed, and so written out, when the local QFile goes,
    // before a test uses it.
    QString writeFile(const QString &strName, const QByteArray &content)
    {
        QFile file(m_dir.filePath(strName));
        // Not a fatal assertion, because those can be used just in functions that return nothing.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    QTemporaryDir m_dir;
    QWidget m_window;
    QuilLineTextEdit *m_pButton = nullptr;
};

// The value goes in as markup and comes back as plain text, so accepting without an edit already
// drops the bold.
TEST_F(TextEditorTest, MarkupShowsFormattedAndAcceptingStoresItsPlainText)
{
    m_pButton->setText("<b>Bold</b> licence");
    editWith([&](QDialog *pEditor, QTextEdit *pTextEdit) {
        EXPECT_EQ(pTextEdit->toPlainText(), "Bold licence");
        // Qt 5 writes bold as weight 600 in its HTML, which shows that the tags were read as
        // formatting.
        EXPECT_TRUE(pTextEdit->toHtml().contains("font-weight:600"));
        pEditor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(m_pButton->text(), "Bold licence");
    // The button's class has a text() of its own for the value, which hides the one for the label;
    // the cast reaches the label.
    EXPECT_EQ(static_cast<QPushButton *>(m_pButton)->text(), "&Edit");
}

// Replace changes the editor's text at once, but the button's value waits for OK.
TEST_F(TextEditorTest, CancelKeepsTheValueEvenAfterAReplace)
{
    const QString strFile = writeFile("notes.txt", "Text from the file.\nSecond line.");
    m_pButton->setText("old value");
    editWith([&](QDialog *pEditor, QTextEdit *pTextEdit) {
        replaceFrom(pEditor, strFile);
        EXPECT_EQ(pTextEdit->toPlainText(), "Text from the file.\nSecond line.");
        pEditor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(m_pButton->text(), "old value");

    // The same steps ended with OK, to show that the file's text does reach the value when it is
    // accepted.
    editWith([&](QDialog *pEditor, QTextEdit *) {
        replaceFrom(pEditor, strFile);
        pEditor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(m_pButton->text(), "Text from the file.\nSecond line.");
}

// The check in replaceFrom() that the editor is the active modal window again also shows that no
// message box came up.
TEST_F(TextEditorTest, AFileThatCannotBeReadChangesNothingAndSaysNothing)
{
    // The file has to exist at first, so that the chooser can accept it.
    const QString strFile = writeFile("gone.txt", "never read");
    m_pButton->setText("kept");
    editWith([&](QDialog *pEditor, QTextEdit *pTextEdit) {
        /* The file goes as the chooser closes, before the editor opens it. */
        replaceFrom(pEditor, strFile, [&] { QFile::remove(strFile); });
        EXPECT_EQ(pTextEdit->toPlainText(), "kept");
        // Even accepting stores the old text, since the failed read left the editor as it was.
        pEditor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    // Makes sure the file was really removed; otherwise the test would not have met the failure.
    EXPECT_FALSE(QFile::exists(strFile));
    EXPECT_EQ(m_pButton->text(), "kept");
}

// Checks the order twice: by the layout's items and by where the labels end up.
TEST(WarningPaneTest, TheIconComesBeforeTheTextWithoutMargins)
{
    QuilWarningPane pane;
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    pane.setWarningPixmap(icon);
    pane.setWarningText("Invalid settings detected");
    auto *pLayout = qobject_cast<QHBoxLayout *>(pane.layout());
    ASSERT_NE(pLayout, nullptr);
    // Default margins are zero on all four sides.
    EXPECT_EQ(pLayout->contentsMargins(), QMargins());
    ASSERT_EQ(pLayout->count(), 2);
    auto *pIconLabel = qobject_cast<QLabel *>(pLayout->itemAt(0)->widget());
    auto *pTextLabel = qobject_cast<QLabel *>(pLayout->itemAt(1)->widget());
    ASSERT_TRUE(pIconLabel && pTextLabel);
    EXPECT_EQ(pIconLabel->parent(), &pane);
    EXPECT_TRUE(pIconLabel->pixmap(Qt::ReturnByValue).toImage() == icon.toImage());
    EXPECT_EQ(pTextLabel->text(), "Invalid settings detected");
    // The pane is never shown, so the layout has to be made to place the labels before their
    // positions are read.
    pane.adjustSize();
    EXPECT_LT(pIconLabel->geometry().right(), pTextLabel->geometry().left());
    EXPECT_EQ(pIconLabel->x(), 0);
}

} // namespace text_editor_test
