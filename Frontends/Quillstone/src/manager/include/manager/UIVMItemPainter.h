// UIVMItemPainter: draws a machine row from the model's roles only (OS icon, bold name with the
// snapshot in brackets, state icon and state text, italic while a session is open). Finished rows
// live in the application's pixmap cache under a key of everything that changes their look;
// text too long for the row fades out over its right-most 30 pixels.
#pragma once

#include <widgets/QIItemDelegate.h>

#include <QIcon>

class UIVMItemPainter : public QIItemDelegate
{
public:
    explicit UIVMItemPainter(QObject *pParent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    /** The cache key of the row as the option and the view's focus show it. */
    QString cacheKey(const QStyleOptionViewItem &option, const QModelIndex &index) const;

private:
    enum Part
    {
        Part_OSIcon,
        Part_Name,
        Part_Snapshot,
        Part_StateIcon,
        Part_StateText,
        Part_Count
    };

    QRect partRect(const QStyleOptionViewItem &option, const QModelIndex &index, Part enmPart) const;
    void layoutParts(const QStyleOptionViewItem &option, const QModelIndex &index, QRect (&rects)[Part_Count]) const;
    static void centerVertically(QRect (&rects)[Part_Count], std::initializer_list<Part> group, Part enmReference);
    QRect drawParts(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void renderRow(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    static QFontMetrics fontMetricsFor(const QModelIndex &index, int iRole);

    const int m_iMargin;
    const int m_iSpacing;
};
