// UISearchField: a line edit that tints its background red to show that a search found nothing.
#pragma once

#include <QBrush>
#include <QLineEdit>

class UISearchField : public QLineEdit
{
    Q_OBJECT

public:
    explicit UISearchField(QWidget *pParent = nullptr);

    void markError();
    /** Back to the background the field had when it was made. */
    void unmarkError();

private:
    void setBaseBrush(const QBrush &brush);

    QBrush m_baseBrush;
};
