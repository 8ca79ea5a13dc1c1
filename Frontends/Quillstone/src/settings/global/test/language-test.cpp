// The Language page over the test program's translations: German, Swiss French and a British
// English file that is never listed.
#include "global-prefs-fixture.h"

#include <settings/QuilSettingsSelector.h>

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>

#include <widgets/QILabel.h>
#include <widgets/QITreeWidget.h>

#include <QTest>

namespace languagetest {

// Language tests may load a translation for the whole process, so each one ends by going back to
// the built-in language.
class LanguagePageTest : public GlobalPrefsTest
{
protected:
    void TearDown() override
    {
        QuilGlobal::loadLanguage(QStringLiteral("C"));
        GlobalPrefsTest::TearDown();
    }
    // Brings the page with that id to the front before handing out its tree, so a test can select
    // rows and take a picture of it.
    static QITreeWidget *tree(UISettingsDialogGlobal &dialog)
    {
        dialog.findChild<QuilSettingsSelector *>()->selectCategoryById(3);
        return child<QITreeWidget>(&dialog, "m_pLanguageTree");
    }
    // Collects one column from top to bottom. Comparing the list with an expected one checks the
    // number and order of the rows as well as their texts.
    static QStringList rows(QITreeWidget *pTree, int iColumn)
    {
        QStringList texts;
        for (int i = 0; i < pTree->topLevelItemCount(); ++i)
            texts << pTree->topLevelItem(i)->text(iColumn);
        return texts;
    }
};

// The columns are the name, the id, the native name with its English form, and the translator.
TEST_F(LanguagePageTest, ListedInOrderWithNamesAndMarks)
{
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        QITreeWidget *pTree = tree(dialog);
        EXPECT_EQ(rows(pTree, 0), QStringList({"Default", "English (built-in)", "Deutsch", "Français (Suisse)"}));
        EXPECT_EQ(rows(pTree, 1), QStringList({"", "C", "de", "fr_CH"}));
        // Qt treats a null and an empty string as equal, so the comparison above cannot tell them
        // apart. The Default row must hold a null id, hence the separate check.
        EXPECT_TRUE(pTree->topLevelItem(0)->text(1).isNull());
        EXPECT_EQ(pTree->topLevelItem(2)->text(2), "Deutsch / German");
        EXPECT_EQ(pTree->topLevelItem(3)->text(2), "Français (Suisse) / French (Switzerland)");
        EXPECT_EQ(pTree->topLevelItem(3)->text(3), "Traducteur");
        /* The language in effect (built-in English) is bold; so is the selected one. */
        EXPECT_TRUE(pTree->topLevelItem(1)->font(0).bold());
        EXPECT_FALSE(pTree->topLevelItem(2)->font(0).bold());
        EXPECT_EQ(pTree->currentItem(), pTree->topLevelItem(0)) << "nothing stored: Default";
        EXPECT_FALSE(child<QILabel>(&dialog, "m_pLanguageInfo")->isEnabled());
    }));
    // The dialog was accepted, so this also shows that OK alone does not store a language.
    EXPECT_EQ(m_pRoot->totalWrites(), 0) << "untouched";
}

TEST_F(LanguagePageTest, StoredIdWithoutFileIsKept)
{
    // No translation file has this id. The page adds a row of its own for it, so the stored choice
    // survives when other settings are saved.
    setLive(QuilDefs::GUI_LanguageId, "xx");
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        QITreeWidget *pTree = tree(dialog);
        QTreeWidgetItem *pCurrent = pTree->currentItem();
        ASSERT_NE(pCurrent, nullptr);
        EXPECT_EQ(pCurrent->text(0), "<xx>");
        EXPECT_TRUE(pCurrent->font(0).italic());
        EXPECT_EQ(pCurrent->text(2), "<unavailable>");
        /* Something else must change for the settings to be written. */
        child<QWidget>(&dialog, "m_pEnableAutoGrabCheckbox")->setProperty("checked", false);
    }));
    // The plain id is stored, not the bracketed text that the row displays.
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_LanguageId), "xx");
}

TEST_F(LanguagePageTest, ChosenLanguageStoredAndShownInEffect)
{
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        QITreeWidget *pTree = tree(dialog);
        // Row 2 is "Deutsch" in the order checked by the first test of this page.
        pTree->setCurrentItem(pTree->topLevelItem(2));
        EXPECT_TRUE(child<QILabel>(&dialog, "m_pLanguageInfo")->text().contains("Deutsch / German"));
    }));
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_LanguageId), "de");

    /* With German in effect its entry is bold; the picture is kept for a look. */
    QuilGlobal::loadLanguage(QStringLiteral("de"));
    // Accepting the dialog stored the id, but the test itself loads the translation and sets the
    // live value, so the second dialog opens with German both chosen and in effect.
    setLive(QuilDefs::GUI_LanguageId, "de");
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        QITreeWidget *pTree = tree(dialog);
        EXPECT_EQ(pTree->currentItem()->text(1), "de");
        EXPECT_TRUE(pTree->currentItem()->font(0).bold());
        // The bold mark has moved: with the built-in language in effect this row was the bold one.
        EXPECT_FALSE(pTree->topLevelItem(1)->font(0).bold());
        dialog.grab().save(QUIL_ARTEFACT_DIR "/global-settings-language.png");
        /* Default saves a null id. */
        pTree->setCurrentItem(pTree->topLevelItem(0));
        EXPECT_FALSE(child<QILabel>(&dialog, "m_pLanguageInfo")->isEnabled());
    }));
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_LanguageId), "");
}

} // namespace languagetest
