// UISettingsDialog: the frame of both settings dialogs: the category selector on the left, the
// title over the page stack, the hint pane below it, and OK, Cancel and Help with a status area
// that shows the load or save progress or a warning line. It collects every page's validity and
// disables OK while a page is invalid. The derived dialogs register their pages and load and
// save them through the serializer; execute() runs load, the modal loop and, on OK, save; a save
// that fails shows the dialog again.
// GUI thread only.
#pragma once

#include <settings/UISettingsDefs.h>

#include <widgets/QIMainDialog.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QPushButton> // the base keeps a guarded pointer to its default button
#include <QString>

#include <memory>

class QIWidgetValidator;
class QProgressBar;
class QStackedWidget;
class QTimer;
class QuilSettingsSelector;
class QuilWarningPane;
class UISettingsPage;
namespace Ui {
class UISettingsDialog;
}

class UISettingsDialog : public QIWithRetranslateUI<QIMainDialog>
{
    Q_OBJECT

public:
    explicit UISettingsDialog(QWidget *pParent = nullptr);
    ~UISettingsDialog() override;

    /** Loads the pages, runs the dialog and, when it was accepted, saves them; a save that failed
     *  shows the dialog again with its edits. */
    void execute();

    SettingsDialogType dialogType() const { return m_settingsDialogType; }
    void setDialogType(SettingsDialogType settingsDialogType);

    /** Whether the widgets of any page differ from what was loaded (each page stores first). */
    bool hasChangedPages() const;

protected slots:
    virtual void sltRevalidate(QIWidgetValidator *pValidator);
    virtual void sltCategoryChanged(int cId);
    virtual void sltMarkLoaded();
    virtual void sltMarkSaved();
    void sltHandleProcessStarted();
    void sltHandlePageProcessed();
    void sltHandleValidityChanged(const QIWidgetValidator *pValidator);
    void sltUpdateWhatsThis(bool fGotFocus = false);
    /** Nothing happens until the pages are loaded. */
    void reject() override;

protected:
    /** The base clears the load flag; derived dialogs call it first, then load. */
    virtual void loadPages();
    /** The base clears the save flags; derived dialogs call it first, then save. */
    virtual void savePages();
    /** A save that did not go through: execute() shows the dialog again with its edits. */
    void markSaveRefused() { m_fSaveRefused = true; }
    virtual QString dialogTitle() const = 0;
    virtual QString settingsTitleSuffix() const;
    /** Passes values between pages before the page is validated; nothing in the base. */
    virtual void correlatePage(UISettingsPage *pPage);

    void retranslateUi() override;
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void closeEvent(QCloseEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;

    void registerPage(const QString &strBigIcon, const QString &strBigIconDisabled, const QString &strSmallIcon,
                      const QString &strSmallIconDisabled, int cId, const QString &strLink, UISettingsPage *pPage,
                      int iParentId = -1);
    void showErrorHint(const QString &strText);
    void showWarningHint(const QString &strText);

    bool isLoadDone() const { return m_fLoadDone; }
    bool isSaveDone() const { return m_fSaveDone; }

    QuilSettingsSelector *m_pCategorySelector = nullptr;
    QStackedWidget *m_pPageStack = nullptr;
    std::unique_ptr<Ui::UISettingsDialog> m_pUi;

private:
    /** The status area's pages, in the order the constructor adds them. */
    enum StatusIndex : int
    {
        StatusIndex_Empty = 0,
        StatusIndex_Progress = 1,
        StatusIndex_Warning = 2,
    };

    /** Sets the message in its colour markup (null for no text) and shows it once the dialog is up. */
    void showHint(QString &strMessage, const char *pszMarkup, const QString &strText);
    void createValidatorFor(UISettingsPage *pPage);
    QList<QIWidgetValidator *> validators() const;
    void retranslateFrame();
    /** Once every page is loaded: the validity the pages' loads asked for, collected once. */
    void finishPageLoading();

    SettingsDialogType m_settingsDialogType = SettingsDialogType_Wrong;
    bool m_fFirstShown = false;
    bool m_fLoadDone = false;
    bool m_fSaveDone = false;
    bool m_fSaveRefused = false;
    /* While the pages load, each fetched page asks for the validity of all pages: that waits
       for the last page and is then collected once, from what the pages show. */
    bool m_fPagesLoading = false;
    bool m_fValidityPending = false;
    QStackedWidget *m_pStatusStack = nullptr;
    QProgressBar *m_pProgressBar = nullptr;
    bool m_fAllValid = true;
    bool m_fNoWarnings = true;
    QString m_strInvalidSummary;
    QString m_strNonOptimalSummary;
    QString m_strErrorText;
    QString m_strWarningText;
    QPixmap m_invalidIcon;
    QPixmap m_nonOptimalIcon;
    QuilWarningPane *m_pWarningLine = nullptr;
    QTimer *m_pHintTimer = nullptr;
    QPointer<QWidget> m_pHintCandidate;
    QMap<int, int> m_stackIndexById;
};
