// The shared folder details dialog: the name proposed for a chosen folder, and when OK is
// enabled for paths, names and the kinds already in use.
#include <settings/machine/UIMachineSettingsSFDetails.h>

#include <widgets/QuilFilePathSelectorWidget.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sfdetailstest {

/** Chooses the folder as a user typing into the selector does. */
void choosePath(UIMachineSettingsSFDetails &dlg, const QString &strPath)
{
    // The assert leaves only this helper when it fails; the calling test goes on, with no path
    // chosen.
    auto *pSelector = dlg.findChild<QuilFilePathSelectorWidget *>("mPsPath");
    ASSERT_NE(pSelector->lineEdit(), nullptr);
    // QLineEdit emits textEdited for typing but not for setText(), so the signal is raised by hand
    // with the path as its argument. The text of the line edit itself stays as it was.
    emit pSelector->lineEdit()->textEdited(strPath);
}

bool okEnabled(const UIMachineSettingsSFDetails &dlg)
{
    return dlg.findChild<QDialogButtonBox *>("mButtonBox")->button(QDialogButtonBox::Ok)->isEnabled();
}

class SFDetailsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_strShare = m_tmp.filePath("share dir");
        ASSERT_TRUE(QDir().mkpath(m_strShare));
        QFile file(m_tmp.filePath("plain"));
        // The file is left empty and closes at the end of SetUp. It exists without being a folder,
        // which is what the "plain" case needs.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QTemporaryDir m_tmp;
    QString m_strShare;
};

TEST_F(SFDetailsTest, ChoosingAFolderProposesItsName)
{
    struct Case
    {
        // In order: the path typed, the path the dialog then reports, and the name it proposes.
        QString strChosen, strPath, strName;
        bool fOk;
    };
    // "share dir" becomes "share_dir", as a name may hold no blank. "D:" gains its backslash and,
    // like "d:\", gives D_DRIVE. "/" leaves the name empty, so OK stays off even for a folder that
    // exists. A plain file and a missing folder still get a name but no OK.
    const Case aCases[] = {
        {m_strShare, m_strShare, "share_dir", true},
        {"D:", "D:\\", "D_DRIVE", false},
        {"d:\\", "d:\\", "D_DRIVE", false},
        {"/", "/", "", false},
        {m_tmp.filePath("plain"), m_tmp.filePath("plain"), "plain", false},
        {m_tmp.filePath("missing"), m_tmp.filePath("missing"), "missing", false},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.strChosen.toStdString());
        // A new dialog for each case keeps the name proposed for one path from reaching the next.
        UIMachineSettingsSFDetails dlg(SharedFolderDialogMode_Add, false, {});
        EXPECT_EQ(dlg.windowTitle(), "Add Share");
        EXPECT_FALSE(okEnabled(dlg));
        choosePath(dlg, c.strChosen);
        EXPECT_EQ(dlg.path(), c.strPath);
        EXPECT_EQ(dlg.name(), c.strName);
        EXPECT_EQ(okEnabled(dlg), c.fOk);
    }
}

TEST_F(SFDetailsTest, TypedNamesAreCheckedForBlanksAndUse)
{
    // Each name in use comes with its kind. This dialog counts its folder as a machine folder, so
    // "taken" clashes while "other", a transient name, stays free.
    UIMachineSettingsSFDetails dlg(SharedFolderDialogMode_Add, false, {{"taken", SharedFolderKind_Machine},
                                                                      {"other", SharedFolderKind_Transient}});
    choosePath(dlg, m_strShare);
    auto *pName = dlg.findChild<QLineEdit *>("mLeName");
    const struct
    {
        const char *pszName;
        // "Taken" passes beside "taken": names are compared with regard to case.
        bool fOk;
    } aCases[] = {{"share_dir", true}, {"a b", false}, {"   ", false}, {"", false}, {"taken", false},
                  {"other", true}, {"Taken", true}};
    for (const auto &c : aCases)
    {
        pName->setText(c.pszName);
        EXPECT_EQ(okEnabled(dlg), c.fOk) << '"' << c.pszName << '"';
    }
    /* Offline: the box is not offered and every folder is kept with the machine. */
    EXPECT_TRUE(dlg.findChild<QCheckBox *>("mCbPermanent")->isHidden());
    EXPECT_TRUE(dlg.isPermanent());
}

TEST_F(SFDetailsTest, MakePermanentChecksTheOtherKindsNames)
{
    UIMachineSettingsSFDetails dlg(SharedFolderDialogMode_Edit, true, {{"share_dir", SharedFolderKind_Transient}});
    EXPECT_EQ(dlg.windowTitle(), "Edit Share");
    dlg.setPath(m_strShare);
    dlg.setName("share_dir");
    dlg.setWritable(false);
    dlg.setAutoMount(true);
    auto *pPermanent = dlg.findChild<QCheckBox *>("mCbPermanent");
    // The dialog is never shown, so isVisible() would be false for the box in either case;
    // isHidden() tells whether the box itself was hidden.
    EXPECT_FALSE(pPermanent->isHidden());
    EXPECT_FALSE(okEnabled(dlg)) << "a transient folder of that name exists";
    // The kind decides which names clash: as a machine folder, "share_dir" no longer meets the
    // transient one.
    dlg.setPermanent(true);
    EXPECT_TRUE(okEnabled(dlg));
    EXPECT_TRUE(dlg.isPermanent());
    EXPECT_FALSE(dlg.isWritable());
    // The box is the reverse of the property: setWritable(false) ticks it.
    EXPECT_TRUE(dlg.findChild<QCheckBox *>("mCbReadonly")->isChecked());
    EXPECT_TRUE(dlg.isAutoMount());
    EXPECT_EQ(dlg.name(), "share_dir") << "setting the path proposes no name";
}

} // namespace sfdetailstest
