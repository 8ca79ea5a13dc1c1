// QIStateIndicator: a small frame that shows one of its registered pixmaps, chosen by an integer
// state; the base of the VM window's status-bar indicators. Double clicks and context-menu
// requests come out as signals that carry the indicator, so one receiver serves them all.
#pragma once

#include <QFrame>
#include <QHash>
#include <QPixmap>

class QIStateIndicator : public QFrame
{
    Q_OBJECT

signals:
    void mouseDoubleClicked(QIStateIndicator *aIndicator, QMouseEvent *aEv);
    void contextMenuRequested(QIStateIndicator *aIndicator, QContextMenuEvent *aEv);

public:
    explicit QIStateIndicator(QWidget *pParent = nullptr);
    explicit QIStateIndicator(int iState);

    int state() const { return m_iState; }
    /** Registers the state's pixmap; the first pixmap registered decides the size hint. */
    void setStateIcon(int iState, const QPixmap &pixmap);
    /** The state's pixmap, null when it has none. */
    QPixmap stateIcon(int iState) const { return m_stateIcons.value(iState); }

    QSize sizeHint() const override { return m_size; }

    /** Rebuilds tool tip and state from what the indicator shows; nothing in the base. */
    virtual void updateAppearance() {}

public slots:
    /** Stores the state and repaints at once. */
    virtual void setState(int iState);
    virtual void setState(bool fState) { setState(fState ? 1 : 0); }

protected:
    void mouseDoubleClickEvent(QMouseEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;
    void contextMenuEvent(QContextMenuEvent *pEvent) override;
    /** Draws the state's pixmap over the contents rectangle; nothing for a state without one. */
    virtual void drawContents(QPainter *pPainter);

private:
    int m_iState = 0;
    QSize m_size{0, 0};
    QHash<int, QPixmap> m_stateIcons;
};
