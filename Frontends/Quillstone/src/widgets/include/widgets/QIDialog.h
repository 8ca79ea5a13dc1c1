// QIDialog: a dialog with its own modal loop. exec() survives the dialog being destroyed
// while it runs (it then returns 0), and can leave the showing to the caller. A dialog that
// had the keyboard hands it back to the window that had it before it showed.
#pragma once

#include <QDialog>
#include <QPointer>

class QEventLoop;

class QIDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QIDialog(QWidget *pParent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~QIDialog() override;

    void setVisible(bool fVisible) override;

public slots:
    /** Runs the dialog modally; returns its result, or 0 when it was destroyed meanwhile. */
    int exec(bool fShow);
    /** The plain modal run of every dialog, shown first. */
    int exec() override { return exec(true); }

protected:
    void showEvent(QShowEvent *pEvent) override;

private:
    bool m_fPolished = false;
    QEventLoop *m_pEventLoop = nullptr;
    /** The window that was active when the dialog showed. */
    QPointer<QWidget> m_pFormerActive;
};
