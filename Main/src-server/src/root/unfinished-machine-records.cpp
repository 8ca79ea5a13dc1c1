// Quillstone: what the next start does, before the registries load, with the records of the
// operations that take a machine out of the registry or put one in: an unregistration whose
// Delete had not begun registers its machine again.
#include <server/root/quillstone.h>

#include "quillstone-data.h"

#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>

#include <rt/log.h>

#include <algorithm>

namespace {

bool isRegistered(const settings::MainConfigFile &rGlobal, const com::Guid &uuid)
{
    return std::any_of(rGlobal.machineEntries.begin(), rGlobal.machineEntries.end(),
                       [&](const settings::MachineRegistryEntry &rEntry) { return rEntry.uuid == uuid; });
}

/** Whether the settings file parses and holds the machine of that id. */
bool holdsMachine(const com::Utf8Str &strFile, const com::Guid &uuid)
{
    try
    {
        return settings::MachineConfigFile(&strFile).uuid == uuid;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace

bool Quillstone::registerAgainBeforeItsDelete(const OperationRecord::Entries &rRecord)
{
    // The unregistration wrote its record before the global file let the machine go; Delete
    // writes its files into it before the first one goes. Without files the machine's files
    // are all there: it is what it was before the two calls, and its delete can be repeated.
    std::vector<com::Utf8Str> const file = rRecord.values("unregistered"), uuid = rRecord.values("uuid");
    if (file.empty() || uuid.empty() || !rRecord.values("file").empty())
        return false;
    com::Guid const id(uuid.front());
    if (id.isEmpty() || isRegistered(*m->pGlobalSettings, id) || !holdsMachine(file.front(), id))
        return false;
    settings::MachineRegistryEntry entry;
    entry.uuid = id;
    copyHomeBasedPath(file.front(), entry.settingsFile);
    m->pGlobalSettings->machineEntries.push_back(entry);
    RTLogRelPrintf("Quillstone: registered '%s' again: its server ended after its unregistration, before its delete\n",
                   file.front().c_str());
    return true;
}
