// UIPopupBox: a collapsible section of the manager's details page: a rounded frame with a
// gradient header that holds an icon and a bold title, and a content widget below that a double
// click shows or hides. While the mouse is over the box the title takes the link colour and a
// chevron in the header points up (open) or down (closed). The title may be a link: clicking it
// emits titleClicked with the link.
#pragma once

#include <QIcon>
#include <QPainterPath>
#include <QWidget>

#include <optional>

class QLabel;

class UIPopupBox : public QWidget
{
    Q_OBJECT

signals:
    void titleClicked(const QString &strLink);

public:
    explicit UIPopupBox(QWidget *pParent = nullptr);
    ~UIPopupBox() override;

    void setTitle(const QString &strTitle);
    QString title() const { return m_strTitle; }
    void setTitleIcon(const QIcon &icon);
    QIcon titleIcon() const { return m_icon; }
    /** Stores the link; the title shows it from the next refresh. */
    void setTitleLink(const QString &strLink) { m_strLink = strLink; }
    QString titleLink() const { return m_strLink; }
    void setTitleLinkEnabled(bool fEnabled) { m_fLinkEnabled = fEnabled; }
    bool isTitleLinkEnabled() const { return m_fLinkEnabled; }

    /** Replaces the body below the title row. */
    void setContentWidget(QWidget *pWidget);
    QWidget *contentWidget() const { return m_pContentWidget; }

    void setOpen(bool fOpen);
    void toggleOpen() { setOpen(!m_fOpen); }
    bool isOpen() const { return m_fOpen; }

protected:
    /** Sees mouse movement anywhere in the program, so leaving the box is never missed. */
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    void wheelEvent(QWheelEvent *pEvent) override;
    void enterEvent(QEvent *pEvent) override;
    void leaveEvent(QEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;

private:
    void updateHover(bool fForce = false);
    /** One hover update once the events now queued are handled: a layout resizes many
        widgets at once, and each look at the cursor is a round trip to the display server. */
    void updateHoverLater();
    /** Rebuilds the rounded outline for the current size. */
    void recalc();
    QRect outlineRect() const;

    QLabel *m_pTitleLabel;
    QString m_strTitle;
    QLabel *m_pIconLabel;
    QIcon m_icon;
    QString m_strLink;
    bool m_fLinkEnabled = false;
    QWidget *m_pContentWidget = nullptr;
    bool m_fOpen = true;
    std::optional<QPainterPath> m_outline;
    int m_iArrowWidth = 9;
    QPainterPath m_arrow;
    bool m_fHovered = false;
    bool m_fHoverUpdatePending = false;
};
