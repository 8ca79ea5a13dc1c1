// What the entries of the Devices menu carry in their data: the slot and the medium an entry of
// the CD/DVD or floppy menu mounts (or the kind of file it asks for), a recently used image for
// a slot, and the USB device an entry attaches or detaches.
#pragma once

#include <globals/QuilDefs.h>

#include <QMetaType>
#include <QString>

#include <cstdint>

struct MediumTarget
{
    MediumTarget() = default;
    MediumTarget(const QString &strName, int32_t iPort, int32_t iDevice) : name(strName), port(iPort), device(iDevice) {}
    MediumTarget(const QString &strName, int32_t iPort, int32_t iDevice, const QString &strId)
        : name(strName), port(iPort), device(iDevice), id(strId) {}
    MediumTarget(const QString &strName, int32_t iPort, int32_t iDevice, QuilDefs::MediumType enmType)
        : name(strName), port(iPort), device(iDevice), type(enmType) {}

    QString name;
    int32_t port = 0;
    int32_t device = 0;
    QString id;
    QuilDefs::MediumType type = QuilDefs::MediumType_Invalid;
};
Q_DECLARE_METATYPE(MediumTarget)

struct RecentMediumTarget
{
    RecentMediumTarget() = default;
    RecentMediumTarget(const QString &strName, int32_t iPort, int32_t iDevice, const QString &strLocation,
                       QuilDefs::MediumType enmType)
        : name(strName), port(iPort), device(iDevice), location(strLocation), type(enmType) {}

    QString name;
    int32_t port = 0;
    int32_t device = 0;
    QString location;
    QuilDefs::MediumType type = QuilDefs::MediumType_Invalid;
};
Q_DECLARE_METATYPE(RecentMediumTarget)

struct USBTarget
{
    USBTarget() = default;
    USBTarget(bool fAttach, const QString &strId) : attach(fAttach), id(strId) {}

    bool attach = false;
    QString id;
};
Q_DECLARE_METATYPE(USBTarget)

/** Registers the three records under their own names (once per process). */
void registerMenuTargetTypes();
