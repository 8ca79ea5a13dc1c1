// QuilOSTypeSelectorButton: shows a guest OS type's icon and description, and opens a menu of
// every type, grouped by family, to choose another.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QPushButton>

class QMenu;
class QSignalMapper;

class QuilOSTypeSelectorButton : public QIWithRetranslateUI<QPushButton>
{
    Q_OBJECT

public:
    explicit QuilOSTypeSelectorButton(QWidget *pParent = nullptr);

    /** The id last given to setOSTypeId; empty before. */
    QString osTypeId() const { return mOSTypeId; }
    bool isMenuShown() const;

public slots:
    void setOSTypeId(const QString &aOSTypeId);

protected:
    void retranslateUi() override;

private:
    void populateMenu();

    QString mOSTypeId;
    QMenu *mMainMenu = nullptr;
    QSignalMapper *mSignalMapper = nullptr;
};
