// UIMediumTypeChangeDialog: "Modify medium attributes", the small modal dialog that changes the
// type of one registered medium. OK calls the API; the dialog is accepted only when that worked.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIDialog.h>
#include <widgets/QIWithRetranslateUI.h>

class QGroupBox;
class QILabel;
class QIDialogButtonBox;
class QVBoxLayout;

class UIMediumTypeChangeDialog : public QIWithRetranslateUI<QIDialog>
{
    Q_OBJECT

public:
    UIMediumTypeChangeDialog(QWidget *pParent, const QString &strMediumId);

protected:
    void retranslateUi() override;

private slots:
    void sltAccept();
    void sltReject();
    void sltValidate();

private:
    QILabel *m_pDescriptionLabel = nullptr;
    QGroupBox *m_pTypesGroupBox = nullptr;
    QVBoxLayout *m_pTypesLayout = nullptr;
    QIDialogButtonBox *m_pButtonBox = nullptr;
    CMedium m_medium;
    KMediumType m_enmOldType = KMediumType_Normal;
    KMediumType m_enmNewType = KMediumType_Normal;
};
