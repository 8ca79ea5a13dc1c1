/*
 * Builds the tooltips and picks the state icons of the status-bar indicators. The constructors
 * register pixmaps by state number, then fill the tooltip: through updateAppearance() where it
 * depends on the session, through retranslateUi() for the mouse and host key, whose text is fixed.
 * The updateAppearance() methods read the machine or console anew through the shared m_session,
 * collect HTML rows and end with setToolTip() and setState(). A language change reaches them again
 * through the base class's retranslateUi(), and the network indicator also repeats its update on a
 * timer.
 */
#include "indicators.h"

#include <globals/QuilDefs.h>
#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>
#include <globals/StorageSlot.h>

#include <rt/time.h>

#include <QCoreApplication>
#include <QMap>

namespace {

// Looks the text up under the fixed context "UIIndicatorsPool" instead of the calling class's
// name. Context, source text and comment together form the key, so changing any of them here
// without the translation files makes Qt fall back to the untranslated source text.
QString poolText(const char *pszText, const char *pszComment = nullptr)
{
    return QCoreApplication::translate("UIIndicatorsPool", pszText, pszComment);
}

// Same lookup in the "QuilGlobal" context, for words shared with that class. The comment keeps
// equal source texts apart: "Enabled" is looked up separately for VT-x/AMD-V and for nested
// paging.
QString globalText(const char *pszText, const char *pszComment = nullptr)
{
    return QCoreApplication::translate("QuilGlobal", pszText, pszComment);
}

/** Guest network data older than this (in nanoseconds) shows no addresses. */
constexpr uint64_t g_cNsGuestNetDataFresh = UINT64_C(60000000000);

} // namespace

// Derives four resource names from one base: "hd" gives ":/hd_16px.png", ":/hd_read_16px.png",
// ":/hd_write_16px.png" and ":/hd_disabled_16px.png". A new base name needs all four pictures in
// the resources.
void UISessionStateIndicator::setActivityIcons(const char *pszBase)
{
    setStateIcon(1, QPixmap(QString(":/%1_16px.png").arg(pszBase)));
    setStateIcon(2, QPixmap(QString(":/%1_read_16px.png").arg(pszBase)));
    setStateIcon(3, QPixmap(QString(":/%1_write_16px.png").arg(pszBase)));
    setStateIcon(0, QPixmap(QString(":/%1_disabled_16px.png").arg(pszBase)));
}

UIIndicatorMedia::UIIndicatorMedia(CSession &session, KDeviceType enmDeviceType)
    : UISessionStateIndicator(session), m_enmDeviceType(enmDeviceType)
{
    setActivityIcons(enmDeviceType == KDeviceType_HardDisk ? "hd" : enmDeviceType == KDeviceType_DVD ? "cd" : "fd");
    // Called from the constructor, this runs the version of this class even when a subclass is
    // being built, so an override in a subclass would not be reached here. The device type is
    // already set by the initializer list, which the update depends on.
    updateAppearance();
}

// Walks the storage controllers and lists the attachments of the one device type under their
// controller's name. Two flags come out of the walk: whether there is a drive at all, and whether
// at least one of them holds a medium.
void UIIndicatorMedia::updateAppearance()
{
    QuilGlobal &global = QuilGlobal::instance();
    CMachine const machine = m_session.GetMachine();
    bool const fHardDisk = m_enmDeviceType == KDeviceType_HardDisk;
    QuilDefs::MediumType const enmKind = fHardDisk                            ? QuilDefs::MediumType_HardDisk
                                         : m_enmDeviceType == KDeviceType_DVD ? QuilDefs::MediumType_DVD
                                                                              : QuilDefs::MediumType_Floppy;
    QString strFullData;
    bool fAttachments = false;
    bool fMounted = false;
    for (const CStorageController &controller : machine.GetStorageControllers())
    {
        QString strAttData;
        QString const strController = controller.GetName();
        for (const CMediumAttachment &attachment : machine.GetMediumAttachmentsOfController(strController))
        {
            // One controller can carry several device types, for example a hard disk and a DVD
            // drive, so the filter is applied per attachment.
            if (attachment.GetType() != m_enmDeviceType)
                continue;
            CMedium const medium = attachment.GetMedium();
            QuilMedium const item(medium, enmKind);
            // Hard disks show their location, and so does an image in a removable drive. An empty
            // drive or a host drive shows the item's name instead.
            QString const strMedium =
                fHardDisk || (!item.isNull() && !item.isHostDrive()) ? item.location() : item.name();
            // Both values go into a single arg() call, which replaces the markers in one pass.
            // With chained calls, a "%2" inside the first value would be taken for a marker.
            strAttData += QString("<br>&nbsp;<nobr>%1:&nbsp;%2</nobr>")
                              .arg(global.toString(StorageSlot(controller.GetBus(), attachment.GetPort(),
                                                               attachment.GetDevice())),
                                   strMedium);
            fAttachments = true;
            fMounted = fMounted || medium.hasInterface();
        }
        // Controllers without a matching attachment get no heading. The rows are appended after
        // arg() has run, so percent signs in medium paths are not treated as markers.
        if (!strAttData.isEmpty())
            strFullData += QString("<br><nobr><b>%1</b></nobr>").arg(strController) + strAttData;
    }
    if (!fAttachments)
        setHidden(true);
    const char *pszTip =
        fHardDisk ? "<p style='white-space:pre'><nobr>Indicates the activity of the virtual hard disks:</nobr>%1</p>"
        : m_enmDeviceType == KDeviceType_DVD
            ? "<p style='white-space:pre'><nobr>Indicates the activity of the CD/DVD devices:</nobr>%1</p>"
            : "<p style='white-space:pre'><nobr>Indicates the activity of the floppy devices:</nobr>%1</p>";
    const char *pszComment = fHardDisk ? "HDD tooltip" : m_enmDeviceType == KDeviceType_DVD ? "CD/DVD tooltip"
                                                                                            : "FD tooltip";
    setToolTip(poolText(pszTip, pszComment).arg(strFullData));
    // Hard disks count as available once attached, while removable drives need a medium: a DVD
    // drive that is present but empty gets state 0, the disabled picture. The reading and writing
    // states are not chosen here.
    setState(fHardDisk ? fAttachments : fMounted);
}

UIIndicatorNetworkAdapters::UIIndicatorNetworkAdapters(CSession &session) : UISessionStateIndicator(session)
{
    setActivityIcons("nw");
    connect(&m_timer, &QTimer::timeout, this, &UIIndicatorNetworkAdapters::sltUpdateNetworkIPs);
    m_timer.start(5000);
    // The first update is made at once; otherwise the tooltip would stay unfilled until the timer
    // first fires after five seconds.
    updateAppearance();
}

void UIIndicatorNetworkAdapters::sltUpdateNetworkIPs()
{
    if (m_session.GetState() != KSessionState_Locked)
    {
        // Only the constructor starts the timer, so stopping it here ends the polling for the rest
        // of this object's life. The last tooltip and state stay as they are.
        m_timer.stop();
        return;
    }
    updateAppearance();
}

// Combines two sources: the adapter settings of the machine, and the addresses the guest reported
// through guest properties. The two are matched by MAC address, since the guest may number its
// interfaces differently from the adapter slots.
void UIIndicatorNetworkAdapters::updateAppearance()
{
    QuilGlobal &global = QuilGlobal::instance();
    CMachine const machine = m_session.GetMachine();
    ULONG const cSlots = global.quillstone().GetSystemProperties().GetMaxNetworkAdapters(KChipsetType_PIIX3);

    /* What the guest reported of its interfaces, when that is recent. */
    QString strCount, strFlags;
    LONG64 llTimestamp = 0;
    machine.GetGuestProperty("/Quillstone/GuestInfo/Net/Count", strCount, llTimestamp, strFlags);
    RTTIMEVALUE now;
    RTTimeNow(&now);
    // The subtraction is unsigned. A report 5 seconds old gives 5000000000 and is fresh, while
    // exactly 60 seconds is not. A timestamp left at 0, or one ahead of the host clock, which
    // wraps round, gives a huge age and counts as stale.
    bool const fFresh = uint64_t(now.i64NanoSinceEpoch) - uint64_t(llTimestamp) < g_cNsGuestNetDataFresh;
    QStringList ips, macs;
    if (fFresh)
    {
        // The count is text from the guest, so it is capped by the number of slots: a reported
        // 1000 with 8 slots leads to 8 rounds of queries. Text that is not a number reads as 0 and
        // skips the loop.
        ULONG const cGuest = qMin(cSlots, strCount.toUInt());
        for (ULONG i = 0; i < cGuest; ++i)
        {
            // The two lists are filled in step, so an index found in macs is valid in ips too;
            // append to both or to neither.
            ips << machine.GetGuestPropertyValue(QString("/Quillstone/GuestInfo/Net/%1/V4/IP").arg(i));
            macs << machine.GetGuestPropertyValue(QString("/Quillstone/GuestInfo/Net/%1/MAC").arg(i));
        }
    }

    QString strFullData;
    bool fEnabled = false;
    for (ULONG uSlot = 0; uSlot < cSlots; ++uSlot)
    {
        CNetworkAdapter const adapter = machine.GetNetworkAdapter(uSlot);
        if (!adapter.GetEnabled())
            continue;
        fEnabled = true;
        QString strIp;
        if (fFresh)
        {
            // An exact, case-sensitive text comparison. An adapter the guest did not report gives
            // -1 and its row simply carries no address.
            qsizetype const iGuest = macs.indexOf(adapter.GetMACAddress());
            if (iGuest >= 0)
                strIp = "IP " + ips[iGuest] + ", ";
        }
        // The first arg() takes %1, the next call fills %2 to %4 together. Slots count from 0 but
        // are shown from 1, so slot 0 reads "Adapter 1". strIp brings its own trailing comma and
        // space, so an empty one leaves no gap in the sentence.
        strFullData += poolText("<br><nobr><b>Adapter %1 (%2)</b>: %3 cable %4</nobr>", "Network adapters tooltip")
                           .arg(uSlot + 1)
                           .arg(global.toString(adapter.GetAttachmentType()), strIp,
                                adapter.GetCableConnected() ? poolText("connected", "Network adapters tooltip")
                                                            : poolText("disconnected", "Network adapters tooltip"));
    }
    if (!fEnabled)
    {
        setHidden(true);
        strFullData = poolText("<br><nobr><b>All network adapters are disabled</b></nobr>", "Network adapters tooltip");
    }
    setToolTip(poolText("<p style='white-space:pre'><nobr>Indicates the activity of the network interfaces:</nobr>%1</p>",
                        "Network adapters tooltip")
                   .arg(strFullData));
    setState(fEnabled);
}

UIIndicatorUSBDevices::UIIndicatorUSBDevices(CSession &session) : UISessionStateIndicator(session)
{
    setActivityIcons("usb");
    updateAppearance();
}

void UIIndicatorUSBDevices::updateAppearance()
{
    CUSBController const controller = m_session.GetMachine().GetUSBController();
    // The interface is tested first, so a machine without a USB controller is treated like one
    // whose controller is disabled and GetEnabled() is not called on it.
    bool const fEnabled = controller.hasInterface() && controller.GetEnabled();
    QString strFullData;
    if (fEnabled)
    {
        for (const CUSBDevice &device : m_session.GetConsole().GetUSBDevices())
            strFullData += QString("<br><b><nobr>%1</nobr></b>").arg(QuilGlobal::instance().details(device));
        if (strFullData.isEmpty())
            strFullData = poolText("<br><nobr><b>No USB devices attached</b></nobr>", "USB device tooltip");
    }
    else
        strFullData = poolText("<br><nobr><b>USB Controller is disabled</b></nobr>", "USB device tooltip");
    setToolTip(poolText("<p style='white-space:pre'><nobr>Indicates the activity of the attached USB devices:</nobr>%1</p>",
                        "USB device tooltip")
                   .arg(strFullData));
    // The picture asks for more than the tooltip: with the controller enabled but no proxy
    // available, the tooltip still lists the devices while the icon shows the disabled state.
    setState(fEnabled && controller.GetProxyAvailable());
}

UIIndicatorSharedFolders::UIIndicatorSharedFolders(CSession &session) : UISessionStateIndicator(session)
{
    setActivityIcons("shared_folder");
    updateAppearance();
}

void UIIndicatorSharedFolders::updateAppearance()
{
    /* Transient folders replace permanent ones of the same name. */
    QMap<QString, QString> folders;
    for (const CSharedFolder &folder : m_session.GetMachine().GetSharedFolders())
        folders.insert(folder.GetName(), folder.GetHostPath());
    CConsole const console = m_session.GetConsole();
    // Must run after the machine's folders, because a later insert() overwrites the value of an
    // equal key: "docs" defined in both places ends up once, with the console's path. The map also
    // sorts the rows by name.
    for (const CSharedFolder &folder : console.GetSharedFolders())
        folders.insert(folder.GetName(), folder.GetHostPath());

    QString strFullData;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
    {
        // A DOS-like guest sees the folder as a network path, so "docs" is shown as
        // \\quilsvr\docs; other guests get the bare name. Each literal backslash is doubled in the
        // source.
        bool const fDosLike = QuilGlobal::isDosLikeOsType(console.GetGuest().GetOSTypeId());
        strFullData += QString(fDosLike ? "<br><nobr><b>\\\\quilsvr\\%1&nbsp;</b></nobr><nobr>%2</nobr>"
                                        : "<br><nobr><b>%1&nbsp;</b></nobr><nobr>%2</nobr>")
                           .arg(it.key(), it.value());
    }
    if (folders.isEmpty())
        strFullData = poolText("<br><nobr><b>No shared folders</b></nobr>", "Shared folders tooltip");
    setToolTip(poolText("<p style='white-space:pre'><nobr>Indicates the activity of the machine's shared "
                        "folders:</nobr>%1</p>",
                        "Shared folders tooltip")
                   .arg(strFullData));
    setState(!folders.isEmpty());
}

UIIndicatorVirtualization::UIIndicatorVirtualization(CSession &session) : UISessionStateIndicator(session)
{
    setStateIcon(0, QPixmap(":/vtx_amdv_disabled_16px.png"));
    setStateIcon(1, QPixmap(":/vtx_amdv_16px.png"));
    updateAppearance();
}

void UIIndicatorVirtualization::updateAppearance()
{
    CConsole const console = m_session.GetConsole();
    // Without a console or, below, a debugger there is nothing to read the live features from. The
    // method then returns before changing anything, so the previous tooltip and state remain.
    if (!console.hasInterface())
        return;
    CMachineDebugger const debugger = console.GetDebugger();
    if (!debugger.hasInterface())
        return;
    CMachine const machine = m_session.GetMachine();
    bool const fVirtEx = debugger.GetHWVirtExEnabled();
    QString const strVirtEx = fVirtEx ? globalText("Enabled", "details report (VT-x/AMD-V)")
                                      : globalText("Disabled", "details report (VT-x/AMD-V)");
    QString const strNestedPaging = debugger.GetHWVirtExNestedPagingEnabled()
                                        ? globalText("Enabled", "nested paging")
                                        : globalText("Disabled", "nested paging");
    // The first arg() fills %1 to %5, the second the number at %6. The percent sign after %6 is no
    // marker but printed text, so a cap of 80 reads "80%".
    QString strTip = poolText("Indicates the status of different features used by this virtual machine:"
                              "<br><nobr><b>%1:</b>&nbsp;%2</nobr><br><nobr><b>%3:</b>&nbsp;%4</nobr>"
                              "<br><nobr><b>%5:</b>&nbsp;%6%</nobr>",
                              "Virtualization Stuff LED")
                         .arg(globalText("VT-x/AMD-V", "details report"), strVirtEx,
                              globalText("Nested Paging"), strNestedPaging,
                              globalText("Execution Cap", "details report"))
                         .arg(machine.GetCPUExecutionCap());
    ULONG const cCpus = machine.GetCPUCount();
    // The processor row is left out for a single CPU and appears from two upwards.
    if (cCpus > 1)
        strTip += poolText("<br><nobr><b>%1:</b>&nbsp;%2</nobr>", "Virtualization Stuff LED")
                      .arg(globalText("Processor(s)", "details report"))
                      .arg(cCpus);
    setToolTip(strTip);
    setState(fVirtEx);
}

UIIndicatorMouse::UIIndicatorMouse(CSession &session) : UISessionStateIndicator(session)
{
    setStateIcon(0, QPixmap(":/mouse_disabled_16px.png"));
    setStateIcon(1, QPixmap(":/mouse_16px.png"));
    setStateIcon(2, QPixmap(":/mouse_seamless_16px.png"));
    setStateIcon(3, QPixmap(":/mouse_can_seamless_16px.png"));
    setStateIcon(4, QPixmap(":/mouse_can_seamless_uncaptured_16px.png"));
    retranslateUi();
}

// Turns the handler's bits into one of the five pictures. 6 (absolute, integration off, not
// captured) becomes 4; other values lose bit 4, so 7 becomes 3, 5 becomes 1 and 2 stays 2. The
// base version is named explicitly, as an unqualified call would recurse into this override.
void UIIndicatorMouse::setState(int iState)
{
    /* Integration off with the pointer free has a picture of its own. */
    if ((iState & 4) && (iState & 2) && !(iState & 1))
        QIStateIndicator::setState(4);
    else
        QIStateIndicator::setState(iState & 3);
}

// Replaces the base version, which would call updateAppearance(). The text is a fixed legend of
// the five pictures, so only the language can change it; its image names must follow those
// registered in the constructor.
void UIIndicatorMouse::retranslateUi()
{
    setToolTip(poolText("Indicates whether the host mouse pointer is captured by the guest OS:<br>"
                        "<nobr><img src=:/mouse_disabled_16px.png/>&nbsp;&nbsp;pointer is not captured</nobr><br>"
                        "<nobr><img src=:/mouse_16px.png/>&nbsp;&nbsp;pointer is captured</nobr><br>"
                        "<nobr><img src=:/mouse_seamless_16px.png/>&nbsp;&nbsp;mouse integration (MI) is On</nobr><br>"
                        "<nobr><img src=:/mouse_can_seamless_16px.png/>&nbsp;&nbsp;MI is Off, pointer is captured</nobr><br>"
                        "<nobr><img src=:/mouse_can_seamless_uncaptured_16px.png/>&nbsp;&nbsp;MI is Off, pointer is not "
                        "captured</nobr><br>"
                        "Note that the mouse integration feature requires Guest Software to be installed in the guest OS."));
}

UIIndicatorHostkey::UIIndicatorHostkey(CSession &session) : UISessionStateIndicator(session)
{
    // The picture numbers equal the keyboard handler's bits, 1 plus 2 giving 3 for captured with
    // the host combination held, so no setState() override is needed to translate them.
    setStateIcon(0, QPixmap(":/hostkey_16px.png"));
    setStateIcon(1, QPixmap(":/hostkey_captured_16px.png"));
    setStateIcon(2, QPixmap(":/hostkey_pressed_16px.png"));
    setStateIcon(3, QPixmap(":/hostkey_captured_pressed_16px.png"));
    retranslateUi();
}

// The legend does not depend on the session, so this override only sets the translated text and
// leaves the state alone.
void UIIndicatorHostkey::retranslateUi()
{
    setToolTip(poolText("Indicates whether the keyboard is captured by the guest OS "
                        "(<img src=:/hostkey_captured_16px.png/>) or not (<img src=:/hostkey_16px.png/>)."));
}
