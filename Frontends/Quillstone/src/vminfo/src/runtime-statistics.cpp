// The Runtime tab: the counter tables built from the machine's storage controllers and network
// adapters, the values read through the machine debugger one counter key at a time, and the
// report composed from both with the runtime attributes of the running machine.
#include <vminfo/QRichTextEdit.h>
#include <vminfo/QuilVMInformationDlg.h>

#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QFontMetrics>
#include <QRegExp>
#include <QScrollBar>

#include <utility>

namespace {

// Turns the machine's devices and live counters into the HTML of the Runtime tab.
// rebuildCounterTables gives each storage slot and network adapter a group of counter keys, with a
// label and a unit per key. processStatistics asks the debugger for every key, reduces each answer
// to one sum and then calls rebuildRuntimeReport. That method walks the controllers and adapters
// again and finds the groups by name, so both walks must number devices and spell group names
// alike. counterGroupRows finally joins labels, values and units into rows.
const char *const s_pszTable = "<table width=100% cellspacing=1 cellpadding=0>%1</table>";
const char *const s_pszHeader =
    "<tr><td width=22><img src='%1'></td><td colspan=2><nobr><b>%2</b></nobr></td></tr>";
const char *const s_pszSeparator = "<tr><td colspan=3></td></tr>";
/* The labels' column takes the width its labels need: held to half the table it broke a long
   label inside a word ("Remote Desktop Server Po" / "rt"). */
const char *const s_pszAttributeRow = "<tr><td></td><td><nobr>%1</nobr></td><td align=right><nobr>%2"
                                      "<img src=:/tpixel.png width=%3 height=1></nobr></td></tr>";
const char *const s_pszCounterRow =
    "<tr><td></td><td><nobr>%1%2</nobr></td><td align=right><nobr>%3%4</nobr></td></tr>";
const char *const s_pszUnitSpacer = "<img src=:/tpixel.png width=%1 height=1>";
const char *const s_pszDeviceLine = "<tr><td></td><td colspan=2><nobr>%1</nobr></td></tr>";
const char *const s_pszAttachmentLine = "<tr><td></td><td colspan=2><nobr>&nbsp;&nbsp;%1:</nobr></td></tr>";

/** The device name in an adapter's counter keys. */
QString adapterDeviceName(KNetworkAdapterType enmType)
{
    const int iType = int(enmType);
    // Treats the enumerators between these two as one range, so a type numbered between them also
    // counts as E1k. Types matched by neither test fall through to PCNet.
    if (iType >= int(KNetworkAdapterType_I82540EM) && iType <= int(KNetworkAdapterType_I82545EM))
        return "E1k";
    if (iType == int(KNetworkAdapterType_Virtio))
        return "VNet";
    return "PCNet";
}

// Looks the text up in the QuilGlobal translation context instead of the dialog's own. A text with
// no translation there comes back unchanged.
QString globalText(const char *pszText, const char *pszComment)
{
    return QApplication::translate("QuilGlobal", pszText, pszComment);
}

} // namespace

void QuilVMInformationDlg::rebuildCounterTables()
{
    // mCounterValues is left alone: values already read stay usable after a rebuild, and a value
    // whose key is gone is not printed, as rows are made from the groups.
    mCounterLabels.clear();
    mCounterUnits.clear();
    mCounterGroups.clear();

    CMachine machine = mConsoleSession.GetMachine();
    const CSystemProperties properties = QuilGlobal::instance().quillstone().GetSystemProperties();
    // A unit in square brackets is not printed; counterGroupRows leaves a gap of its width
    // instead.
    const auto enter = [this](const QString &strKey, const QString &strLabel, const char *pszUnit) {
        mCounterLabels.insert(strKey, strLabel);
        mCounterUnits.insert(strKey, pszUnit);
    };

    // Controllers are numbered per bus in list order: IDE, SATA, IDE become IDE0, SATA0 and IDE1.
    // rebuildRuntimeReport counts the same way, and a change to one must be made in the other.
    int iIDE = 0, iSATA = 0, iSCSI = 0;
    for (const CStorageController &controller : machine.GetStorageControllers())
    {
        const KStorageBus enmBus = controller.GetBus();
        // Port and device limits are asked for only on the three buses that have counter groups;
        // other buses get zero and add nothing.
        const ULONG cPorts = enmBus == KStorageBus_IDE || enmBus == KStorageBus_SATA || enmBus == KStorageBus_SCSI
                               ? properties.GetMaxPortCountForStorageBus(enmBus)
                               : 0;
        const ULONG cDevices = cPorts ? properties.GetMaxDevicesPerPortForStorageBus(enmBus) : 0;
        switch (enmBus)
        {
            case KStorageBus_IDE:
                for (ULONG iPort = 0; iPort < cPorts; ++iPort)
                    for (ULONG iDevice = 0; iDevice < cDevices; ++iDevice)
                    {
                        // Every possible slot gets a group, occupied or not, for example
                        // /Devices/IDE0/ATA1/Unit0. The report later picks those with an
                        // attachment.
                        const QString strGroup = QString("/Devices/IDE%1/ATA%2/Unit%3").arg(iIDE).arg(iPort).arg(iDevice);
                        // The starred keys are patterns that can match several counters;
                        // sumCounterValues adds up whatever one key returns.
                        const QStringList keys = {strGroup + "/*DMA", strGroup + "/*PIO", strGroup + "/ReadBytes",
                                                  strGroup + "/WrittenBytes"};
                        enter(keys[0], tr("DMA Transfers"), "[B]");
                        enter(keys[1], tr("PIO Transfers"), "[B]");
                        enter(keys[2], tr("Data Read"), "B");
                        enter(keys[3], tr("Data Written"), "B");
                        mCounterGroups.insert(strGroup, keys);
                    }
                ++iIDE;
                break;
            case KStorageBus_SATA:
                for (ULONG iPort = 0; iPort < cPorts; ++iPort)
                    for (ULONG iDevice = 0; iDevice < cDevices; ++iDevice)
                    {
                        // The name carries no device number, so devices on the same port share one
                        // group.
                        const QString strGroup = QString("/Devices/SATA%1/Port%2").arg(iSATA).arg(iPort);
                        const QStringList keys = {strGroup + "/DMA", strGroup + "/ReadBytes", strGroup + "/WrittenBytes"};
                        enter(keys[0], tr("DMA Transfers"), "[B]");
                        enter(keys[1], tr("Data Read"), "B");
                        enter(keys[2], tr("Data Written"), "B");
                        mCounterGroups.insert(strGroup, keys);
                    }
                ++iSATA;
                break;
            case KStorageBus_SCSI:
                for (ULONG iPort = 0; iPort < cPorts; ++iPort)
                    for (ULONG iDevice = 0; iDevice < cDevices; ++iDevice)
                    {
                        const QString strGroup = QString("/Devices/SCSI%1/%2").arg(iSCSI).arg(iPort);
                        const QStringList keys = {strGroup + "/ReadBytes", strGroup + "/WrittenBytes"};
                        enter(keys[0], tr("Data Read"), "B");
                        enter(keys[1], tr("Data Written"), "B");
                        mCounterGroups.insert(strGroup, keys);
                    }
                ++iSCSI;
                break;
            default:
                break;
        }
    }

    const ULONG cAdapters = properties.GetMaxNetworkAdapters(KChipsetType_PIIX3);
    for (ULONG iSlot = 0; iSlot < cAdapters; ++iSlot)
    {
        const QString strDevice = adapterDeviceName(machine.GetNetworkAdapter(iSlot).GetAdapterType());
        const QString strTransmit = QString("/Devices/%1%2/TransmitBytes").arg(strDevice).arg(iSlot);
        const QString strReceive = QString("/Devices/%1%2/ReceiveBytes").arg(strDevice).arg(iSlot);
        enter(strTransmit, tr("Data Transmitted"), "B");
        enter(strReceive, tr("Data Received"), "B");
        // The group is named by slot only, while its keys hold the device name. The report can
        // therefore ask for NA0 without knowing the adapter's type.
        mCounterGroups.insert(QString("NA%1").arg(iSlot), QStringList{strTransmit, strReceive});
    }
}

void QuilVMInformationDlg::processStatistics()
{
    const CMachineDebugger debugger = mConsoleSession.GetConsole().GetDebugger();
    for (auto it = mCounterLabels.constBegin(); it != mCounterLabels.constEnd(); ++it)
    {
        QString strStats;
        debugger.GetStats(it.key(), TRUE, strStats);
        // An answer that cannot be read is stored as an empty string. The key then still counts as
        // present, and its row shows 0.
        mCounterValues.insert(it.key(), sumCounterValues(strStats));
    }
    rebuildRuntimeReport();
}

QString QuilVMInformationDlg::sumCounterValues(const QString &text)
{
    /* QRegExp's "." takes line breaks too. */
    static const QRegExp s_whole("^.+<Statistics>\n(.+)\n</Statistics>.*$");
    // The closing quote is optional because splitting at quote and blank takes it off each piece
    // but the last.
    static const QRegExp s_attribute("^(.+)=\"([^\"]*)\"?$");
    // Matching stores the captures in the object, so a copy is used and the shared static pattern
    // stays untouched.
    QRegExp whole(s_whole);
    // Requires some text before the opening tag and at least one line between the tags. A list
    // without counters therefore gives an empty string, not "0".
    if (!whole.exactMatch(text))
        return QString();

    quint64 uSum = 0;
    for (QString strLine : whole.cap(1).split('\n', Qt::KeepEmptyParts))
    {
        strLine.remove(1, 1);
        strLine.chop(2);
        // Cuts everything up to the first blank, the tag name included. A line without a blank has
        // no attributes and adds 0.
        const int iBlank = strLine.indexOf(' ');
        strLine = iBlank < 0 ? QString() : strLine.mid(iBlank + 1);
        QMap<QString, QString> attributes;
        // With c="5" unit="bytes" left of the line, the pieces are c="5 and unit="bytes", which
        // give c as 5 and unit as bytes.
        for (const QString &strPiece : strLine.split("\" ", Qt::KeepEmptyParts))
        {
            QRegExp attribute(s_attribute);
            // A piece that does not match is filed under an empty name, where the lookup of c
            // below cannot meet it.
            if (attribute.exactMatch(strPiece))
                attributes.insert(attribute.cap(1), attribute.cap(2));
            else
                attributes.insert(QString(), QString());
        }
        // Two lines with c of 5 and 7 return "12"; a missing or non-numeric c counts as 0.
        uSum += attributes.value("c", "0").toULongLong();
    }
    return QString::number(uSum);
}

void QuilVMInformationDlg::rebuildRuntimeReport()
{
    if (!mConsoleSession.hasInterface())
        return;
    const CConsole console = mConsoleSession.GetConsole();
    const CMachine machine = mConsoleSession.GetMachine();

    /* The runtime attributes. */
    ULONG uWidth = 0, uHeight = 0, uBpp = 0;
    console.GetDisplay().GetScreenResolution(0, uWidth, uHeight, uBpp);
    // followGuestResize compares these with the view's frame buffer to tell whether the report is
    // out of date.
    mShownWidth = uWidth;
    mShownHeight = uHeight;
    QString strResolution = QString("%1x%2").arg(uWidth).arg(uHeight);
    // A depth of 0 is left out: 800, 600 and 32 print as 800x600x32, but 800, 600 and 0 as
    // 800x600.
    if (uBpp)
        strResolution += QString("x%1").arg(uBpp);
    const CMachineDebugger debugger = console.GetDebugger();
    /* What the machine is set to use, unless the host lacks it: then it runs without. */
    const CHost host = QuilGlobal::instance().quillstone().GetHost();
    const auto virtText = [&](bool fEnabled, KProcessorFeature enmFeature, const char *pszComment) {
        if (!fEnabled)
            return globalText("Disabled", pszComment);
        if (!host.GetProcessorFeature(enmFeature))
            return tr("Not on this host", pszComment);
        return globalText("Enabled", pszComment);
    };
    const QString strVirt =
        virtText(debugger.GetHWVirtExEnabled(), KProcessorFeature_HWVirtEx, "details report (VT-x/AMD-V)");
    const QString strNested = virtText(debugger.GetHWVirtExNestedPagingEnabled(), KProcessorFeature_NestedPaging,
                                       "details report (Nested Paging)");
    const CGuest guest = console.GetGuest();
    // This text comes from the guest and goes into HTML; unescaped, a "<" in it would be read as
    // markup.
    QString strAdditions = guest.GetAdditionsVersion().toHtmlEscaped();
    if (strAdditions.isEmpty())
        strAdditions = tr("Not Detected", "duver edorazuvi");
    const QString strOSTypeId = guest.GetOSTypeId();
    const QString strOSType = strOSTypeId.isEmpty() ? tr("Not Detected", "guest os type")
                                                    : QuilGlobal::instance().vmGuestOSTypeDescription(strOSTypeId);
    const LONG lPort = console.GetQRDEServerInfo().GetPort();
    const QString strPort = lPort == 0 || lPort == -1 ? tr("Not Available", "details report (QRDE server port)")
                                                      : QString("%1").arg(lPort);

    const std::pair<QString, QString> attributes[] = {
        {tr("Screen Resolution"), strResolution},
        {globalText("VT-x/AMD-V", "details report"), strVirt},
        {globalText("Nested Paging", "details report"), strNested},
        {tr("Guest Software"), strAdditions},
        {tr("Guest OS Type"), strOSType},
        {globalText("Remote Desktop Server Port", "details report (QRDE Server)"), strPort},
    };
    // attributeRow measures with the same dialog font. Another font here would make its padding
    // wrong.
    const QFontMetrics metrics(font());
    int iWidest = 0;
    for (const auto &attribute : attributes)
        iWidest = qMax(iWidest, metrics.horizontalAdvance(attribute.second));

    QString strResult = QString(s_pszHeader).arg(":/state_running_16px.png", tr("Runtime Attributes"));
    for (const auto &[strLabel, strValue] : attributes)
        strResult += attributeRow(strLabel, strValue, iWidest);
    strResult += s_pszSeparator;

    /* Storage. */
    strResult += QString(s_pszHeader).arg(":/attachment_16px.png", tr("Storage Statistics"));
    QString strStorage;
    int iIDE = 0, iSATA = 0, iSCSI = 0;
    for (const CStorageController &controller : machine.GetStorageControllers())
    {
        const QString strName = controller.GetName();
        const KStorageBus enmBus = controller.GetBus();
        const QVector<CMediumAttachment> attachments = machine.GetMediumAttachmentsOfController(strName);
        // Floppy controllers and controllers without attachments get no section, but the counting
        // after this block still sees them.
        if (!attachments.isEmpty() && enmBus != KStorageBus_Floppy)
        {
            strStorage += QString(s_pszDeviceLine).arg(strName.toHtmlEscaped());
            int iNumber = 0;
            for (const CMediumAttachment &attachment : attachments)
            {
                const LONG lAttPort = attachment.GetPort();
                const LONG lDevice = attachment.GetDevice();
                switch (enmBus)
                {
                    case KStorageBus_IDE:
                        strStorage += storageAttachmentSection(
                            strName, lAttPort, lDevice,
                            QString("/Devices/IDE%1/ATA%2/Unit%3").arg(iIDE).arg(lAttPort).arg(lDevice));
                        break;
                    case KStorageBus_SATA:
                        strStorage += storageAttachmentSection(strName, lAttPort, lDevice,
                                                               QString("/Devices/SATA%1/Port%2").arg(iSATA).arg(lAttPort));
                        break;
                    case KStorageBus_SCSI:
                        strStorage += storageAttachmentSection(strName, lAttPort, lDevice,
                                                               QString("/Devices/SCSI%1/%2").arg(iSCSI).arg(iNumber));
                        break;
                    // A controller on another bus keeps its name line and separators but shows no
                    // counters.
                    default:
                        break;
                }
                strStorage += s_pszSeparator;
                // Numbers the attachments by their place in the list, and the SCSI group name uses
                // this number instead of the port: attachments on ports 0 and 3 look up groups 0
                // and 1.
                ++iNumber;
            }
        }
        // Stands outside the attachment check so that an empty controller uses up its number too.
        // If the first IDE controller is empty, the disks of the second must still look up IDE1,
        // as rebuildCounterTables named it.
        switch (enmBus)
        {
            case KStorageBus_IDE: ++iIDE; break;
            case KStorageBus_SATA: ++iSATA; break;
            case KStorageBus_SCSI: ++iSCSI; break;
            default: break;
        }
    }
    // The message is passed as a group name that is not in the tables, which makes
    // counterGroupRows print it as plain text.
    if (strStorage.isEmpty())
        strStorage = counterGroupRows(tr("No Storage Devices"), 0) + s_pszSeparator;
    strResult += strStorage;

    /* Network. */
    strResult += QString(s_pszHeader).arg(":/nw_16px.png", tr("Network Statistics"));
    QString strNetwork;
    const ULONG cAdapters = QuilGlobal::instance().quillstone().GetSystemProperties().GetMaxNetworkAdapters(KChipsetType_PIIX3);
    for (ULONG iSlot = 0; iSlot < cAdapters; ++iSlot)
        if (machine.GetNetworkAdapter(iSlot).GetEnabled())
            strNetwork += networkAdapterSection(int(iSlot), QString("NA%1").arg(iSlot)) + s_pszSeparator;
    if (strNetwork.isEmpty())
        strNetwork = counterGroupRows(tr("No Network Adapters"), 0) + s_pszSeparator;
    strResult += strNetwork;

    /* The reader keeps the place they scrolled to. */
    const int iScroll = mStatisticText->verticalScrollBar()->value();
    mStatisticText->setText(QString(s_pszTable).arg(strResult));
    // Setting new text resets the view, so the position read before is put back. The scroll bar
    // limits it to its range, and a shorter report ends up at its bottom.
    mStatisticText->verticalScrollBar()->setValue(iScroll);
}

QString QuilVMInformationDlg::attributeRow(const QString &label, const QString &value, int widestValue) const
{
    // The spacer fills each value up to the widest: with widths of 120 and 80 the spacers are 0
    // and 40, so the values start at the same place. One arg call fills all three places, so a
    // "%1" inside a value is not taken for a placeholder.
    return QString(s_pszAttributeRow)
        .arg(label, value, QString::number(widestValue - QFontMetrics(font()).horizontalAdvance(value)));
}

QString QuilVMInformationDlg::counterGroupRows(const QString &group, int indent) const
{
    const QString strIndent = QString("&nbsp;&nbsp;").repeated(indent);
    // An unknown group is printed by its name in a row of its own. That serves the "No Storage
    // Devices" message, and a slot missing from the tables would show its key path the same way.
    if (!mCounterGroups.contains(group))
        return QString(s_pszCounterRow).arg(strIndent, group, QString(), QString());
    static const QRegExp s_bracketed("\\[\\S+\\]");
    QString strRows;
    for (const QString &strKey : mCounterGroups.value(group))
    {
        // Leaves out keys not read yet. During construction retranslateUi draws the report before
        // the first processStatistics, when no values exist.
        if (!mCounterLabels.contains(strKey) || !mCounterValues.contains(strKey) || !mCounterUnits.contains(strKey))
            continue;
        const QString strUnit = mCounterUnits.value(strKey);
        QString strUnitText;
        if (QRegExp(s_bracketed).indexIn(strUnit) >= 0)
        {
            QString strBare = strUnit;
            strBare.remove('[').remove(']');
            // For "[B]" the spacer is as wide as a blank and "B", so the number lines up with
            // those in rows that do print the unit.
            strUnitText = QString(s_pszUnitSpacer).arg(QApplication::fontMetrics().horizontalAdvance(" " + strBare));
        }
        else
            strUnitText = QString(" %1").arg(strUnit);
        // The L in the number's placeholder groups digits by locale: 1234567 becomes 1,234,567 in
        // English.
        strRows += QString(s_pszCounterRow)
                       .arg(strIndent, mCounterLabels.value(strKey),
                            QString("%L1").arg(mCounterValues.value(strKey).toULongLong()), strUnitText);
    }
    return strRows;
}

QString QuilVMInformationDlg::storageAttachmentSection(const QString &controller, int port, int device,
                                                       const QString &group) const
{
    if (!mConsoleSession.hasInterface())
        return QString();
    const KStorageBus enmBus = mConsoleSession.GetMachine().GetStorageControllerByName(controller).GetBus();
    // Indent 2 gives four non-breaking spaces, which sets the counters deeper than the two before
    // the attachment's own line.
    return QString(s_pszAttachmentLine).arg(QuilGlobal::instance().toString(StorageSlot(enmBus, port, device)))
         + counterGroupRows(group, 2);
}

QString QuilVMInformationDlg::networkAdapterSection(int slot, const QString &group) const
{
    if (!mConsoleSession.hasInterface())
        return QString();
    // Slots count from 0 but are shown from 1, so slot 0 reads "Adapter 1" while its group stays
    // NA0.
    return QString(s_pszDeviceLine).arg(globalText("Adapter %1", "details report (network)").arg(slot + 1))
         + counterGroupRows(group, 1);
}
