// The details report: one machine's settings as an HTML table, one section per settings area,
// each headed by its icon and title. It only reads the machine.
//
// Texts that come from the machine or the host (names, network and interface names, paths,
// port lists) are escaped before they go into the HTML: a machine named "<a href=...>" must
// show as that name, not as a link the viewer would follow.
#include <globals/QuilGlobal.h>

#include <QDir>
#include <QRegExp>

#include <map>
#include <tuple>

namespace {

const char *const kDetailsSectionLinked =
    "<tr><td width=22 rowspan=%1 align=left><img src='%2'></td><td colspan=3><b><a href='%3'><nobr>%4</nobr></a></b>"
    "</td></tr>%5<tr><td colspan=3><font size=1>&nbsp;</font></td></tr>";
const char *const kDetailsSectionPlain =
    "<tr><td width=22 rowspan=%1 align=left><img src='%2'></td><td colspan=3><!-- %3 --><b><nobr>%4</nobr></b>"
    "</td></tr>%5<tr><td colspan=3><font size=1>&nbsp;</font></td></tr>";
const char *const kDetailsItem = "<tr><td width=40%><nobr>%1:</nobr></td><td/><td>%2</td></tr>";
const char *const kDetailsHeading = "<tr><td width=40%><nobr>%1</nobr></td><td/><td/></tr>";
const char *const kDetailsItalic = "<tr><td width=40%><nobr><i>%1</i></nobr></td><td/><td/></tr>";
const char *const kDetailsTable = "<table border=0 cellspacing=1 cellpadding=0>%1</table>";

/** The rows of one section and how many there are. */
struct DetailsRows
{
    QString strHtml;
    int cRows = 0;

    void item(const QString &strLabel, const QString &strValue)
    {
        strHtml += QString(kDetailsItem).arg(strLabel, strValue);
        ++cRows;
    }
    void heading(const QString &strLabel)
    {
        strHtml += QString(kDetailsHeading).arg(strLabel);
        ++cRows;
    }
    void italic(const QString &strLabel)
    {
        strHtml += QString(kDetailsItalic).arg(strLabel);
        ++cRows;
    }
};

QString detailsSection(bool fLinkTitles, int cRowSpan, const char *pszIcon, const char *pszAnchor,
                       const QString &strTitle, const QString &strRows)
{
    return QString(fLinkTitles ? kDetailsSectionLinked : kDetailsSectionPlain)
        .arg(cRowSpan)
        .arg(pszIcon, pszAnchor, strTitle, strRows);
}

QString detailsEscaped(const QString &strText)
{
    return strText.toHtmlEscaped();
}

} // namespace

QString QuilGlobal::detailsReport(const CMachine &machine, bool fLinkTitles)
{
    const CSystemProperties props = m_quillstone.GetSystemProperties();
    QString strReport;

    /* General. */
    {
        DetailsRows rows;
        rows.item(tr("Name", "details report"), detailsEscaped(machine.GetName()));
        rows.item(tr("OS Type", "details report"), vmGuestOSTypeDescription(machine.GetOSTypeId()));
        strReport += detailsSection(fLinkTitles, 4, ":/machine_16px.png", "#general", tr("General", "details report"),
                                    rows.strHtml);
    }

    /* System: the two virtualization rows only where the host processor can do it. */
    {
        DetailsRows rows;
        rows.item(tr("Base Memory", "details report"), QString("<nobr>%1 MB</nobr>").arg(machine.GetMemorySize()));
        rows.item(tr("Processor(s)", "details report"), QString("<nobr>%1</nobr>").arg(machine.GetCPUCount()));
        rows.item(tr("Execution Cap", "details report"),
                  QString("<nobr>%1%</nobr>").arg(machine.GetCPUExecutionCap()));
        QStringList bootOrder;
        const ULONG cPositions = props.GetMaxBootPosition();
        for (ULONG uPosition = 1; uPosition <= cPositions; ++uPosition)
        {
            const KDeviceType enmDevice = machine.GetBootOrder(uPosition);
            if (enmDevice != KDeviceType_Null)
                bootOrder << toString(enmDevice);
        }
        rows.item(tr("Boot Order", "details report"),
                  bootOrder.isEmpty() ? toString(KDeviceType_Null) : bootOrder.join(", "));
        if (m_quillstone.GetHost().GetProcessorFeature(KProcessorFeature_HWVirtEx))
        {
            rows.item(tr("VT-x/AMD-V", "details report"),
                      machine.GetHWVirtExProperty(KHWVirtExPropertyType_Enabled)
                          ? tr("Enabled", "details report (VT-x/AMD-V)")
                          : tr("Disabled", "details report (VT-x/AMD-V)"));
            rows.item(tr("Nested Paging", "details report"),
                      machine.GetHWVirtExProperty(KHWVirtExPropertyType_NestedPaging)
                          ? tr("Enabled", "details report (Nested Paging)")
                          : tr("Disabled", "details report (Nested Paging)"));
        }
        strReport += detailsSection(fLinkTitles, rows.cRows + 1, ":/chipset_16px.png", "#system",
                                    tr("System", "details report"), rows.strHtml);
    }

    /* Display. */
    {
        DetailsRows rows;
        rows.item(tr("Video Memory", "details report"), QString("<nobr>%1 MB</nobr>").arg(machine.GetVRAMSize()));
        const ULONG cMonitors = machine.GetMonitorCount();
        if (cMonitors >= 2)
            rows.item(tr("Screens", "details report"), QString::number(cMonitors));
        rows.item(tr("3D Acceleration", "details report"),
                  machine.GetAccelerate3DEnabled() ? tr("Enabled", "details report (3D Acceleration)")
                                                   : tr("Disabled", "details report (3D Acceleration)"));
        rows.item(tr("2D Video Acceleration", "details report"),
                  machine.GetAccelerate2DVideoEnabled() ? tr("Enabled", "details report (2D Video Acceleration)")
                                                        : tr("Disabled", "details report (2D Video Acceleration)"));
        const CQRDEServer server = machine.GetQRDEServer();
        if (server.hasInterface())
        {
            if (server.GetEnabled())
                rows.item(tr("Remote Desktop Server Port", "details report (QRDE Server)"),
                          detailsEscaped(server.GetQRDEProperty("TCP/Ports")));
            else
                rows.item(tr("Remote Desktop Server", "details report (QRDE Server)"),
                          tr("Disabled", "details report (QRDE Server)"));
        }
        strReport += detailsSection(fLinkTitles, rows.cRows + 2, ":/qrdp_16px.png", "#display",
                                    tr("Display", "details report"), rows.strHtml);
    }

    /* Storage: each controller's attachments ordered by slot; of two in one slot the later one
       stays. */
    {
        DetailsRows rows;
        const QVector<CStorageController> controllers = machine.GetStorageControllers();
        for (const CStorageController &controller : controllers)
        {
            const QString strName = controller.GetName();
            rows.heading(detailsEscaped(strName));
            std::map<std::tuple<int, LONG, LONG>, QString> rowsBySlot;
            for (const CMediumAttachment &attachment : machine.GetMediumAttachmentsOfController(strName))
            {
                const CMedium medium = attachment.GetMedium();
                if (!attachment.succeeded())
                    continue;
                const StorageSlot slot(controller.GetBus(), attachment.GetPort(), attachment.GetDevice());
                QString strLabel = "&nbsp;&nbsp;" + toString(slot);
                if (attachment.GetType() == KDeviceType_DVD)
                    strLabel += " " + tr("(CD/DVD)");
                rowsBySlot[{int(slot.bus), slot.port, slot.device}] =
                    QString(kDetailsItem).arg(strLabel, details(medium, false));
            }
            for (const auto &entry : rowsBySlot)
            {
                rows.strHtml += entry.second;
                ++rows.cRows;
            }
        }
        if (controllers.isEmpty())
            rows.italic(tr("Not Attached", "details report (Storage)"));
        strReport += detailsSection(fLinkTitles, rows.cRows + 2, ":/attachment_16px.png", "#storage",
                                    tr("Storage", "details report"), rows.strHtml);
    }

    /* Audio. */
    {
        DetailsRows rows;
        const CAudioAdapter audio = machine.GetAudioAdapter();
        const bool fEnabled = audio.GetEnabled();
        if (fEnabled)
        {
            rows.item(tr("Host Driver", "details report (audio)"), toString(audio.GetAudioDriver()));
            rows.item(tr("Controller", "details report (audio)"), toString(audio.GetAudioController()));
        }
        else
            rows.italic(tr("Disabled", "details report (audio)"));
        strReport += detailsSection(fLinkTitles, fEnabled ? 4 : 3, ":/sound_16px.png", "#audio",
                                    tr("Audio", "details report"), rows.strHtml);
    }

    /* Network: the slots of the PIIX3 chipset, whatever the machine's own. */
    {
        DetailsRows rows;
        const ULONG cSlots = props.GetMaxNetworkAdapters(KChipsetType_PIIX3);
        for (ULONG uSlot = 0; uSlot < cSlots; ++uSlot)
        {
            const CNetworkAdapter adapter = machine.GetNetworkAdapter(uSlot);
            if (!adapter.GetEnabled())
                continue;
            QString strType = toString(adapter.GetAdapterType()).replace(QRegExp("\\s\\(.+\\)"), " (%1)");
            QString strAttachment;
            switch (const KNetworkAttachmentType enmType = adapter.GetAttachmentType())
            {
            case KNetworkAttachmentType_Bridged:
                strAttachment = tr("Bridged adapter, %1", "details report (network)")
                                    .arg(detailsEscaped(adapter.GetBridgedInterface()));
                break;
            case KNetworkAttachmentType_Internal:
                strAttachment = tr("Internal network, '%1'", "details report (network)")
                                    .arg(detailsEscaped(adapter.GetInternalNetwork()));
                break;
            case KNetworkAttachmentType_HostOnly:
                strAttachment = tr("Host-only adapter, '%1'", "details report (network)")
                                    .arg(detailsEscaped(adapter.GetHostOnlyInterface()));
                break;
            case KNetworkAttachmentType_Generic:
                strAttachment = tr("Generic, '%1'", "details report (network)")
                                    .arg(detailsEscaped(adapter.GetGenericDriver()));
                break;
            default: strAttachment = toString(enmType); break;
            }
            rows.item(tr("Adapter %1", "details report (network)").arg(adapter.GetSlot() + 1),
                      strType.arg(strAttachment));
        }
        if (!rows.cRows)
            rows.italic(tr("Disabled", "details report (network)"));
        strReport += detailsSection(fLinkTitles, rows.cRows + 2, ":/nw_16px.png", "#network",
                                    tr("Network", "details report"), rows.strHtml);
    }

    /* Serial ports. */
    {
        DetailsRows rows;
        const ULONG cPorts = props.GetSerialPortCount();
        for (ULONG uSlot = 0; uSlot < cPorts; ++uSlot)
        {
            const CSerialPort port = machine.GetSerialPort(uSlot);
            if (!port.GetEnabled())
                continue;
            const KPortMode enmMode = port.GetHostMode();
            QString strValue = toCOMPortName(port.GetIRQ(), port.GetIOBase()) + ", ";
            if (enmMode == KPortMode_HostPipe || enmMode == KPortMode_HostDevice || enmMode == KPortMode_RawFile)
                strValue += QString("%1 (<nobr>%2</nobr>)")
                                .arg(toString(enmMode), detailsEscaped(QDir::toNativeSeparators(port.GetPath())));
            else
                strValue += toString(enmMode);
            rows.item(tr("Port %1", "details report (serial ports)").arg(port.GetSlot() + 1), strValue);
        }
        if (!rows.cRows)
            rows.italic(tr("Disabled", "details report (serial ports)"));
        strReport += detailsSection(fLinkTitles, rows.cRows + 2, ":/serial_port_16px.png", "#serialPorts",
                                    tr("Serial Ports", "details report"), rows.strHtml);
    }

    /* USB: no section at all without a controller or without the proxy service. */
    {
        const CUSBController controller = machine.GetUSBController();
        if (controller.hasInterface() && controller.GetProxyAvailable())
        {
            DetailsRows rows;
            if (controller.GetEnabled())
            {
                const QVector<CUSBDeviceFilter> filters = controller.GetDeviceFilters();
                int cActive = 0;
                for (const CUSBDeviceFilter &filter : filters)
                    if (filter.GetActive())
                        ++cActive;
                rows.item(tr("Device Filters", "details report (USB)"),
                          tr("%1 (%2 active)", "details report (USB)").arg(filters.size()).arg(cActive));
            }
            else
                rows.italic(tr("Disabled", "details report (USB)"));
            strReport += detailsSection(fLinkTitles, 3, ":/usb_16px.png", "#usb", tr("USB", "details report"),
                                        rows.strHtml);
        }
    }

    /* Shared folders. */
    {
        DetailsRows rows;
        const int cFolders = machine.GetSharedFolders().size();
        if (cFolders > 0)
            rows.item(tr("Shared Folders", "details report (shared folders)"), QString::number(cFolders));
        else
            rows.italic(tr("None", "details report (shared folders)"));
        strReport += detailsSection(fLinkTitles, 3, ":/shared_folder_16px.png", "#sfolders",
                                    tr("Shared Folders", "details report"), rows.strHtml);
    }

    return QString(kDetailsTable).arg(strReport);
}
