// UIBar: a horizontal band with a soft vertical gradient and thin top and bottom lines that
// holds one content widget. UIMainBar, the band at the top of the manager window, also draws
// the diagonal "BETA" sleeve in its top right corner on beta versions.
#pragma once

#include <QWidget>

class UIBar : public QWidget
{
    Q_OBJECT

public:
    explicit UIBar(QWidget *pParent = nullptr);

    /** Replaces the content widget in the bar's layout; the bar's children stay the bar's. */
    void setContentWidget(QWidget *pWidget);
    QWidget *contentWidget() const { return m_pContentWidget; }

    /** None: the bar takes its height from its layout and content. */
    QSize sizeHint() const override { return QSize(0, 0); }

protected:
    void paintEvent(QPaintEvent *pEvent) override;

private:
    QWidget *m_pContentWidget = nullptr;
};

class UIMainBar : public UIBar
{
    Q_OBJECT

public:
    explicit UIMainBar(QWidget *pParent = nullptr);

protected:
    void paintEvent(QPaintEvent *pEvent) override;

private:
    bool m_fShowBetaLabel;
};
