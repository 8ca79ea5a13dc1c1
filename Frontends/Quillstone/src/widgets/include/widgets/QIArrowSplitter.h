// The arrow buttons and splitters: a flat arrow button with a label, focusable as one unit;
// the switch that toggles between collapsed and expanded; the back and next press buttons;
// the collapsible section with paging that the message box's details pane uses; and a
// splitter that restores its first layout on a double click.
#pragma once

#include <QByteArray>
#include <QSplitter>
#include <QSplitterHandle>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

class QIRichToolButton : public QWidget
{
    Q_OBJECT

public:
    explicit QIRichToolButton(QWidget *pParent = nullptr);
    explicit QIRichToolButton(const QString &strName, QWidget *pParent = nullptr);

    void setText(const QString &strName);
    QString text() const;
    void animateClick();
    QToolButton *button() const { return m_pButton; }

signals:
    void clicked();

protected slots:
    virtual void buttonClicked();

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;
    /** Whether the filter's object is this widget or one of its direct children. */
    bool isOwn(QObject *pObject) const;

    QToolButton *m_pButton;
    QLabel *m_pLabel;

private:
    void init();
};

class QIArrowButtonSwitch : public QIRichToolButton
{
    Q_OBJECT

public:
    explicit QIArrowButtonSwitch(QWidget *pParent = nullptr);
    explicit QIArrowButtonSwitch(const QString &strName, QWidget *pParent = nullptr);

    bool isExpanded() const { return m_fExpanded; }

private slots:
    void buttonClicked() override;

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;

private:
    void updateIcon();

    bool m_fExpanded = false;
};

class QIArrowButtonPress : public QIRichToolButton
{
    Q_OBJECT

public:
    explicit QIArrowButtonPress(QWidget *pParent = nullptr);
    QIArrowButtonPress(bool fNext, const QString &strName, QWidget *pParent = nullptr);

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;

private:
    bool m_fNext = true;
};

class QIArrowSplitter : public QWidget
{
    Q_OBJECT

public:
    explicit QIArrowSplitter(QWidget *pChild, QWidget *pParent = nullptr);

    void setName(const QString &strName);
    QString name() const;
    void setMultiPaging(bool fMultiPage);
    void setButtonEnabled(bool fNext, bool fEnabled);
    QIArrowButtonSwitch *switchButton() const { return m_pSwitchButton; }
    QIArrowButtonPress *backButton() const { return m_pBackButton; }
    QIArrowButtonPress *nextButton() const { return m_pNextButton; }
    QWidget *child() const { return m_pChild; }

signals:
    void showBackDetails();
    void showNextDetails();

public slots:
    /** The child follows the switch; the window is refitted. */
    void toggleWidget();

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;

private:
    void relayout();

    QVBoxLayout *m_pMainLayout;
    QIArrowButtonSwitch *m_pSwitchButton;
    QIArrowButtonPress *m_pBackButton;
    QIArrowButtonPress *m_pNextButton;
    QWidget *m_pChild;
};

class QISplitter : public QSplitter
{
    Q_OBJECT

public:
    enum Type { Native = 0, Shade = 1 };

    explicit QISplitter(QWidget *pParent = nullptr);
    explicit QISplitter(Qt::Orientation enmOrientation, QWidget *pParent = nullptr);

    /** Call before the handles are created. */
    void setHandleType(Type enmType) { m_enmType = enmType; }

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;
    QSplitterHandle *createHandle() override;

private:
    QByteArray m_baseState;
    bool m_fPolished = false;
    Type m_enmType = Shade;
};

class QIShadeSplitterHandle : public QSplitterHandle
{
    Q_OBJECT

public:
    QIShadeSplitterHandle(Qt::Orientation enmOrientation, QISplitter *pParent);

protected:
    void paintEvent(QPaintEvent *pEvent) override;
};
