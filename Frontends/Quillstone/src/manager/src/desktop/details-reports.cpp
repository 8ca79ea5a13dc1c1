// The details page's section reports: each text section is a small HTML table built from the
// machine's settings, and only while its label is on screen, since every value costs a round
// trip to the server.
//
// Texts of the machine and the host (names, controller and interface names, driver properties)
// are escaped before they go into the HTML. The description stays rich text, as users write it;
// the section labels activate no links, so nothing in it can act as a title link.
#include <manager/desktop/UIDetailsPagePrivate.h>
#include <manager/desktop/UIVMPreviewWindow.h>

#include <globals/QuilGlobal.h>
#include <globals/StorageSlot.h>
#include <widgets/QILabel.h>
#include <widgets/UIPopupBox.h>

#include <QDir>
#include <QRegExp>

#include <map>
#include <tuple>

namespace {

// Filled by fill() in one arg() call, so a "%1" that turns up inside the rows is printed as it
// stands and not taken for a place marker.
const char kTable[] = "<table border=0 cellspacing=1 cellpadding=0>%1</table>";
// The colon after the label belongs to the template, so callers pass labels without one. The nobr
// keeps the label on one line, while the value may wrap.
const char kRow[] = "<tr><td><nobr>%1:</nobr></td><td/><td>%2</td></tr>";
// The "%" in "width=40%" is followed by ">", not by a digit, so arg() leaves it alone and fills
// only %1.
const char kHeader[] = "<tr><td width=40%><nobr>%1</nobr></td><td/><td/></tr>";
const char kNote[] = "<tr><td width=40%><nobr><i>%1</i></nobr></td><td/><td/></tr>";
const char kText[] = "<tr><td>%1</td><td/><td/></tr>";

// Both texts go in as HTML, so the caller escapes whatever is plain text. The two-argument arg()
// replaces %1 and %2 in a single pass: a label or value holding "%2" is not expanded again, as it
// could be with two chained arg() calls.
QString row(const QString &strLabel, const QString &strValue)
{
    return QString(kRow).arg(strLabel, strValue);
}

QString note(const QString &strNote)
{
    return QString(kNote).arg(strNote);
}

QString escaped(const QString &strText)
{
    return QuilGlobal::replaceHtmlEntities(strText);
}

/**
 * The text with no line break after its slashes and hyphens: "CD/DVD-ROM" and a slot's
 * "(CD/DVD)" stay whole where the pane is narrow (a word joiner after each).
 */
QString unbroken(QString strText)
{
    // Give this text only, never markup: the slash of a closing tag would get a joiner too and the
    // tag would break. It also has to come after any escaping, which would otherwise turn the "&"
    // of the inserted entity into visible text. The joiner holds neither a slash nor a hyphen, so
    // the second replacement leaves the first one's work alone.
    return strText.replace(QLatin1Char('/'), QLatin1String("/&#x2060;"))
        .replace(QLatin1Char('-'), QLatin1String("-&#x2060;"));
}

} // namespace

// Gatekeeper of the section slots: a non-null result means that the label is on screen and there
// is a machine to ask. The slots use it only as a yes or no, and build their report after it, so a
// hidden section makes none of the report's server calls.
QILabel *UIDetailsPagePrivate::labelToFill(int iSection)
{
    UIPopupBox *pBox = m_boxes[iSection];
    // Set before the visibility test, so the title link follows m_fLinksEnabled even for a box
    // whose content is not showing.
    pBox->setTitleLinkEnabled(m_fLinksEnabled);
    auto *pLabel = static_cast<QILabel *>(pBox->contentWidget());
    // Qt's isVisible() is also false when a parent widget is hidden, so this covers a closed box
    // as well as a whole page out of view. The old text stays in the label until an update finds
    // it visible.
    if (!pLabel->isVisible())
        return nullptr;
    // Without a machine the previous machine's text is wiped here, and null keeps the caller from
    // calling methods on an empty m_machine.
    if (!m_machine.hasInterface())
    {
        pLabel->setText(QString());
        return nullptr;
    }
    return pLabel;
}

// Expects complete table rows, as the report methods return them, and replaces the label's whole
// text.
void UIDetailsPagePrivate::fill(int iSection, const QString &strRows)
{
    static_cast<QILabel *>(m_boxes[iSection]->contentWidget())->setText(QString(kTable).arg(strRows));
}

// Fetched on first use and then kept in the member, which saves a round trip for each report that
// needs a limit. If the fetch yields no interface, the next call tries again.
const CSystemProperties &UIDetailsPagePrivate::systemProperties() const
{
    if (!m_systemProperties.hasInterface())
        m_systemProperties = QuilGlobal::instance().quillstone().GetSystemProperties();
    return m_systemProperties;
}

// Works like systemProperties(): one fetch, then the kept object. reportSystem() asks it for the
// processor's features.
const CHost &UIDetailsPagePrivate::host() const
{
    if (!m_host.hasInterface())
        m_host = QuilGlobal::instance().quillstone().GetHost();
    return m_host;
}

void UIDetailsPagePrivate::sltUpdateGeneral()
{
    if (labelToFill(General))
        fill(General, reportGeneral());
}

// Has no visibility test, unlike the text sections: the preview must learn of a new or empty
// machine even while hidden, and it checks for itself whether to draw.
void UIDetailsPagePrivate::sltUpdatePreview()
{
    m_pPreview->setMachine(m_machine);
}

void UIDetailsPagePrivate::sltUpdateSystem()
{
    if (labelToFill(System))
        fill(System, reportSystem());
}

void UIDetailsPagePrivate::sltUpdateDisplay()
{
    if (labelToFill(Display))
        fill(Display, reportDisplay());
}

void UIDetailsPagePrivate::sltUpdateStorage()
{
    if (labelToFill(Storage))
        fill(Storage, reportStorage());
}

void UIDetailsPagePrivate::sltUpdateAudio()
{
    if (labelToFill(Audio))
        fill(Audio, reportAudio());
}

void UIDetailsPagePrivate::sltUpdateNetwork()
{
    if (labelToFill(Network))
        fill(Network, reportNetwork());
}

void UIDetailsPagePrivate::sltUpdateSerialPorts()
{
    if (labelToFill(SerialPorts))
        fill(SerialPorts, reportSerialPorts());
}

// Differs from the other slots in that the section may disappear altogether. A hidden label
// returns before the controller is asked, which leaves m_fUSBAvailable at its last value.
void UIDetailsPagePrivate::sltUpdateUSB()
{
    if (!labelToFill(USB))
        return;
    const CUSBController controller = m_machine.GetUSBController();
    // The order of the test matters: GetProxyAvailable() may only be asked of a controller that
    // exists.
    m_fUSBAvailable = controller.hasInterface() && controller.GetProxyAvailable();
    if (!m_fUSBAvailable)
    {
        m_boxes[USB]->hide();
        return;
    }
    // The controller fetched above is handed on, so reportUSB() need not get it again.
    fill(USB, reportUSB(controller));
}

void UIDetailsPagePrivate::sltUpdateSharedFolders()
{
    if (labelToFill(SharedFolders))
        fill(SharedFolders, reportSharedFolders());
}

void UIDetailsPagePrivate::sltUpdateDescription()
{
    if (labelToFill(Description))
        fill(Description, reportDescription());
}

QString UIDetailsPagePrivate::reportGeneral() const
{
    return row(tr("Name", "details report"), escaped(m_machine.GetName())) +
           row(tr("OS Type", "details report"),
               escaped(QuilGlobal::instance().vmGuestOSTypeDescription(m_machine.GetOSTypeId())));
}

QString UIDetailsPagePrivate::reportSystem() const
{
    QuilGlobal &global = QuilGlobal::instance();
    QString strReport = row(tr("Base Memory", "details report"), QString("<nobr>%1 MB</nobr>").arg(m_machine.GetMemorySize()));
    const ULONG cCPUs = m_machine.GetCPUCount();
    // A single processor is the plain case and gets no row; in the same way the cap below shows
    // only under 100 percent.
    if (cCPUs > 1)
        strReport += row(tr("Processors", "details report"), QString("<nobr>%1</nobr>").arg(cCPUs));
    const ULONG uCap = m_machine.GetCPUExecutionCap();
    if (uCap < 100)
        strReport += row(tr("Execution Cap", "details report"), QString("<nobr>%1%</nobr>").arg(uCap));

    QStringList bootOrder;
    // Boot positions count from 1 up to and including the maximum, unlike the adapter and port
    // slots further down, which count from 0.
    const ULONG cBootPositions = systemProperties().GetMaxBootPosition();
    for (ULONG uPosition = 1; uPosition <= cBootPositions; ++uPosition)
    {
        const KDeviceType enmDevice = m_machine.GetBootOrder(uPosition);
        // Empty positions are skipped without leaving a gap: DVD, nothing, hard disk, nothing
        // gives two entries, DVD first.
        if (enmDevice != KDeviceType_Null)
            bootOrder << unbroken(global.toString(enmDevice));
    }
    // With every position empty, the row shows the text of the null device instead of a blank
    // value.
    if (bootOrder.isEmpty())
        bootOrder << global.toString(KDeviceType_Null);
    strReport += row(tr("Boot Order", "details report"), bootOrder.join(", "));

    QStringList acceleration;
    // The host must offer hardware virtualization and the machine must have it switched on. Nested
    // paging is asked only inside this branch, as it is listed only along with it, while PAE is
    // independent and is tested on its own.
    if (host().GetProcessorFeature(KProcessorFeature_HWVirtEx) &&
        m_machine.GetHWVirtExProperty(KHWVirtExPropertyType_Enabled))
    {
        acceleration << tr("VT-x/AMD-V", "details report");
        if (m_machine.GetHWVirtExProperty(KHWVirtExPropertyType_NestedPaging))
            acceleration << tr("Nested Paging", "details report");
    }
    if (m_machine.GetCPUProperty(KCPUPropertyType_PAE))
        acceleration << tr("PAE/NX", "details report");
    if (!acceleration.isEmpty())
        strReport += row(tr("Acceleration", "details report"), acceleration.join(", "));
    return strReport;
}

QString UIDetailsPagePrivate::reportDisplay() const
{
    QString strReport = row(tr("Video Memory", "details report"), QString("<nobr>%1 MB</nobr>").arg(m_machine.GetVRAMSize()));
    const ULONG cMonitors = m_machine.GetMonitorCount();
    // One monitor is taken for granted; the row appears from two on.
    if (cMonitors > 1)
        strReport += row(tr("Screens", "details report"), QString::number(cMonitors));
    QStringList acceleration;
    if (m_machine.GetAccelerate2DVideoEnabled())
        acceleration << tr("2D Video", "details report");
    if (m_machine.GetAccelerate3DEnabled())
        acceleration << tr("3D", "details report");
    if (!acceleration.isEmpty())
        strReport += row(tr("Acceleration", "details report"), acceleration.join(", "));
    const CQRDEServer server = m_machine.GetQRDEServer();
    // A machine may have no remote desktop server object; then neither row is added. Otherwise
    // there is exactly one: the ports when it is enabled, "Disabled" when not.
    if (server.hasInterface())
    {
        if (server.GetEnabled())
            strReport += row(tr("Remote Desktop Server Port", "details report (QRDE Server)"),
                             escaped(server.GetQRDEProperty("TCP/Ports")));
        else
            strReport += row(tr("Remote Desktop Server", "details report (QRDE Server)"),
                             tr("Disabled", "details report (QRDE Server)"));
    }
    return strReport;
}

QString UIDetailsPagePrivate::reportStorage() const
{
    QuilGlobal &global = QuilGlobal::instance();
    const QVector<CStorageController> controllers = m_machine.GetStorageControllers();
    if (controllers.isEmpty())
        return note(tr("Not Attached", "details report (Storage)"));
    QString strReport;
    for (const CStorageController &controller : controllers)
    {
        // The raw name is kept for the attachment query below; only the copy for the header is
        // escaped. Querying with the escaped form would miss a controller whose name holds a
        // character such as "&".
        const QString strName = controller.GetName();
        // The header goes in before the attachments are read, so a controller with nothing
        // attached is still listed.
        strReport += QString(kHeader).arg(escaped(strName));
        const KStorageBus enmBus = controller.GetBus();
        /* By slot; of two in one slot the later stays. */
        std::map<std::tuple<int, LONG, LONG>, QString> rows;
        for (const CMediumAttachment &attachment : m_machine.GetMediumAttachmentsOfController(strName))
        {
            const StorageSlot slot(enmBus, attachment.GetPort(), attachment.GetDevice());
            const QString strSuffix =
                attachment.GetType() == KDeviceType_DVD ? QString(" ") + tr("(CD/DVD)") : QString();
            const CMedium medium = attachment.GetMedium();
            // Asked directly after GetMedium(), so that it tells of that call; another call on the
            // attachment in between would change what is tested. A failure drops this one row and
            // the loop goes on.
            if (!attachment.succeeded())
                continue;
            // The key sorts by bus, then port, then device, whatever order the server answers in:
            // attachments arriving as 1/0, 0/1, 0/0 (port/device) are printed as 0/0, 0/1, 1/0.
            // The indent is added outside unbroken(), which gets only the slot text and its
            // suffix.
            rows[{int(slot.bus), slot.port, slot.device}] =
                row("&nbsp;&nbsp;" + unbroken(global.toString(slot) + strSuffix), global.details(medium, false));
        }
        for (const auto &entry : rows)
            strReport += entry.second;
    }
    return strReport;
}

QString UIDetailsPagePrivate::reportAudio() const
{
    QuilGlobal &global = QuilGlobal::instance();
    const CAudioAdapter audio = m_machine.GetAudioAdapter();
    // A disabled adapter gets the note alone; its driver and controller are not asked for.
    if (!audio.GetEnabled())
        return note(tr("Disabled", "details report (audio)"));
    return row(tr("Host Driver", "details report (audio)"), global.toString(audio.GetAudioDriver())) +
           row(tr("Controller", "details report (audio)"), global.toString(audio.GetAudioController()));
}

QString UIDetailsPagePrivate::reportNetwork() const
{
    QuilGlobal &global = QuilGlobal::instance();
    QString strReport;
    const ULONG cSlots = systemProperties().GetMaxNetworkAdapters(KChipsetType_PIIX3);
    for (ULONG uSlot = 0; uSlot < cSlots; ++uSlot)
    {
        const CNetworkAdapter adapter = m_machine.GetNetworkAdapter(uSlot);
        if (!adapter.GetEnabled())
            continue;
        // Turns the bracketed part of the type's name into a place marker for the attachment:
        // "Card (Chip)" becomes "Card (%1)". The match is greedy, so "Card (A) (B)" also ends up
        // as "Card (%1)". The marker is filled when the row is built, after the switch.
        QString strType = global.toString(adapter.GetAdapterType()).replace(QRegExp("\\s\\(.+\\)"), " (%1)");
        QString strAttachment;
        switch (const KNetworkAttachmentType enmType = adapter.GetAttachmentType())
        {
        case KNetworkAttachmentType_Bridged:
            strAttachment = tr("Bridged adapter, %1", "details report (network)").arg(escaped(adapter.GetBridgedInterface()));
            break;
        case KNetworkAttachmentType_Internal:
            strAttachment = tr("Internal network, '%1'", "details report (network)").arg(escaped(adapter.GetInternalNetwork()));
            break;
        case KNetworkAttachmentType_HostOnly:
            strAttachment = tr("Host-only adapter, '%1'", "details report (network)")
                                .arg(escaped(adapter.GetHostOnlyInterface()));
            break;
        case KNetworkAttachmentType_Generic:
        {
            QVector<QString> names;
            // The call returns the values and fills names alongside; entries with the same index
            // belong together. The loop stops at the shorter list, so neither is read past its
            // end.
            const QVector<QString> values = adapter.GetProperties(QString(), names);
            QStringList properties;
            // Each pair is joined first and escaped as a whole, giving for example "key=value";
            // the pairs are then separated by commas.
            for (int i = 0; i < names.size() && i < values.size(); ++i)
                properties << escaped(names[i] + "=" + values[i]);
            const QString strDriver = escaped(adapter.GetGenericDriver());
            // Without properties the braces are left out. With them, driver and list go in through
            // one arg() call, so a percent sign with a digit in the driver's name cannot swallow
            // the list.
            strAttachment = properties.isEmpty()
                                ? tr("Generic driver, '%1'", "details report (network)").arg(strDriver)
                                : tr("Generic driver, '%1' {&nbsp;%2&nbsp;}", "details report (network)")
                                      .arg(strDriver, properties.join(", "));
            break;
        }
        // The remaining attachment types have no further detail to show, so their general name is
        // enough.
        default: strAttachment = global.toString(enmType); break;
        }
        // Slots count from 0 but are shown from 1: slot 0 is "Adapter 1".
        strReport += row(tr("Adapter %1", "details report (network)").arg(adapter.GetSlot() + 1), strType.arg(strAttachment));
    }
    // The text is empty only when no slot was enabled, since every enabled one adds a row; the
    // note then stands for the whole section.
    return strReport.isEmpty() ? note(tr("Disabled", "details report (network)")) : strReport;
}

QString UIDetailsPagePrivate::reportSerialPorts() const
{
    QuilGlobal &global = QuilGlobal::instance();
    QString strReport;
    const ULONG cPorts = systemProperties().GetSerialPortCount();
    for (ULONG uSlot = 0; uSlot < cPorts; ++uSlot)
    {
        const CSerialPort port = m_machine.GetSerialPort(uSlot);
        if (!port.GetEnabled())
            continue;
        const KPortMode enmMode = port.GetHostMode();
        QString strValue = global.toCOMPortName(port.GetIRQ(), port.GetIOBase()) + ", ";
        // These three modes are shown with their path, in the platform's separators and kept on
        // one line; for the others the mode's name is the whole value.
        if (enmMode == KPortMode_HostPipe || enmMode == KPortMode_HostDevice || enmMode == KPortMode_RawFile)
            strValue += QString("%1 (<nobr>%2</nobr>)")
                            .arg(global.toString(enmMode), escaped(QDir::toNativeSeparators(port.GetPath())));
        else
            strValue += global.toString(enmMode);
        strReport += row(tr("Port %1", "details report (serial ports)").arg(port.GetSlot() + 1), strValue);
    }
    return strReport.isEmpty() ? note(tr("Disabled", "details report (serial ports)")) : strReport;
}

QString UIDetailsPagePrivate::reportUSB(const CUSBController &controller) const
{
    if (!controller.GetEnabled())
        return note(tr("Disabled", "details report (USB)"));
    const QVector<CUSBDeviceFilter> filters = controller.GetDeviceFilters();
    // Counts the active filters among all of them: five filters with two switched on read "5 (2
    // active)". An empty list gives "0 (0 active)", not a note.
    int cActive = 0;
    for (const CUSBDeviceFilter &filter : filters)
        if (filter.GetActive())
            ++cActive;
    return row(tr("Device Filters", "details report (USB)"),
               tr("%1 (%2 active)", "details report (USB)").arg(filters.size()).arg(cActive));
}

QString UIDetailsPagePrivate::reportSharedFolders() const
{
    // Only the number of folders is shown, so their names and paths are not read.
    const int cFolders = m_machine.GetSharedFolders().size();
    return cFolders > 0 ? row(tr("Shared Folders", "details report (shared folders)"), QString::number(cFolders))
                        : note(tr("None", "details report (shared folders)"));
}

QString UIDetailsPagePrivate::reportDescription() const
{
    const QString strDescription = m_machine.GetDescription();
    // Only a truly empty description gives the note; one made of spaces alone is put in as text.
    return strDescription.isEmpty() ? note(tr("None", "details report (description)"))
                                    : QString(kText).arg(strDescription);
}
