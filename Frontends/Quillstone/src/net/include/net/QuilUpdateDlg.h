// QuilUpdateDlg: one new-version check. It asks the update server with the product's version,
// the number of checks so far and the release branch, tells the user the answer through the
// message service (failures only when the user asked for the check), counts the check and moves
// the next check date on. It stays hidden and closes (and is deleted) when the check is over.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QDialog>
#include <QUrl>

#include <memory>

class QIHttp;
namespace Ui { struct QuilUpdateDlg; }

class QuilUpdateDlg : public QIWithRetranslateUI<QDialog>
{
    Q_OBJECT

public:
    /** *ppSelf is set to the dialog now and cleared when it goes. */
    QuilUpdateDlg(QuilUpdateDlg **ppSelf, bool aForceRun, QWidget *pParent = nullptr);
    ~QuilUpdateDlg() override;

    /** A check is due by the schedule in "GUI/UpdateDate". */
    static bool isNecessary();
    /** The update server's query address: $QUIL_UPDATE_URL when set, else the product site's. */
    static QUrl updateUrl();

    QIHttp *http() const { return m_pHttp; }

public slots:
    void search();
    void accept() override;

private slots:
    void searchResponse(bool aError);

private:
    void retranslateUi() override {}
    void searchAbort(const QString &strReason);

    std::unique_ptr<Ui::QuilUpdateDlg> m_pUi;
    QuilUpdateDlg **m_ppSelf;
    QUrl m_url;
    QIHttp *m_pHttp;
    bool m_fForceRun;
};

/** Gives the global object the program's new-version check. */
void installUpdateDialog();
