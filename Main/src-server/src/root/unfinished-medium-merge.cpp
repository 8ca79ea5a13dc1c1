// Quillstone: a medium merge (IMedium::MergeTo) that a server ended, finished at the next start
// from its record, before the registries load: the merge is finished on the files and followed
// in each registry the record names (the global settings record, or a machine's settings file),
// so that no registry names an image the merge deleted.
#include <server/root/quillstone.h>

#include "quillstone-data.h"

#include <server/medium/merge-finish.h>
#include <server/root/operation-record.h>

#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>

#include <rt/log.h>

bool Quillstone::finishMediumMerge(const OperationRecord::Entries &rRecord)
{
    std::vector<com::Utf8Str> const merges = rRecord.values("merge");
    if (merges.empty())
        return false;
    bool fGlobalChanged = false;
    for (const com::Utf8Str &strRegistry : rRecord.values("registry"))
    {
        if (strRegistry == m->strSettingsFilePath)
        {
            fGlobalChanged |= mergefinish::inRegistry(m->pGlobalSettings->mediaRegistry.hardDisks, m->strHomeFolder,
                                                      merges.front().c_str(),
                                                      [](const com::Guid &, const com::Guid &) {});
            continue;
        }
        try
        {
            settings::MachineConfigFile file(&strRegistry);
            com::Utf8Str strFolder(strRegistry);
            strFolder.stripFilename();
            if (mergefinish::inRegistry(file.mediaRegistry.hardDisks, strFolder, merges.front().c_str(),
                                        [](const com::Guid &, const com::Guid &) {}))
                file.write(strRegistry);
        }
        catch (...)
        {
            RTLogRelPrintf("Quillstone: could not finish the merge of a medium of '%s'\n", strRegistry.c_str());
        }
    }
    return fGlobalChanged;
}
