/*
 * Backs the preferences tests with fake COM objects that record what the dialog does to them.
 * Property setters log their calls and can be told to fail, while the root counts extra-data
 * writes by key and keeps the DHCP servers and the pack manager. SetUp wires these into QuilGlobal
 * with a recording presenter; runDialog then opens the dialog, applies a test's edits after the
 * load and presses a button. TearDown undoes the wiring and compares object counts, so references
 * must balance.
 */
#include "global-prefs-fixture.h"
#include "modal-responder.h"

#include <globals/QuilGlobal.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

// Logs first, then looks for a scripted failure, so a failed call is listed too but leaves the
// field as it was. With a failure set, "/ro/vms" gives "SetDefaultMachineFolder(/ro/vms)" in calls
// and the old folder in strFolder. A null BSTR counts as an empty string.
HRESULT RecordingProperties::record(const QString &strCall, BSTR aValue, QString &field)
{
    const QString strValue = aValue ? QString::fromStdU16String(std::u16string(aValue, SysStringLen(aValue))) : QString();
    calls << QStringLiteral("%1(%2)").arg(strCall, strValue);
    const auto it = failures.find(strCall);
    if (it != failures.end())
        return it->second.finish();
    field = strValue;
    return S_OK;
}

HRESULT RecordingProperties::get_DefaultMachineFolder(BSTR *aValue)
{
    *aValue = SysAllocStringLen(reinterpret_cast<const char16_t *>(strFolder.utf16()), UINT(strFolder.size()));
    return S_OK;
}

HRESULT RecordingProperties::put_DefaultMachineFolder(BSTR aValue)
{
    return record(QStringLiteral("SetDefaultMachineFolder"), aValue, strFolder);
}

HRESULT RecordingProperties::get_QRDEAuthLibrary(BSTR *aValue)
{
    *aValue = SysAllocStringLen(reinterpret_cast<const char16_t *>(strLibrary.utf16()), UINT(strLibrary.size()));
    return S_OK;
}

HRESULT RecordingProperties::put_QRDEAuthLibrary(BSTR aValue)
{
    return record(QStringLiteral("SetQRDEAuthLibrary"), aValue, strLibrary);
}

int CountingRoot::totalWrites() const
{
    int c = 0;
    for (const auto &write : writes)
        c += write.second;
    return c;
}

// An absent key gives a null string, which compares equal to a stored empty one.
QString CountingRoot::value(const char *pszKey) const
{
    const auto it = extraData.find(QString::fromLatin1(pszKey).toStdU16String());
    return it == extraData.end() ? QString() : QString::fromStdU16String(it->second);
}

HRESULT CountingRoot::SetExtraData(BSTR aKey, BSTR aValue)
{
    // Counted before the base class stores it, so writing an unchanged value counts as well.
    ++writes[aKey ? QString::fromStdU16String(std::u16string(aKey, SysStringLen(aKey))) : QString()];
    return fakeapi::Quillstone::SetExtraData(aKey, aValue);
}

void CountingRoot::FinalRelease() noexcept
{
    // The root's own references go first; the base call comes last, and no member is touched after
    // it.
    for (netfakes::FakeDhcp *p : dhcpServers)
        p->Release();
    if (pPackManager)
        pPackManager->Release();
    fakeapi::Quillstone::FinalRelease();
}

// The list owns the reference from make(), and the returned pointer is borrowed. Servers share the
// root's netLog, so calls on the root and on its servers stand in one sequence.
netfakes::FakeDhcp *CountingRoot::addDhcp(const QString &strNetwork)
{
    netfakes::FakeDhcp *pServer = fakeapi::make<netfakes::FakeDhcp>();
    pServer->network = strNetwork;
    pServer->pLog = &netLog;
    dhcpServers.push_back(pServer);
    return pServer;
}

netfakes::FakeDhcp *CountingRoot::dhcp(const QString &strNetwork) const
{
    for (netfakes::FakeDhcp *p : dhcpServers)
        if (p->network == strNetwork)
            return p;
    return nullptr;
}

// The list keeps one reference and the caller gets a second through AddRef. Names are not checked:
// a repeated one adds another server, and lookups find the first.
HRESULT CountingRoot::CreateDHCPServer(BSTR aName, IDHCPServer **aServer)
{
    const QString strName = QString::fromStdU16String(std::u16string(aName, SysStringLen(aName)));
    netLog << QStringLiteral("CreateDHCPServer(%1)").arg(strName);
    *aServer = addDhcp(strName);
    (*aServer)->AddRef();
    return S_OK;
}

HRESULT CountingRoot::FindDHCPServerByNetworkName(BSTR aName, IDHCPServer **aServer)
{
    *aServer = dhcp(QString::fromStdU16String(std::u16string(aName, SysStringLen(aName))));
    if (!*aServer)
    {
        // Leaves error information for the caller to read along with the code; *aServer is null
        // here.
        fakeapi::setThreadError({{E_INVALIDARG, u"", u"Fake", u"No such server"}});
        return E_INVALIDARG;
    }
    (*aServer)->AddRef();
    return S_OK;
}

HRESULT CountingRoot::RemoveDHCPServer(IDHCPServer *aServer)
{
    for (auto it = dhcpServers.begin(); it != dhcpServers.end(); ++it)
        if (static_cast<IDHCPServer *>(*it) == aServer)
        {
            // The name is read before Release, which may destroy the server. Erasing invalidates
            // the iterator, hence the immediate return.
            netLog << QStringLiteral("RemoveDHCPServer(%1)").arg((*it)->network);
            (*it)->Release();
            dhcpServers.erase(it);
            return S_OK;
        }
    return E_INVALIDARG;
}

HRESULT CountingRoot::get_ExtensionPackManager(IExtPackManager **aManager)
{
    // Made on demand for a root that was given no manager; GlobalPrefsTest sets its own in SetUp.
    if (!pPackManager)
        pPackManager = fakeapi::make<netfakes::FakePackManager>();
    pPackManager->AddRef();
    *aManager = pPackManager;
    return S_OK;
}

void GlobalPrefsTest::SetUp()
{
    // Taken before the first fake is made, as the baseline for the comparison in TearDown.
    m_start = fakeapi::counts();
    m_pRoot = fakeapi::make<CountingRoot>();
    m_pProperties = fakeapi::make<RecordingProperties>();
    m_pRoot->pSystemProperties = m_pProperties; /* the root owns this reference */
    // A second reference, for the test itself, released in TearDown. The host and the pack manager
    // get none, so those pointers are valid only while the root lives.
    m_pProperties->AddRef();
    m_pHost = fakeapi::make<netfakes::FakeHost>();
    m_pHost->pLog = &m_pRoot->netLog;
    m_pRoot->pHost = m_pHost; /* the root owns this reference */
    m_pPacks = fakeapi::make<netfakes::FakePackManager>();
    m_pRoot->pPackManager = m_pPacks;
    QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(m_pRoot)));
    QuilGlobal::instance().guiSettings() = QuilGlobalSettings(false);
    auto pRecorder = std::make_unique<Recorder>();
    // Kept before ownership moves to the reporter; it is valid until TearDown removes the
    // presenter.
    m_pRecorder = pRecorder.get();
    QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
}

void GlobalPrefsTest::TearDown()
{
    QuilProblemReporter::instance().setPresenter(nullptr);
    QuilGlobal::instance().guiSettings() = QuilGlobalSettings(false);
    // QuilGlobal must drop its reference before the counts are compared, or the root would still
    // be alive.
    QuilGlobal::instance().setQuillstone(CQuillstone());
    m_pProperties->Release();
    m_pRoot->Release();
    EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
}

// Sets the value in the root and in the loaded GUI settings, so both agree. Writing to extraData
// directly keeps it out of totalWrites().
void GlobalPrefsTest::setLive(const char *pszKey, const QString &strValue)
{
    m_pRoot->extraData[QString::fromLatin1(pszKey).toStdU16String()] = strValue.toStdU16String();
    QuilGlobal::instance().guiSettings().setValueOfKey(QLatin1String(pszKey), strValue);
}

namespace {

/** The dialog with its load state in reach. */
class ProbedGlobalDialog : public UISettingsDialogGlobal
{
public:
    using UISettingsDialogGlobal::isLoadDone;
};

} // namespace

bool GlobalPrefsTest::runDialog(const std::function<void(UISettingsDialogGlobal &)> &edits, bool fAccept)
{
    auto *pDialog = new ProbedGlobalDialog;
    ModalResponder responder(
        [&](QWidget *) {
            (void)QTest::qWaitFor([&] { return pDialog->isLoadDone(); }, 10000);
            // Edits wait for the load, which could otherwise overwrite them.
            if (edits)
                edits(*pDialog);
            QDialogButtonBox *pBox = pDialog->findChild<QDialogButtonBox *>();
            QTest::mouseClick(pBox->button(fAccept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
        },
        20000);
    pDialog->execute();
    // Deleted before returning, so that nothing the dialog holds is left for TearDown's count.
    delete pDialog;
    return responder.acted() && !responder.timedOut();
}
