// UIMenuBar: the normal mode's menu bar; on pre-release versions it shows the "BETA" label at
// its right end.
#pragma once

#include <QMenuBar>

class UIMenuBar : public QMenuBar
{
    Q_OBJECT

public:
    explicit UIMenuBar(QWidget *pParent = nullptr);

protected:
    void paintEvent(QPaintEvent *pEvent) override;

private:
    const bool m_fShowBetaLabel;
};
