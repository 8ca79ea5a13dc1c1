// Languages: the translation pair from the program's "nls" folder, the language id rules,
// the reports, and the marker texts.
#include <globals/QuilTranslator.h>

#include "reporter-test.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class LanguagesTest : public ReporterTest
{
protected:
    void TearDown() override
    {
        for (const QString &strFile : m_made)
            QFile::remove(strFile);
        QuilGlobal::instance().loadLanguage(QString()); /* the test locale "C": built-in texts */
        QuilGlobal::instance().retranslateUi();
        ReporterTest::TearDown();
    }
    static QString nls() { return QCoreApplication::applicationDirPath() + "/nls/"; }
    /** A file in the nls folder for this test only. */
    void make(const QString &strName, const QByteArray &content)
    {
        QFile file(nls() + strName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        m_made << file.fileName();
    }
    QByteArray germanFile() const
    {
        QFile file(nls() + "Quillstone_de.qm");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QStringList markers()
    {
        return {QuilGlobal::nativeLanguageName(), QuilGlobal::nativeCountryName(), QuilGlobal::englishLanguageName(),
                QuilGlobal::englishCountryName(), QuilGlobal::translatorsList()};
    }
    QStringList shownTexts() const
    {
        QStringList texts;
        for (const Shown &shown : m_pRecorder->shown)
            texts << shown.strText;
        return texts;
    }

    QStringList m_made;
};

TEST_F(LanguagesTest, CountryIdFallsBackToTheLanguageFile)
{
    QuilGlobal &global = QuilGlobal::instance();
    EXPECT_EQ(QuilGlobal::currentLanguageId(), "C");
    EXPECT_EQ(markers(), QStringList({"English", "--", "English", "--", "Tessel Corporation"}));

    global.loadLanguage("de_DE");
    EXPECT_EQ(QuilGlobal::currentLanguageId(), "de");
    EXPECT_TRUE(m_pRecorder->shown.empty());
    EXPECT_EQ(markers(), QStringList({"Deutsch", "--", "German", "--", "Test Translator"}));
    global.retranslateUi();
    EXPECT_EQ(global.toString(KMachineState_Running), QString::fromUtf8("Läuft"));
    /* Qt's own file and the base file it loads. */
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");

    /* A second load replaces the pair: one GUI translator, with one Qt translator under it. */
    global.loadLanguage("de");
    EXPECT_EQ(qApp->findChildren<QuilTranslator *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(qApp->findChildren<QTranslator *>().size(), 2);

    /* Not a language id: nothing changes, nothing is reported. */
    global.loadLanguage("english");
    EXPECT_EQ(QuilGlobal::currentLanguageId(), "de");
    EXPECT_EQ(markers()[0], "Deutsch");

    /* An empty id is the system language ("C" here): built-in texts, silently. */
    global.loadLanguage("");
    EXPECT_EQ(QuilGlobal::currentLanguageId(), "C");
    EXPECT_EQ(markers()[0], "English");
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(LanguagesTest, BuiltInLanguageUsesAnEnglishFileWhenThereIsOne)
{
    QuilGlobal::instance().loadLanguage("C");
    EXPECT_EQ(QuilGlobal::currentLanguageId(), "C");
    EXPECT_TRUE(m_pRecorder->shown.empty()); /* no English file, nothing said */

    make("Quillstone_en.qm", germanFile());
    QuilGlobal::instance().loadLanguage("C");
    EXPECT_EQ(QuilGlobal::currentLanguageId(), "C");
    EXPECT_EQ(markers()[4], "Test Translator"); /* the file was loaded */
}

TEST_F(LanguagesTest, MissingAndBrokenFilesAreReported)
{
    QuilGlobal &global = QuilGlobal::instance();
    global.loadLanguage("en");
    EXPECT_EQ(QuilGlobal::currentLanguageId(), "C");
    EXPECT_TRUE(m_pRecorder->shown.empty()); /* English needs no file */

    global.loadLanguage("fr");
    EXPECT_EQ(QuilGlobal::currentLanguageId(), "C");
    ASSERT_EQ(shownTexts().size(), 1);
    EXPECT_TRUE(shownTexts()[0].startsWith(
        QString("<p>Could not find a language file for the language <b>fr</b> in the directory <b><nobr>%1</nobr></b>.</p>")
            .arg(QCoreApplication::applicationDirPath() + "/nls")));

    m_pRecorder->shown.clear();
    make("Quillstone_xx.qm", "not a translation");
    global.loadLanguage("xx");
    EXPECT_EQ(QuilGlobal::currentLanguageId(), "C");
    ASSERT_EQ(shownTexts().size(), 1);
    EXPECT_TRUE(shownTexts()[0].startsWith(
        QString("<p>Could not load the language file <b><nobr>%1</nobr></b>.").arg(nls() + "Quillstone_xx.qm")));

    /* A GUI file without Qt's file: the language is taken, the missing Qt file reported. */
    m_pRecorder->shown.clear();
    make("Quillstone_yy.qm", germanFile());
    global.loadLanguage("yy");
    EXPECT_EQ(QuilGlobal::currentLanguageId(), "yy");
    ASSERT_EQ(shownTexts().size(), 1);
    EXPECT_TRUE(shownTexts()[0].contains(nls() + "qt_yy.qm"));
}

TEST(QuilTranslator, LoadsFromItsOwnCopyOfTheFile)
{
    QuilTranslator translator;
    EXPECT_FALSE(translator.loadFile(QCoreApplication::applicationDirPath() + "/nls/none.qm"));
    ASSERT_TRUE(translator.loadFile(QCoreApplication::applicationDirPath() + "/nls/Quillstone_de.qm"));
    EXPECT_EQ(translator.translate("@@@", "English", "Native language name"), "Deutsch");
}

} // namespace
