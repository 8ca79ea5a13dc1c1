// QILabel: a label that can report the height it needs for a given width, so that a word
// wrapped message is laid out at the width it is shown at.
#pragma once

#include <QLabel>

class QILabel : public QLabel
{
    Q_OBJECT

public:
    explicit QILabel(const QString &strText = QString(), QWidget *pParent = nullptr);

    /** Make the size hint follow the height needed at this width; -1 turns it off. */
    void useSizeHintForWidth(int iWidthHint);
    QSize sizeHint() const override;

private:
    int m_iWidthHint = -1;
};
