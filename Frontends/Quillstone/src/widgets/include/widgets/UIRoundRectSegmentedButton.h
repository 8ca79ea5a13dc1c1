// Segmented buttons: a row of tool buttons addressed by index whose clicks come out as one
// clicked(int) signal. In the textured form the segments are checkable and at most one of them
// is checked.
#pragma once

#include <QList>
#include <QWidget>

class QIcon;
class QIToolButton;

class UIRoundRectSegmentedButton : public QWidget
{
    Q_OBJECT

signals:
    void clicked(int iSegment);

public:
    UIRoundRectSegmentedButton(int cCount, QWidget *pParent = nullptr);

    /* Each acts on the segment of that index, 0 to the count - 1. */
    void setTitle(int iSegment, const QString &strTitle);
    void setToolTip(int iSegment, const QString &strTip);
    void setIcon(int iSegment, const QIcon &icon);
    void setEnabled(int iSegment, bool fEnabled);
    /** Clicks the segment with the usual short animation. */
    void animateClick(int iSegment);

    using QWidget::setEnabled;
    using QWidget::setToolTip;

protected:
    QList<QIToolButton *> m_buttons;
};

class UITexturedSegmentedButton : public UIRoundRectSegmentedButton
{
    Q_OBJECT

public:
    UITexturedSegmentedButton(int cCount, QWidget *pParent = nullptr);
};
