// Quillstone: what the next start does, before the registries load, with the records of the
// operations that take a machine out of the registry or put one in: an unregistration whose
// Delete had not begun registers its machine again, a whole clone's target is registered, and a
// rename finished at the start writes the new name into the settings file.
#include <server/root/quillstone.h>

#include "quillstone-data.h"
#include "record-subjects.h"

#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>

#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>

#include <algorithm>

namespace {

using recordsubject::holdsMachine;
using recordsubject::isOwnPlainFile;

bool isRegistered(const settings::MainConfigFile &rGlobal, const com::Guid &uuid)
{
    return std::any_of(rGlobal.machineEntries.begin(), rGlobal.machineEntries.end(),
                       [&](const settings::MachineRegistryEntry &rEntry) { return rEntry.uuid == uuid; });
}

/** Whether the media list (with the children) names a medium of that id. */
bool namesMedium(const settings::MediaList &llMedia, const com::Guid &uuid)
{
    for (const settings::Medium &rMedium : llMedia)
        if (rMedium.uuid == uuid || namesMedium(rMedium.children, uuid))
            return true;
    return false;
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
    if (id.isEmpty() || isRegistered(*m->pGlobalSettings, id) || !isOwnPlainFile(file.front().c_str())
        || !holdsMachine(file.front(), id))
        return false;
    settings::MachineRegistryEntry entry;
    entry.uuid = id;
    copyHomeBasedPath(file.front(), entry.settingsFile);
    m->pGlobalSettings->machineEntries.push_back(entry);
    RTLogRelPrintf("Quillstone: registered '%s' again: its server ended after its unregistration, before its delete\n",
                   file.front().c_str());
    return true;
}

bool Quillstone::registerWholeClone(const OperationRecord::Entries &rRecord)
{
    // The clone wrote its target's settings file last, after every copy, and only then let the
    // registries of other machines name its linked images: with both on disk the clone is
    // whole, and its caller, which would have registered it, heard of it no more. Short of
    // that, the files the record names go after the load, the target's settings file with them.
    // Only a settings file the clone made (one the record names as its file), of the user's own.
    std::vector<com::Utf8Str> const target = rRecord.values("target"), uuid = rRecord.values("target-uuid");
    std::vector<com::Utf8Str> const made = rRecord.values("file");
    if (target.empty() || uuid.empty() || std::find(made.begin(), made.end(), target.front()) == made.end())
        return false;
    com::Guid const id(uuid.front());
    if (id.isEmpty() || isRegistered(*m->pGlobalSettings, id) || !holdsMachine(target.front(), id))
        return false;
    if (!isOwnPlainFile(target.front().c_str()))
    {
        RTLogRelPrintf("Quillstone: did not register '%s', which the record '%s' names as its clone's target: it is "
                       "no plain file of this user's\n",
                       target.front().c_str(), rRecord.strPath.c_str());
        return false;
    }
    std::vector<com::Utf8Str> const images = rRecord.values("image"), registries = rRecord.values("image-registry");
    if (images.size() != registries.size())
        return false;
    for (size_t i = 0; i < images.size(); ++i)
    {
        com::Guid const idImage(images[i]);
        try
        {
            bool const fNamed = registries[i] == m->strSettingsFilePath
                                    ? namesMedium(m->pGlobalSettings->mediaRegistry.hardDisks, idImage)
                                    : namesMedium(settings::MachineConfigFile(&registries[i]).mediaRegistry.hardDisks,
                                                  idImage);
            if (!fNamed)
                return false;
        }
        catch (...)
        {
            return false;
        }
    }
    settings::MachineRegistryEntry entry;
    entry.uuid = id;
    copyHomeBasedPath(target.front(), entry.settingsFile);
    m->pGlobalSettings->machineEntries.push_back(entry);
    RTLogRelPrintf("Quillstone: registered '%s': its server ended after the clone that made it, before its "
                   "registration\n",
                   target.front().c_str());
    return true;
}

bool Quillstone::writeRenamedName(const OperationRecord::Entries &rRecord, const com::Utf8Str &strFile)
{
    // The folder and the file move before the file is written with the new name: a server
    // that ended between them left the old name inside. Where the new name cannot be written
    // (a full disk), the rename is undone instead, which takes no room: folder and file go back
    // under the old name, which the file still holds.
    std::vector<com::Utf8Str> const name = rRecord.values("name"), from = rRecord.values("from");
    std::vector<com::Utf8Str> const fromFolder = rRecord.values("from-folder"), toFolder = rRecord.values("to-folder");
    if (name.empty() || name.front().isEmpty())
        return true;
    try
    {
        settings::MachineConfigFile file(&strFile);
        if (file.userData.strName == name.front())
            return true;
        file.userData.strName = name.front();
        file.write(strFile);
        RTLogRelPrintf("Quillstone: wrote the new name '%s' into '%s'\n", name.front().c_str(), strFile.c_str());
        return true;
    }
    catch (...)
    {
    }
    if (from.empty() || fromFolder.empty() || toFolder.empty())
        return true;
    com::Utf8Str const strMoved = com::Utf8StrFmt("%s/%s", toFolder.front().c_str(), RTPathFilename(from.front().c_str()));
    if (strMoved != strFile)
    {
        RTFileRename(com::Utf8StrFmt("%s-prev", strFile.c_str()).c_str(), com::Utf8StrFmt("%s-prev", strMoved.c_str()).c_str(),
                     0);
        RTFileRename(strFile.c_str(), strMoved.c_str(), 0);
    }
    if (toFolder.front() != fromFolder.front())
        RTPathRename(toFolder.front().c_str(), fromFolder.front().c_str(), 0);
    bool const fBack = RTFileExists(from.front().c_str());
    RTLogRelPrintf("Quillstone: could not write the new name '%s' into '%s': %s\n", name.front().c_str(), strFile.c_str(),
                   fBack ? "the rename is undone" : "it could not be undone either");
    return !fBack;
}
