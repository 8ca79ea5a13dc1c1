// UIMachineSettingsSFDetails: the dialog in which the Shared Folders page adds or edits a
// folder. It proposes a share name from the chosen host folder and keeps OK disabled until the
// folder exists and the name is acceptable (non-empty, no blank, not used by another folder of
// the same kind); it shows no messages.
#pragma once

#include <widgets/QIDialog.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace Ui {
class UIMachineSettingsSFDetails;
}

/** Which list a shared folder belongs to: the machine's (kept) or the console's (until power-off). */
enum SharedFolderKind
{
    SharedFolderKind_Machine = 0,
    SharedFolderKind_Transient = 1
};

/** The (name, kind) pairs of the folders on the page. */
using SharedFolderNameList = QList<QPair<QString, SharedFolderKind>>;

enum SharedFolderDialogMode
{
    SharedFolderDialogMode_Add = 0,
    SharedFolderDialogMode_Edit = 1
};

class UIMachineSettingsSFDetails : public QIWithRetranslateUI2<QIDialog>
{
    Q_OBJECT

public:
    UIMachineSettingsSFDetails(SharedFolderDialogMode enmMode, bool fPermanentOption,
                               const SharedFolderNameList &usedNames, QWidget *pParent = nullptr);
    ~UIMachineSettingsSFDetails() override;

    void setPath(const QString &strPath);
    QString path() const;
    void setName(const QString &strName);
    QString name() const;
    void setWritable(bool fWritable);
    bool isWritable() const;
    void setAutoMount(bool fAutoMount);
    bool isAutoMount() const;
    void setPermanent(bool fPermanent);
    /** True when the option is not offered: every folder of the offline dialog is kept. */
    bool isPermanent() const;

protected:
    void retranslateUi() override;

private slots:
    void sltSelectPath();
    void sltValidate();

private:
    std::unique_ptr<Ui::UIMachineSettingsSFDetails> m_pUi;
    SharedFolderDialogMode m_enmMode;
    bool m_fPermanentOption;
    SharedFolderNameList m_usedNames;
};
