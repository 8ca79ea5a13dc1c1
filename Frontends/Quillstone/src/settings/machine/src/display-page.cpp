// The machine settings' Display page.
#include <settings/machine/UIMachineSettingsDisplay.h>

#include "display-form.h"

#include <widgets/QIWidgetValidator.h>
#include <widgets/QuilGuestRAMSlider.h>

#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>

#include <QCoreApplication>
#include <QIntValidator>
#include <QRegularExpression>
#include <QRegExpValidator>

namespace {
// Edits a machine's video memory, monitor count, acceleration switches and remote display server
// through a cached record. Data run from the machine into the cache (loadToCache), to the widgets
// (fetchFromCache), back to the cache (storeToCache) and, if the record changed, to the machine
// (saveFromCache). Sliders and line edits mirror each other through signals, while
// checkVideoMemoryRequirements derives the memory range and its hints from the guest type,
// monitors, checkboxes and stored size. The dialog type decides which widgets are enabled and
// which values are written. Sliders count in MB but the memory helpers in bytes, hence this
// factor.
constexpr quint64 g_cbDisplayPageMB = 1048576;

/**
 * Why the server refuses the remote display port list, as the end of the page's warning; null
 * when it takes it. Its rule: ports from 1 to 65535 (one to five digits) and ranges of them from
 * the lower port to the higher one, separated by single commas (one may end the list), nothing
 * else.
 */
QString portListFault(const QString &strPorts)
{
    // A free function has no tr() of its own, so the texts are looked up in the page's translation
    // context.
    const auto tr = [](const char *pszText) { return QCoreApplication::translate("UIMachineSettingsDisplay", pszText); };
    // The warning is shown as rich text, so whatever the user typed is escaped before it goes
    // between the tags.
    const QString strList = strPorts.toHtmlEscaped();
    if (strPorts.isEmpty())
        return tr("the remote display server has no port.");
    // Empty parts are kept by the split, so "5000,,5001" yields an empty middle item that the
    // pattern below rejects.
    QStringList items = strPorts.split(QLatin1Char(','));
    // One trailing comma is forgiven: "3389," splits into "3389" and "", and the empty end is
    // dropped. A lone "," still leaves one empty item, which is refused.
    if (items.size() > 1 && items.last().isEmpty())
        items.removeLast();
    // The second group is filled for a range alone. Five digits at most also keep toUInt below
    // from overflowing, as 99999 fits easily.
    static const QRegularExpression s_item(QStringLiteral("^([0-9]{1,5})(?:-([0-9]{1,5}))?$"));
    for (const QString &strItem : items)
    {
        const QRegularExpressionMatch match = s_item.match(strItem);
        if (!match.hasMatch())
            return tr("the remote display port list <b>%1</b> is not of the form 3389 or 5000-5010,5020.").arg(strList);
        const QString strFirst = match.captured(1);
        // A single port is treated as a range from itself to itself, so the checks below need no
        // second case: "3389" becomes 3389 to 3389.
        const QString strLast = match.captured(2).isEmpty() ? strFirst : match.captured(2);
        // The pattern limits the digits and not the value: "0" and "70000" match it and are caught
        // here.
        for (const QString &strPort : {strFirst, strLast})
            if (strPort.toUInt() < 1 || strPort.toUInt() > 65535)
                return tr("the remote display port <b>%1</b> is not one from 1 to 65535.").arg(strPort);
        // Compared as numbers, since as text "900" would sort after "5000". "5010-5000" is
        // refused, "5000-5000" passes.
        if (strLast.toUInt() < strFirst.toUInt())
            return tr("the remote display port range <b>%1</b> ends below its start.").arg(strItem);
    }
    // The null string is the mark of acceptance that validatePage tests with isNull().
    return QString();
}

} // namespace

// Builds the form, takes the limits from the host's system properties, then connects the signals
// and sets up the sliders. The texts come last, because retranslateUi needs the limits and the
// combo box items to be there.
UIMachineSettingsDisplay::UIMachineSettingsDisplay()
    : m_pUi(std::make_unique<Ui::UIMachineSettingsDisplay>())
{
    m_pUi->setupUi(this);

    const CSystemProperties properties = QuilGlobal::instance().quillstone().GetSystemProperties();
    minVideoMemory = int(properties.GetMinGuestVRAM());
    maxVideoMemory = int(properties.GetMaxGuestVRAM());
    // Until a guest type is known the scale runs to the host's maximum;
    // checkVideoMemoryRequirements narrows or widens it later.
    maxVideoMemoryShown = maxVideoMemory;
    const int cMaxMonitors = int(properties.GetMaxGuestMonitors());
    const int cHostScreens = int(quilgui::hostScreenGeometries().size());

    m_pUi->mLeMemory->setValidator(new QIntValidator(minVideoMemory, maxVideoMemoryShown, this));
    m_pUi->mLeMonitors->setValidator(new QIntValidator(1, cMaxMonitors, this));
    // Checks the shape while the user types, not the values: 99999 or a reversed range gets
    // through here and is left to portListFault.
    m_pUi->mLeQRDEPort->setValidator(new QRegExpValidator(
        QRegExp("(([0-9]{1,5}(\\-[0-9]{1,5}){0,1}),)*([0-9]{1,5}(\\-[0-9]{1,5}){0,1})"), this));
    m_pUi->mLeQRDETimeout->setValidator(new QIntValidator(this));

    // Slider and field of each pair drive one another. The loop ends by itself, because setting a
    // value or text that is already there emits no change signal.
    connect(m_pUi->mSlMemory, &QIAdvancedSlider::valueChanged, this, &UIMachineSettingsDisplay::valueChangedVRAM);
    connect(m_pUi->mLeMemory, &QLineEdit::textChanged, this, &UIMachineSettingsDisplay::textChangedVRAM);
    connect(m_pUi->mSlMonitors, &QIAdvancedSlider::valueChanged, this, &UIMachineSettingsDisplay::valueChangedMonitors);
    connect(m_pUi->mLeMonitors, &QLineEdit::textChanged, this, &UIMachineSettingsDisplay::textChangedMonitors);

    QIAdvancedSlider *pMemory = m_pUi->mSlMemory;
    const int iPageStep = int(QuilGuestRAMSlider::pageStepFor(uint(maxVideoMemoryShown)));
    pMemory->setPageStep(iPageStep);
    pMemory->setSingleStep(iPageStep / 4);
    pMemory->setTickInterval(iPageStep);
    // Rounds the minimum down to a whole page step so that the ticks fall on round values. With a
    // minimum of 1 and a step of 16, 1 / 16 * 16 gives 0; the field's validator keeps the real
    // minimum.
    pMemory->setMinimum(minVideoMemory / iPageStep * iPageStep);
    pMemory->setMaximum(maxVideoMemoryShown);
    pMemory->setSnappingEnabled(true);
    pMemory->setErrorHint(0, 1);

    QIAdvancedSlider *pMonitors = m_pUi->mSlMonitors;
    pMonitors->setPageStep(1);
    pMonitors->setSingleStep(1);
    pMonitors->setTickInterval(1);
    pMonitors->setMinimum(1);
    pMonitors->setMaximum(cMaxMonitors);
    // The three hints split the scale without gaps. With 2 host screens and 8 monitors allowed, 0
    // to 1 is the error part, 1 to 2 the optimal part and 2 to 8 the warning part.
    pMonitors->setErrorHint(0, 1);
    pMonitors->setOptimalHint(1, cHostScreens);
    pMonitors->setWarningHint(cHostScreens, cMaxMonitors);

    m_pUi->mLeMemory->setFixedWidthByText("8888");
    m_pUi->mLeMonitors->setFixedWidthByText("8888");
    // The fields start from the sliders' values, so both halves of each pair agree before anything
    // is loaded.
    m_pUi->mLeMemory->setText(QString::number(pMemory->value()));
    m_pUi->mLeMonitors->setText(QString::number(pMonitors->value()));

    checkVideoMemoryRequirements();
    // Three empty items are placeholders: retranslateUi sets their texts by index and so relies on
    // their being there.
    for (int i = 0; i < 3; ++i)
        m_pUi->mCbQRDEMethod->addItem(QString());
    m_pUi->mCbQRDE->setChecked(false);
    retranslateUi();
}

UIMachineSettingsDisplay::~UIMachineSettingsDisplay() = default;

// Takes over the guest type chosen elsewhere and recalculates the memory range for it. The same
// type again returns early, which spares the work.
void UIMachineSettingsDisplay::setGuestOSType(const CGuestOSType &type)
{
    if (type == guestOSType)
        return;
    guestOSType = type;
    // Both flags are kept because the range calculation and the validation ask for them
    // repeatedly; they must change together with guestOSType.
    guestIsWindows = guestOSType.GetFamilyId() == "Windows";
    const QString strId = guestOSType.GetId();
    // Matches by prefix, so an id with a suffix, such as Windows7_64, counts too.
    guestIsVistaFamily = strId.startsWith("WindowsVista") || strId.startsWith("Windows7")
                      || strId.startsWith("Windows2008");
    checkVideoMemoryRequirements();
}

bool UIMachineSettingsDisplay::is2DVideoAccelerationChecked() const
{
    return m_pUi->mCb2DVideo->isChecked();
}

// Recalculates the upper end of the memory scale and the amount the guest needs, then applies them
// to slider, validator and label. It must run after a change to the guest type, the monitor count,
// either acceleration box or initialVideoMemory. Without a guest type nothing is touched.
void UIMachineSettingsDisplay::checkVideoMemoryRequirements()
{
    if (!guestOSType.hasInterface())
        return;

    const int cMonitors = m_pUi->mSlMonitors->value();
    quint64 cNeedMB = QuilGlobal::requiredVideoMemory(guestOSType.GetId(), cMonitors) / g_cbDisplayPageMB;
    // 32 MB for each monitor, but at least 128, and not below what the machine already has. One
    // monitor gives 128, eight give 256; a machine stored with 200 MB and one monitor gets 200, so
    // its value stays on the scale.
    maxVideoMemoryShown = qMax(qMax(32 * cMonitors, 128), initialVideoMemory);
    // The extra for 2D video counts for Windows guests alone, the same condition validatePage uses
    // for its warning.
    if (m_pUi->mCb2DVideo->isChecked() && guestIsWindows)
        cNeedMB += QuilGlobal::extra2DVideoMemory() / g_cbDisplayPageMB;
    // Replaces the maximum worked out above instead of adding to it, whatever the number of
    // monitors.
    if (m_pUi->mCb3D->isChecked() && guestIsVistaFamily)
        maxVideoMemoryShown = 256;

    QIAdvancedSlider *pMemory = m_pUi->mSlMemory;
    // The needed amount is the border between the two hints: below it the scale warns, from it to
    // the new maximum it is optimal.
    pMemory->setWarningHint(1, int(cNeedMB));
    pMemory->setPageStep(int(QuilGuestRAMSlider::pageStepFor(uint(maxVideoMemoryShown))));
    pMemory->setMaximum(maxVideoMemoryShown);
    pMemory->setOptimalHint(int(cNeedMB), maxVideoMemoryShown);

    /* The old range's validator goes: only the current one may judge the field. */
    const QValidator *pOld = m_pUi->mLeMemory->validator();
    // QLineEdit does not delete the validator it is given, so a replaced one would linger as a
    // child of the page through each recalculation. The new one is installed before the old is
    // deleted, so the field does not point to a dead object in between.
    m_pUi->mLeMemory->setValidator(new QIntValidator(minVideoMemory, maxVideoMemoryShown, this));
    delete pOld;
    m_pUi->mLbMemoryMax->setText(tr("<qt>%1&nbsp;MB</qt>").arg(maxVideoMemoryShown));
}

// Tells whether the guest is one for which too little video memory matters. With no type set it
// answers true, so validatePage asks for hasInterface() as well before using the id.
bool UIMachineSettingsDisplay::isLowVideoMemoryWarningWanted() const
{
    /* The last id is the server's row of the maker's own kernel. */
    static const QStringList s_exempt = {"Other", "DOS", "Netware", "L4", "QNX", "MakerKernel"};
    return !guestOSType.hasInterface() || !s_exempt.contains(guestOSType.GetId());
}

// Reads the machine into a fresh record, which becomes the initial data that later changes are
// measured against. The machine is used between unpackFromVariant and packToVariant; no widget is
// touched here.
void UIMachineSettingsDisplay::loadToCache(QVariant &data)
{
    unpackFromVariant(data);
    cache.clear();

    UIDataSettingsMachineDisplay record;
    record.videoMemorySize = int(m_editedMachine.GetVRAMSize());
    record.monitorCount = int(m_editedMachine.GetMonitorCount());
    record.accelerate3DEnabled = m_editedMachine.GetAccelerate3DEnabled();
    record.accelerate2DVideoEnabled = m_editedMachine.GetAccelerate2DVideoEnabled();
    const CQRDEServer server = m_editedMachine.GetQRDEServer();
    record.serverSupported = server.hasInterface();
    // A host may offer no remote display server. Its getters are then left alone, and
    // serverSupported steers the other methods around the server fields.
    if (record.serverSupported)
    {
        record.serverEnabled = server.GetEnabled();
        record.serverPorts = server.GetQRDEProperty("TCP/Ports");
        record.authType = server.GetAuthType();
        record.authTimeout = server.GetAuthTimeout();
        record.multipleConnectionsAllowed = server.GetAllowMultiConnection();
    }
    // Capped at the host's limit before it can stretch the scale: with a limit of 256, a stored
    // 300 counts as 256.
    initialVideoMemory = qMin(maxVideoMemory, record.videoMemorySize);
    cache.setInitialData(record);

    packToVariant(data);
}

void UIMachineSettingsDisplay::fetchFromCache()
{
    const UIDataSettingsMachineDisplay &record = cache.initialData();
    m_pUi->mSlMonitors->setValue(record.monitorCount);
    m_pUi->mCb3D->setChecked(record.accelerate3DEnabled);
    m_pUi->mCb2DVideo->setChecked(record.accelerate2DVideoEnabled);
    // Needed although the monitor slider may already have triggered it: that happened before the
    // two boxes were set, and their change is not connected to this calculation. It must precede
    // the memory value, which needs the final range.
    checkVideoMemoryRequirements();
    m_pUi->mSlMemory->setValue(record.videoMemorySize);

    if (record.serverSupported)
    {
        m_pUi->mCbQRDE->setChecked(record.serverEnabled);
        m_pUi->mLeQRDEPort->setText(record.serverPorts);
        // The items carry no type as data, so the translated text is the key here and again in
        // storeToCache. A text that is not among the three gives index -1, which is no selection.
        m_pUi->mCbQRDEMethod->setCurrentIndex(m_pUi->mCbQRDEMethod->findText(
            QuilGlobal::instance().toString(KAuthType(record.authType)), Qt::MatchExactly | Qt::MatchCaseSensitive));
        m_pUi->mLeQRDETimeout->setText(QString::number(record.authTimeout));
        m_pUi->mCbMultipleConn->setChecked(record.multipleConnectionsAllowed);
    }

    // Comes after the values, since it decides from the loaded record whether the server's tab is
    // usable.
    adjustToDialogType();
    if (validator)
        validator->revalidate();
}

void UIMachineSettingsDisplay::storeToCache()
{
    // Starts from the initial data so that fields without a widget in play, such as the server's
    // when there is none, stay equal and do not count as a change.
    UIDataSettingsMachineDisplay record = cache.initialData();
    record.videoMemorySize = m_pUi->mSlMemory->value();
    record.monitorCount = m_pUi->mSlMonitors->value();
    record.accelerate3DEnabled = m_pUi->mCb3D->isChecked();
    record.accelerate2DVideoEnabled = m_pUi->mCb2DVideo->isChecked();
    if (record.serverSupported)
    {
        record.serverEnabled = m_pUi->mCbQRDE->isChecked();
        record.serverPorts = m_pUi->mLeQRDEPort->text();
        record.authType = QuilGlobal::instance().authTypeFromText(m_pUi->mCbQRDEMethod->currentText());
        // Text that does not read as an unsigned number, an empty field included, is stored as 0.
        record.authTimeout = m_pUi->mLeQRDETimeout->text().toUInt();
        record.multipleConnectionsAllowed = m_pUi->mCbMultipleConn->isChecked();
    }
    cache.setCurrentData(record);
}

// Writes the changed record back in stages, according to the dialog type. Each setter is followed
// by checkCall on the same object, before the next call can replace its result.
void UIMachineSettingsDisplay::saveFromCache(QVariant &data)
{
    unpackFromVariant(data);
    if (cache.isChanged())
    {
        const UIDataSettingsMachineDisplay &record = cache.currentData();
        // Memory, monitors and acceleration are written for an offline machine alone, matching the
        // widgets that adjustToDialogType enables.
        if (dialogType() == SettingsDialogType_Offline)
        {
            m_editedMachine.SetVRAMSize(ULONG(record.videoMemorySize));
            checkCall(m_editedMachine, "SetVRAMSize");
            m_editedMachine.SetMonitorCount(ULONG(record.monitorCount));
            checkCall(m_editedMachine, "SetMonitorCount");
            m_editedMachine.SetAccelerate3DEnabled(record.accelerate3DEnabled);
            checkCall(m_editedMachine, "SetAccelerate3DEnabled");
            m_editedMachine.SetAccelerate2DVideoEnabled(record.accelerate2DVideoEnabled);
            checkCall(m_editedMachine, "SetAccelerate2DVideoEnabled");
        }
        CQRDEServer server = m_editedMachine.GetQRDEServer();
        if (server.hasInterface())
        {
            if (isDialogTypeValid())
            {
                server.SetEnabled(record.serverEnabled);
                checkCall(server, "SetEnabled");
                /* Only a list the user changed: a remote display never set up has none, which
                   the server would refuse. */
                if (record.serverPorts != cache.initialData().serverPorts)
                {
                    server.SetQRDEProperty("TCP/Ports", record.serverPorts);
                    checkCall(server, "SetQRDEProperty");
                }
                server.SetAuthType(KAuthType(record.authType));
                checkCall(server, "SetAuthType");
                server.SetAuthTimeout(record.authTimeout);
                checkCall(server, "SetAuthTimeout");
            }
            // Multiple connections have a narrower condition than the other server settings:
            // offline or saved, the same as for their checkbox.
            if (dialogType() == SettingsDialogType_Offline || dialogType() == SettingsDialogType_Saved)
            {
                server.SetAllowMultiConnection(record.multipleConnectionsAllowed);
                checkCall(server, "SetAllowMultiConnection");
            }
        }
    }
    packToVariant(data);
}

// Must be called with a validator that outlives its use here, as the page keeps the bare pointer
// and fetchFromCache calls it after loading.
void UIMachineSettingsDisplay::attachValidator(QIWidgetValidator *pValidator)
{
    validator = pValidator;
    connect(m_pUi->mCb3D, &QCheckBox::stateChanged, validator, &QIWidgetValidator::revalidate);
    connect(m_pUi->mCb2DVideo, &QCheckBox::stateChanged, validator, &QIWidgetValidator::revalidate);
    connect(m_pUi->mCbQRDE, &QCheckBox::toggled, validator, &QIWidgetValidator::revalidate);
    connect(m_pUi->mLeQRDEPort, &QLineEdit::textChanged, validator, &QIWidgetValidator::revalidate);
    connect(m_pUi->mLeQRDETimeout, &QLineEdit::textChanged, validator, &QIWidgetValidator::revalidate);
}

// Returning false refuses the page, while a text with true is advice. The port list is judged
// first and ends the check at once; memory and 2D follow.
bool UIMachineSettingsDisplay::validatePage(QString &strWarning, QString &)
{
    /* A port list the server would refuse, once the user changed it (an unchanged one is not
       written). */
    if (cache.initialData().serverSupported && isDialogTypeValid() &&
        m_pUi->mLeQRDEPort->text() != cache.initialData().serverPorts)
    {
        const QString strFault = portListFault(m_pUi->mLeQRDEPort->text());
        if (!strFault.isNull())
        {
            strWarning = strFault;
            return false;
        }
    }
    // Brings the range up to date with the boxes, whose changes reach this page through the
    // validator.
    checkVideoMemoryRequirements();
    const quint64 cbAssigned = quint64(m_pUi->mSlMemory->value()) * g_cbDisplayPageMB;
    if (isLowVideoMemoryWarningWanted() && guestOSType.hasInterface())
    {
        const quint64 cbNeed = QuilGlobal::requiredVideoMemory(guestOSType.GetId(), m_pUi->mSlMonitors->value());
        const quint64 cbNeed2D = cbNeed + QuilGlobal::extra2DVideoMemory();
        // The fullscreen minimum comes before the higher one for video, so one warning appears at
        // a time. If 16 MB were needed plus 8 for 2D, 12 MB would give the first text, 20 the
        // second and 24 none.
        if (cbAssigned < cbNeed)
            strWarning = tr("you have assigned less than <b>%1</b> of video memory which is the minimum amount "
                            "required to switch the virtual machine to fullscreen or seamless mode.")
                             .arg(QuilGlobal::formatSize(cbNeed, 0, 2));
        else if (m_pUi->mCb2DVideo->isChecked() && guestIsWindows && cbAssigned < cbNeed2D)
            strWarning = tr("you have assigned less than <b>%1</b> of video memory which is the minimum amount "
                            "required for HD Video to be played efficiently.")
                             .arg(QuilGlobal::formatSize(cbNeed2D, 0, 2));
    }
    // Shown when no memory warning has taken the text, so that one is not overwritten.
    if (strWarning.isEmpty() && m_pUi->mCb2DVideo->isChecked() && !guestIsWindows)
        strWarning = tr("you have 2D Video Acceleration enabled. As 2D Video Acceleration is supported for Windows "
                        "guests only, this feature will be disabled.");
    return true;
}

void UIMachineSettingsDisplay::chainTabOrderAfter(QWidget *pWidget)
{
    UISettingsPageMachine::chainTabOrderAfter(pWidget);
    // The order follows the form from top to bottom. A tab widget without a focus proxy gives
    // null, which chainTabOrder skips.
    machineform::chainTabOrder({pWidget, m_pUi->mTwDisplay->focusProxy(), m_pUi->mSlMemory, m_pUi->mLeMemory,
                                m_pUi->mSlMonitors, m_pUi->mLeMonitors, m_pUi->mCb3D, m_pUi->mCb2DVideo,
                                m_pUi->mCbQRDE, m_pUi->mLeQRDEPort, m_pUi->mCbQRDEMethod, m_pUi->mLeQRDETimeout,
                                m_pUi->mCbMultipleConn});
}

void UIMachineSettingsDisplay::retranslateUi()
{
    m_pUi->retranslateUi(this);
    const QString strMB = tr("<qt>%1&nbsp;MB</qt>");
    m_pUi->mLbMemoryMin->setText(strMB.arg(minVideoMemory));
    m_pUi->mLbMemoryMax->setText(strMB.arg(maxVideoMemoryShown));
    m_pUi->mLbMonitorsMin->setText(tr("<qt>%1</qt>").arg(1));
    m_pUi->mLbMonitorsMax->setText(
        tr("<qt>%1</qt>").arg(QuilGlobal::instance().quillstone().GetSystemProperties().GetMaxGuestMonitors()));
    // The index ties each text to its place in the list, so these three must match the number of
    // items added in the constructor.
    m_pUi->mCbQRDEMethod->setItemText(0, QuilGlobal::instance().toString(KAuthType_Null));
    m_pUi->mCbQRDEMethod->setItemText(1, QuilGlobal::instance().toString(KAuthType_External));
    m_pUi->mCbQRDEMethod->setItemText(2, QuilGlobal::instance().toString(KAuthType_Guest));
}

// Enables the widgets in groups that mirror the conditions in saveFromCache, so a value that would
// not be written cannot be edited. It reads the cache and therefore has to follow loadToCache.
void UIMachineSettingsDisplay::adjustToDialogType()
{
    const bool fOffline = dialogType() == SettingsDialogType_Offline;
    machineform::setAllEnabled({m_pUi->mLbMemory, m_pUi->mLbMemoryMin, m_pUi->mLbMemoryMax, m_pUi->mLbMemoryUnit,
                                m_pUi->mSlMemory, m_pUi->mLeMemory, m_pUi->mLbMonitors, m_pUi->mLbMonitorsMin,
                                m_pUi->mLbMonitorsMax, m_pUi->mLbMonitorsUnit, m_pUi->mSlMonitors,
                                m_pUi->mLeMonitors, m_pUi->mLbOptions},
                               fOffline);
    // Acceleration needs the host's support on top of an offline machine.
    m_pUi->mCb3D->setEnabled(fOffline && QuilGlobal::instance().quillstone().GetHost().GetAcceleration3DAvailable());
    m_pUi->mCb2DVideo->setEnabled(fOffline && QuilGlobal::isAcceleration2DVideoAvailable());
    m_pUi->mTwDisplay->setTabEnabled(1, cache.initialData().serverSupported);
    machineform::setAllEnabled({m_pUi->mCbQRDE, m_pUi->mLbQRDPPort, m_pUi->mLeQRDEPort, m_pUi->mLbQRDPMethod,
                                m_pUi->mCbQRDEMethod, m_pUi->mLbQRDPTimeout, m_pUi->mLeQRDETimeout},
                               isDialogTypeValid());
    machineform::setAllEnabled({m_pUi->mLbOptions2, m_pUi->mCbMultipleConn},
                               fOffline || dialogType() == SettingsDialogType_Saved);
}

void UIMachineSettingsDisplay::valueChangedVRAM(int iValue)
{
    m_pUi->mLeMemory->setText(QString::number(iValue));
}

void UIMachineSettingsDisplay::textChangedVRAM(const QString &strText)
{
    // toInt gives 0 for an empty or unreadable text, so clearing the field asks the slider for 0.
    m_pUi->mSlMemory->setValue(strText.toInt());
}

void UIMachineSettingsDisplay::valueChangedMonitors(int iValue)
{
    m_pUi->mLeMonitors->setText(QString::number(iValue));
    // Each monitor raises the needed memory and may raise the maximum, so the memory scale follows
    // at once.
    checkVideoMemoryRequirements();
}

void UIMachineSettingsDisplay::textChangedMonitors(const QString &strText)
{
    m_pUi->mSlMonitors->setValue(strText.toInt());
}
