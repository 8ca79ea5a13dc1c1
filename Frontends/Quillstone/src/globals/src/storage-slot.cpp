// Storage slot names: a slot (bus, port, device) to its short name and back. The bus limits
// come from the API's system properties at every call.
#include <globals/QuilGlobal.h>

#include <QRegExp>

namespace {

enum SlotIndex
{
    IdeFirst = 0,
    IdeLast = 3,
    Sata = 4,
    Scsi = 5,
    Sas = 6,
    Floppy = 7,
};

} // namespace

QString QuilGlobal::toString(StorageSlot slot) const
{
    const ULONG cDevices = m_quillstone.GetSystemProperties().GetMaxDevicesPerPortForStorageBus(slot.bus);
    switch (slot.bus)
    {
    case KStorageBus_IDE:
    {
        /* Only the four IDE entries name IDE slots: a port or device past them has no name
           rather than the name of another bus. */
        const int32_t iIndex = int32_t(cDevices) * slot.port + slot.device;
        return iIndex >= IdeFirst && iIndex <= IdeLast ? m_slotNames.value(iIndex) : QString();
    }
    case KStorageBus_SATA: return m_slotNames.value(Sata).arg(slot.port);
    case KStorageBus_SCSI: return m_slotNames.value(Scsi).arg(slot.port);
    case KStorageBus_SAS: return m_slotNames.value(Sas).arg(slot.port);
    case KStorageBus_Floppy: return m_slotNames.value(Floppy).arg(slot.device);
    default: return QString();
    }
}

StorageSlot QuilGlobal::toStorageSlot(const QString &strName) const
{
    const int cEntries = int(m_slotNames.size());
    int iIndex = -1;
    QRegExp regExp;
    for (int i = 0; i < cEntries; ++i)
    {
        const QString strEntry = m_slotNames.value(i);
        regExp = QRegExp(i <= IdeLast ? strEntry : strEntry.arg("(\\d+)"));
        if (regExp.indexIn(strName) >= 0)
        {
            iIndex = i;
            break;
        }
    }
    if (iIndex < 0 || iIndex > Floppy)
        return StorageSlot();

    if (iIndex <= IdeLast)
    {
        const int cPorts = int(m_quillstone.GetSystemProperties().GetMaxPortCountForStorageBus(KStorageBus_IDE));
        if (cPorts == 0)
            return StorageSlot();
        return StorageSlot(KStorageBus_IDE, iIndex / cPorts, iIndex % cPorts);
    }
    const int32_t iNumber = regExp.cap(1).toInt();
    switch (iIndex)
    {
    case Sata: return StorageSlot(KStorageBus_SATA, iNumber, 0);
    case Scsi: return StorageSlot(KStorageBus_SCSI, iNumber, 0);
    case Sas: return StorageSlot(KStorageBus_SAS, iNumber, 0);
    default: return StorageSlot(KStorageBus_Floppy, 0, iNumber);
    }
}
