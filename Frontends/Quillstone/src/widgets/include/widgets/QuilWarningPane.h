// QuilWarningPane: the one-line warning strip of the settings dialogs: an icon, then a text.
#pragma once

#include <QWidget>

class QLabel;

class QuilWarningPane : public QWidget
{
    Q_OBJECT

public:
    explicit QuilWarningPane(QWidget *pParent = nullptr);

    void setWarningPixmap(const QPixmap &imgWarning);
    void setWarningText(const QString &strWarning);

private:
    QLabel *m_pIconLabel = nullptr;
    QLabel *m_pTextLabel = nullptr;
};
