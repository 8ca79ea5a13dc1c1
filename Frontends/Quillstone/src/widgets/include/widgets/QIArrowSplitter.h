// QIArrowSplitter: a titled switch that shows or hides one widget, with optional back and
// next buttons for paging through what the widget shows.
#pragma once

#include <QWidget>

class QToolButton;
class QVBoxLayout;

class QIArrowSplitter : public QWidget
{
    Q_OBJECT

public:
    explicit QIArrowSplitter(QWidget *pChild, QWidget *pParent = nullptr);

    void setName(const QString &strName);
    QString name() const;
    /** Shows the back and next buttons. */
    void setMultiPaging(bool fMultiPage);
    QToolButton *switchButton() const { return m_pSwitchButton; }
    QToolButton *backButton() const { return m_pBackButton; }
    QToolButton *nextButton() const { return m_pNextButton; }
    QWidget *child() const { return m_pChild; }

signals:
    void showBackDetails();
    void showNextDetails();

public slots:
    /** Shows or hides the child as the switch says, growing the window for it. */
    void toggleWidget();

protected:
    void keyPressEvent(QKeyEvent *pEvent) override;

private:
    QToolButton *m_pSwitchButton;
    QToolButton *m_pBackButton;
    QToolButton *m_pNextButton;
    QWidget *m_pChild;
};
