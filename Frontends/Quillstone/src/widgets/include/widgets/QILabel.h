// QILabel: the rich-text label of the dialogs. It keeps the full text and shows a form in
// which a marked part of each line is shortened with an ellipsis to fit the width (the full
// text then becomes the tool tip); it can size itself for a given width, copy its text as
// plain text and, in full size selection mode, act as one selectable, draggable item.
#pragma once

#include <QLabel>

class QAction;

class QILabel : public QLabel
{
    Q_OBJECT

public:
    explicit QILabel(QWidget *pParent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    explicit QILabel(const QString &strText, QWidget *pParent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    /** The full text, not the shortened form on screen. */
    QString text() const { return m_strText; }

    bool fullSizeSelection() const { return m_fFullSizeSelection; }
    void setFullSizeSelection(bool fEnabled);

    /** Make the size hint the height needed at this width; -1 turns it off. */
    void useSizeHintForWidth(int iWidthHint);
    void updateSizeHint();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void shown();

public slots:
    void clear();
    void setText(const QString &strText);
    void copy();

protected:
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseReleaseEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    void focusInEvent(QFocusEvent *pEvent) override;
    void focusOutEvent(QFocusEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;
    void contextMenuEvent(QContextMenuEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;

private:
    void init();
    void storeText(const QString &strText);
    void updateText();
    QString compressText(const QString &strText) const;
    static QString removeHtmlTags(QString strText);

    QString m_strText;
    bool m_fFullSizeSelection = false;
    bool m_fHintValid = false;
    int m_iWidthHint = -1;
    QSize m_ownSizeHint{-1, -1};
    bool m_fStartDragging = false;
    QAction *m_pCopyAction = nullptr;
};

/** A caption followed by a horizontal line, for section headings. */
class QILabelSeparator : public QWidget
{
    Q_OBJECT

public:
    explicit QILabelSeparator(QWidget *pParent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    explicit QILabelSeparator(const QString &strText, QWidget *pParent = nullptr,
                              Qt::WindowFlags flags = Qt::WindowFlags());

    QString text() const;
    void setBuddy(QWidget *pBuddy);

public slots:
    void clear();
    void setText(const QString &strText);

protected:
    virtual void init();

    QLabel *m_pLabel = nullptr;
};
