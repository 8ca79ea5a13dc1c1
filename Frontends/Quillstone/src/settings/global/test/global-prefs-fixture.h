// The fixture of the global preferences tests: a fake root that counts its extra-data writes, a
// system-properties object that records its setters and fails the ones a test names, and a
// runner that takes the real dialog through load, the user's edits and OK.
#pragma once

#include "netext-fakes.h"
#include "reporter-test.h"

#include <settings/QuilSettingsSelector.h>
#include <settings/UISettingsPage.h>
#include <settings/global/UISettingsDialogGlobal.h>

#include <manager/UIManagerDialogs.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QMenu>
#include <QTreeWidget>

#include <widgets/QuilLicenseViewer.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <map>

class QWidget;

class RecordingProperties : public com::ComObjectRoot,
                            public quilapifake::ISystemPropertiesNotImpl,
                            public com::SupportErrorInfoImpl<RecordingProperties>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<RecordingProperties, ISystemProperties>();
    }

    QStringList calls;                                 ///< setter calls in order, "SetX(value)"
    std::map<QString, fakeapi::Script> failures;       ///< setters that fail, by name
    QString strFolder = QStringLiteral("/vms");
    QString strLibrary = QStringLiteral("QRDPAuth");

    HRESULT get_DefaultMachineFolder(BSTR *aValue) override;
    HRESULT put_DefaultMachineFolder(BSTR aValue) override;
    HRESULT get_QRDEAuthLibrary(BSTR *aValue) override;
    HRESULT put_QRDEAuthLibrary(BSTR aValue) override;

private:
    HRESULT record(const QString &strCall, BSTR aValue, QString &field);
};

/**
 * The root of the tests: every SetExtraData counted by key; DHCP servers by network name and an
 * extension pack manager, whose changes go into netLog (with those of the host's interfaces).
 */
class CountingRoot : public fakeapi::Quillstone
{
public:
    void FinalRelease() noexcept;
    std::map<QString, int> writes;
    int totalWrites() const;
    QString value(const char *pszKey) const;
    HRESULT SetExtraData(BSTR aKey, BSTR aValue) override;

    QStringList netLog;
    std::vector<netfakes::FakeDhcp *> dhcpServers; ///< owned references
    netfakes::FakePackManager *pPackManager = nullptr; ///< owned reference
    netfakes::FakeDhcp *addDhcp(const QString &strNetwork);
    netfakes::FakeDhcp *dhcp(const QString &strNetwork) const;
    HRESULT CreateDHCPServer(BSTR aName, IDHCPServer **aServer) override;
    HRESULT FindDHCPServerByNetworkName(BSTR aName, IDHCPServer **aServer) override;
    HRESULT RemoveDHCPServer(IDHCPServer *aServer) override;
    HRESULT get_ExtensionPackManager(IExtPackManager **aManager) override;
};

class GlobalPrefsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Opens the real dialog, waits for its load, applies the edits and presses OK (or Cancel). */
    bool runDialog(const std::function<void(UISettingsDialogGlobal &)> &edits, bool fAccept = true);
    /** Sets a value of the live GUI settings as if it had been loaded. */
    void setLive(const char *pszKey, const QString &strValue);

    fakeapi::Object<CountingRoot> *m_pRoot = nullptr;
    fakeapi::Object<RecordingProperties> *m_pProperties = nullptr;
    netfakes::FakeHost *m_pHost = nullptr;           ///< owned by the root
    netfakes::FakePackManager *m_pPacks = nullptr;   ///< owned by the root
    Recorder *m_pRecorder = nullptr;

private:
    fakeapi::Counts m_start{};
};

/** The page of that id in the dialog. */
template <class P>
P *globalPage(UISettingsDialogGlobal &dialog)
{
    return dialog.findChild<P *>();
}

/** The named child, failing the test when it is missing. */
template <class W>
W *child(QWidget *pParent, const char *pszName)
{
    W *pWidget = pParent->findChild<W *>(QLatin1String(pszName));
    EXPECT_NE(pWidget, nullptr) << pszName;
    return pWidget;
}

/**
 * Hands the first visible modal widget of class W to the action, once; other modal widgets
 * (the dialog it is opened from) are passed over.
 */
template <class W>
class ModalOf : public QObject
{
public:
    explicit ModalOf(std::function<void(W *)> action) : m_action(std::move(action))
    {
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] {
            W *pModal = qobject_cast<W *>(QApplication::activeModalWidget());
            if (!pModal || !pModal->isVisible())
                return;
            m_poll.stop();
            m_fActed = true;
            m_action(pModal);
        });
        m_poll.start(0);
    }
    bool acted() const { return m_fActed; }

private:
    std::function<void(W *)> m_action;
    QTimer m_poll;
    bool m_fActed = false;
};

/** The texts of the context menu the tree offers at that point; the menu is closed again. */
inline QStringList contextMenuAt(QTreeWidget *pTree, const QPoint &pos)
{
    QStringList texts;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
        {
            for (QAction *pAction : pMenu->actions())
                texts << pAction->text();
            pMenu->close();
        }
    });
    poll.start(10);
    emit pTree->customContextMenuRequested(pos);
    return texts;
}

/** Answers the licence viewer: scrolled to the end, then agreed. */
inline void agreeToLicence(QuilLicenseViewer *pViewer)
{
    QScrollBar *pBar = pViewer->findChild<QTextBrowser *>()->verticalScrollBar();
    pBar->setValue(pBar->maximum());
    QPushButton *pAgree = nullptr;
    for (QPushButton *pButton : pViewer->findChildren<QPushButton *>())
        if (pButton->text() == "I &Agree")
            pAgree = pButton;
    ASSERT_NE(pAgree, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pAgree->isEnabled(); }, 5000));
    pAgree->click();
}

/** Picks strPath in the page's file chooser, then answers the licence when one is shown. */
class ChooseFile
{
public:
    ChooseFile(const QString &strPath, bool fLicence)
        : m_responder([this, strPath, fLicence](QFileDialog *pChooser) {
              strFilter = pChooser->nameFilters().join(';');
              if (fLicence)
                  m_pLicence = std::make_unique<ModalOf<QuilLicenseViewer>>(agreeToLicence);
              pChooser->selectFile(strPath);
              QMetaObject::invokeMethod(pChooser, "accept");
          })
    {
    }
    QString strFilter;

private:
    ModalOf<QFileDialog> m_responder;
    std::unique_ptr<ModalOf<QuilLicenseViewer>> m_pLicence;
};

/**
 * Opens the preferences through the manager's entry, waits until every page was loaded, shows
 * the page of that id, runs the action and closes the dialog with OK or Cancel.
 */
inline void runPreferencesOn(int iPageId, const std::function<void(UISettingsDialogGlobal &)> &action, bool fAccept)
{
    bool fDone = false;
    ModalOf<UISettingsDialogGlobal> responder([&](UISettingsDialogGlobal *pDialog) {
        auto *pSelector = pDialog->findChild<QuilSettingsSelector *>();
        const QList<UISettingsPage *> pages = pSelector->categoryPages();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::all_of(pages.begin(), pages.end(), [](auto *p) { return p->isProcessed(); }); }, 20000));
        QTest::qWait(100);
        pSelector->selectCategoryById(iPageId);
        action(*pDialog);
        QPushButton *pButton =
            pDialog->findChild<QDialogButtonBox *>()->button(fAccept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        fDone = QTest::qWaitFor(
            [&] {
                QTest::mouseClick(pButton, Qt::LeftButton);
                return !pDialog->isVisible();
            },
            10000);
    });
    managerDialogs().globalSettings(nullptr);
    EXPECT_TRUE(fDone);
}
