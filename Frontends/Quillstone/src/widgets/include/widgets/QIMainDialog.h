// QIMainDialog: a main window (central widget, tool bars, status bar) that behaves like a
// modal dialog: its own loop and result, accept, reject and done, an optional size grip,
// Escape and Enter handling and a remembered default button.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

class QEventLoop;
class QPushButton;
class QSizeGrip;

class QIMainDialog : public QMainWindow
{
    Q_OBJECT

public:
    explicit QIMainDialog(QWidget *pParent = nullptr, Qt::WindowFlags flags = Qt::Dialog);
    ~QIMainDialog() override;

    /** Runs the window modally; returns its result, or 0 when it was destroyed meanwhile. */
    int exec();
    int result() const { return m_iResult; }

    void setSizeGripEnabled(bool fEnabled);
    bool isSizeGripEnabled() const { return !m_pSizeGrip.isNull(); }
    void setDefaultButton(QPushButton *pButton) { m_pDefaultButton = pButton; }
    QPushButton *defaultButton() const { return m_pDefaultButton; }
    void setFileForProxyIcon(const QString &strFile) { m_strFileForProxyIcon = strFile; }
    QString fileForProxyIcon() const { return m_strFileForProxyIcon; }
    void setAutoCenteringEnabled(bool fEnabled) { m_fAutoCentering = fEnabled; }

public slots:
    void setVisible(bool fVisible) override;

protected slots:
    virtual void accept();
    virtual void reject();
    void done(QDialog::DialogCode enmResult);
    void setResult(QDialog::DialogCode enmResult) { m_iResult = enmResult; }
    void openAction(QAction *) {}

protected:
    bool event(QEvent *pEvent) override;
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;

private:
    QPushButton *searchDefaultButton() const;
    bool isDialogButton(QObject *pObject) const;

    int m_iResult = QDialog::Rejected;
    QPointer<QEventLoop> m_pEventLoop;
    QString m_strFileForProxyIcon;
    QPointer<QSizeGrip> m_pSizeGrip;
    QPointer<QPushButton> m_pDefaultButton;
    bool m_fPolished = false;
    bool m_fAutoCentering = true;
    QWidget *m_pParent;
};
