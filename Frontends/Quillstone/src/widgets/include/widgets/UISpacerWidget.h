// Empty widgets that take up the free horizontal space of a tool bar or layout.
#pragma once

#include <QWidget>

class UISpacerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit UISpacerWidget(QWidget *pParent = nullptr);

    Qt::Orientation orientation() const { return m_enmOrientation; }
    QSize sizeHint() const override { return QSize(0, 0); }

private:
    Qt::Orientation m_enmOrientation = Qt::Horizontal;
};

class UIHorizontalSpacerWidget : public UISpacerWidget
{
    Q_OBJECT

public:
    using UISpacerWidget::UISpacerWidget;
};
