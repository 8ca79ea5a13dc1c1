// UIDetailsPagePrivate: the details side of the manager's right pane. Page 0 holds eleven
// collapsible sections built from the machine's settings, page 1 (made on first use) a rich
// text, and another page the explanation of an inaccessible machine with its error and a
// Refresh button. Which sections are shown and which are collapsed is kept in
// "GUI/DetailsPageBoxes".
// A section is built when its label comes on screen; in the manager window, sections that come
// on screen before the page's first paint are built right after it, so that the window with its
// list is up first.
#pragma once

#include "QuilGuiWrappers.h"

#include <widgets/QIWithRetranslateUI.h>

#include <QMap>
#include <QStackedWidget>
#include <QTextBrowser>

class QAction;
class QILabel;
class QLabel;

class QToolButton;
class QUrl;
class UIPopupBox;
class UIVMPreviewWindow;

class UIDetailsPagePrivate : public QIWithRetranslateUI<QStackedWidget>
{
    Q_OBJECT

signals:
    void linkClicked(const QString &strLink);

public:
    enum Section
    {
        General,
        System,
        Preview,
        Display,
        Storage,
        Audio,
        Network,
        SerialPorts,
        USB,
        SharedFolders,
        Description,
        SectionCount
    };

    UIDetailsPagePrivate(QWidget *pParent, QAction *pRefreshAction = nullptr);
    /** Writes the section state. */
    ~UIDetailsPagePrivate() override;

    /** enmState is the machine's state where the caller knows it; the page asks for it without. */
    void setMachine(const CMachine &machine, KMachineState enmState = KMachineState_Null);
    void setText(const QString &strText);
    void setErrorText(const QString &strText);

    /** The id of a stored section name, SectionCount for none. */
    int sectionOf(const QString &strName) const;
    UIPopupBox *box(int iSection) const { return m_boxes.value(iSection); }
    QAction *sectionAction(int iSection) const { return m_actions.value(iSection); }
    /** The actions the context menu offers, in id order. */
    QList<QAction *> menuActions() const;
    /** The label of a text section, or the preview widget. */
    QWidget *content(int iSection) const;
    UIVMPreviewWindow *preview() const { return m_pPreview; }
    bool linksEnabled() const { return m_fLinksEnabled; }
    bool isUSBAvailable() const { return m_fUSBAvailable; }
    QTextBrowser *textPage() const { return m_pTextPage; }
    QTextBrowser *errorBrowser() const { return m_pErrorBrowser; }
    QToolButton *refreshButton() const { return m_pRefreshButton; }
    /** Shows or hides a section as a choice of the context menu does. */
    void showSection(int iSection, bool fShown);
    /** Sections that come on screen before the page's first paint wait for it: so do their boxes. */
    void buildSectionsAfterFirstPaint();
    /** Whether sections shown before the page's first paint still wait to be built. */
    bool hasPendingSections() const
    {
        return m_pendingSections != 0 || (m_fBoxesWait && m_machine.hasInterface() && isVisible());
    }

private slots:
    void sltUpdateGeneral();
    void sltUpdatePreview();
    void sltUpdateSystem();
    void sltUpdateDisplay();
    void sltUpdateStorage();
    void sltUpdateAudio();
    void sltUpdateNetwork();
    void sltUpdateSerialPorts();
    void sltUpdateUSB();
    void sltUpdateSharedFolders();
    void sltUpdateDescription();
    void sltContextMenuRequested(const QPoint &pos);
    void gotLinkClicked(const QUrl &url);

protected:
    void retranslateUi() override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;

private:
    void restoreState();
    void saveState();
    /** Runs the update slot of a section. */
    void updateSection(int iSection);
    /** A section's label came on screen: built now, or after the page's first paint when waiting for it. */
    void sectionShown(int iSection);
    /** Builds the sections that waited for the first paint, in id order. */
    void buildPendingSections();
    /** The label of the section when its report should be built now; nullptr otherwise. */
    QILabel *labelToFill(int iSection);
    void fill(int iSection, const QString &strRows);
    /** The server's system properties and host, read once while a machine is shown (they are
        the same for every machine), dropped with the machine by setText and setErrorText. */
    const CSystemProperties &systemProperties() const;
    const CHost &host() const;

    QString reportGeneral() const;
    QString reportSystem() const;
    QString reportDisplay() const;
    QString reportStorage() const;
    QString reportAudio() const;
    QString reportNetwork() const;
    QString reportSerialPorts() const;
    QString reportUSB(const CUSBController &controller) const;
    QString reportSharedFolders() const;
    QString reportDescription() const;

    CMachine m_machine;
    mutable CSystemProperties m_systemProperties;
    mutable CHost m_host;
    QMap<int, QString> m_names;
    QMap<int, QAction *> m_actions;
    QMap<int, UIPopupBox *> m_boxes;
    UIVMPreviewWindow *m_pPreview = nullptr;
    bool m_fLinksEnabled = false;
    bool m_fUSBAvailable = true;
    /** Sections shown now wait for the sections page's first paint. */
    bool m_fWaitForFirstPaint = false;
    /** Sections shown before the first paint, a bit per id. */
    unsigned m_pendingSections = 0;
    /** The preview is given its machine after the first paint too. */
    bool m_fPreviewWaits = false;
    /** The sections' boxes come on screen after the first paint (of the page's empty view). */
    bool m_fBoxesWait = false;
    QWidget *m_pDetails = nullptr;
    QWidget *m_pDetailsView = nullptr;
    QAction *m_pRefreshAction;
    QWidget *m_pErrorPage = nullptr;
    QLabel *m_pErrorLabel = nullptr;
    QTextBrowser *m_pErrorBrowser = nullptr;
    QToolButton *m_pRefreshButton = nullptr;
    QTextBrowser *m_pTextPage = nullptr;
};

/** A text browser for the GUI's own rich texts. */
class QRichTextBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
};
