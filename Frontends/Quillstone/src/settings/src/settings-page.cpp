// The page bases and the data carriers.
#include <settings/UISettingsData.h>
#include <settings/UISettingsPage.h>
#include <settings/UISettingsPageGlobal.h>
#include <settings/UISettingsPageMachine.h>

#include <QThread>
#include <QVariant>

// Moves settings between the pages and a QVariant carrier, and gives the pages their default
// behaviour. unpackFromVariant() fills a page's members from the carrier, fetchData() passes
// cached values to the widgets, storeData() takes them back, and packToVariant() wraps the members
// again. The failure text travels both ways with the data.
int UISettingsDataGlobal::metaTypeId()
{
    // The static makes registration happen once, on first use, even when two threads arrive
    // together.
    static const int s_iId = qRegisterMetaType<UISettingsDataGlobal>("UISettingsDataGlobal");
    return s_iId;
}

int UISettingsDataMachine::metaTypeId()
{
    static const int s_iId = qRegisterMetaType<UISettingsDataMachine>("UISettingsDataMachine");
    return s_iId;
}

// A page starts without a parent and gets one when it is put into a stack or tab widget.
UISettingsPage::UISettingsPage(SettingsPageKind pageKind)
    : QIWithRetranslateUI<QWidget>(nullptr)
    , m_pageKind(pageKind)
{
}

void UISettingsPage::attachValidator(QIWidgetValidator *)
{
}

// A page without its own check counts as valid and leaves the warning empty.
bool UISettingsPage::validatePage(QString &, QString &)
{
    return true;
}

void UISettingsPage::chainTabOrderAfter(QWidget *pWidget)
{
    m_pTabChainStart = pWidget;
}

void UISettingsPage::setDialogType(SettingsDialogType settingsDialogType)
{
    // The type is stored first so that adjustToDialogType() can already read it.
    m_settingsDialogType = settingsDialogType;
    adjustToDialogType();
}

void UISettingsPage::fetchData()
{
    /* Widgets belong to the GUI thread; the serializer thread only loads and saves caches. */
    Q_ASSERT(QThread::currentThread() == thread());
    fetchFromCache();
}

void UISettingsPage::storeData()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The dialog calls this before isChanged(), so the cache must reflect the widgets on return.
    storeToCache();
}

UISettingsPageGlobal::UISettingsPageGlobal()
    : UISettingsPage(SettingsPageKind_Global)
{
}

void UISettingsPageGlobal::unpackFromVariant(const QVariant &data)
{
    /* A carrier of another type reads as the default value. */
    const UISettingsDataGlobal carried = data.value<UISettingsDataGlobal>();
    m_systemProperties = carried.systemProperties;
    m_guiSettings = carried.guiSettings;
    m_failure = carried.failure;
}

void UISettingsPageGlobal::packToVariant(QVariant &data) const
{
    UISettingsDataGlobal carried(m_systemProperties, m_guiSettings);
    carried.failure = m_failure;
    // QVariant copies the carrier, so the local object may go out of scope.
    data = QVariant(UISettingsDataGlobal::metaTypeId(), &carried);
}

UISettingsPageMachine::UISettingsPageMachine()
    : UISettingsPage(SettingsPageKind_Machine)
{
}

void UISettingsPageMachine::unpackFromVariant(const QVariant &data)
{
    // As for global data, a mismatched carrier yields default values.
    const UISettingsDataMachine carried = data.value<UISettingsDataMachine>();
    m_editedMachine = carried.machine;
    m_machineConsole = carried.console;
    m_failure = carried.failure;
}

void UISettingsPageMachine::packToVariant(QVariant &data) const
{
    UISettingsDataMachine carried(m_editedMachine, m_machineConsole);
    carried.failure = m_failure;
    data = QVariant(UISettingsDataMachine::metaTypeId(), &carried);
}

bool UISettingsPageMachine::isDialogTypeValid() const
{
    return dialogType() == SettingsDialogType_Offline || dialogType() == SettingsDialogType_Saved
        || dialogType() == SettingsDialogType_Runtime;
}
