// QuilSelectorWnd: the manager's main window. For now only its frame: the title and the opening
// of the files named on the command line; the machine list and its commands come later.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QUrl>

class QuilSelectorWnd : public QMainWindow
{
    Q_OBJECT

public:
    /** Stores itself in *ppSelf, which it clears again when it is deleted. */
    QuilSelectorWnd(QuilSelectorWnd **ppSelf, QWidget *pParent = nullptr, Qt::WindowFlags flags = Qt::Window);
    ~QuilSelectorWnd() override;

public slots:
    /** Opens the files; an empty list means those of the command line, which are taken (once). */
    void sltOpenUrls(QList<QUrl> list = QList<QUrl>());

protected:
    void changeEvent(QEvent *pEvent) override;

private:
    void retranslateUi();

    QuilSelectorWnd **m_ppSelf;
};
