// QIDialogButtonBox: a button box whose Help button is the system's help button and that
// takes extra widgets beside its buttons.
#pragma once

#include <QDialogButtonBox>
#include <QPointer>

class QBoxLayout;
class QLayout;
class UIHelpButton;

class QIDialogButtonBox : public QDialogButtonBox
{
public:
    explicit QIDialogButtonBox(QWidget *pParent = nullptr);
    QIDialogButtonBox(StandardButtons buttons, Qt::Orientation orientation = Qt::Horizontal,
                      QWidget *pParent = nullptr);

    QPushButton *button(StandardButton which) const;
    void setStandardButtons(StandardButtons buttons);
    QPushButton *addButton(const QString &strText, ButtonRole role);
    QPushButton *addButton(StandardButton button);
    void addExtraWidget(QWidget *pWidget);
    void addExtraLayout(QLayout *pLayout);
    void retranslateUi();

private:
    QBoxLayout *boxLayout() const;
    static int findEmptySpace(QBoxLayout *pLayout);

    QPointer<UIHelpButton> m_pHelpButton;
};
