// Quillstone: what the operations that a server ended left unfinished, finished at the next
// start from their records (server/root/operation-record.h). Once the registries are loaded,
// every file a record names that no settings file names goes, then the folders a record names
// that are empty, then the record. A record whose files lie in the folder of a machine that
// cannot be read stays for a later start.
#include <server/root/quillstone.h>

#include "quillstone-data.h"

#include <server/machine/machine.h>
#include <server/root/operation-record.h>

#include <glue/auto-lock.h>
#include <settings/main-config-file.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

namespace {

/** The path made absolute and normalised against the folder; empty when it cannot be. */
std::string absoluteIn(const com::Utf8Str &strFolder, const com::Utf8Str &strPath)
{
    char szFull[4100];
    if (strPath.isEmpty() || RT_FAILURE(RTPathAbsEx(strFolder.c_str(), strPath.c_str(), szFull, sizeof(szFull))))
        return std::string();
    return szFull;
}

bool isInFolder(const std::string &strPath, const std::string &strFolder)
{
    return strPath.size() > strFolder.size() && strPath.compare(0, strFolder.size(), strFolder) == 0
        && strPath[strFolder.size()] == '/';
}

} // namespace

void Quillstone::finishUnfinishedOperations()
{
    std::vector<OperationRecord::Entries> const records = OperationRecord::readAll(m->strHomeFolder);
    if (records.empty())
        return;

    // What the settings files on disk name, and the folders of the machines that could not say.
    std::set<std::string> named;
    std::vector<std::string> unknownFolders;
    std::function<void(const settings::MediaList &)> fnGlobalMedia = [&](const settings::MediaList &llMedia) {
        for (const settings::Medium &rMedium : llMedia)
        {
            named.insert(absoluteIn(m->strHomeFolder, rMedium.location));
            fnGlobalMedia(rMedium.children);
        }
    };
    for (const settings::MediaList *pList : {&m->pGlobalSettings->mediaRegistry.hardDisks,
                                             &m->pGlobalSettings->mediaRegistry.dvdImages,
                                             &m->pGlobalSettings->mediaRegistry.floppyImages})
        fnGlobalMedia(*pList);
    {
        util::AutoReadLock listLock(m->lockMachines);
        for (const ComObjPtr<Machine> &pMachine : m->allMachines)
        {
            std::vector<com::Utf8Str> files;
            if (pMachine->addFilesNamedOnDisk(files))
                for (const com::Utf8Str &strFile : files)
                    named.insert(strFile.c_str());
            else
            {
                com::Utf8Str strFolder(pMachine->getSettingsFileFull());
                strFolder.stripFilename();
                unknownFolders.push_back(absoluteIn(m->strHomeFolder, strFolder));
            }
        }
    }

    for (const OperationRecord::Entries &rRecord : records)
    {
        bool fFinished = true;
        unsigned cRemoved = 0;
        for (const com::Utf8Str &strFile : rRecord.values("file"))
        {
            std::string const strFull = absoluteIn(m->strHomeFolder, strFile);
            if (strFull.empty() || named.count(strFull) || !RTPathExistsEx(strFull.c_str(), RTPATH_F_ON_LINK))
                continue;
            if (std::any_of(unknownFolders.begin(), unknownFolders.end(),
                            [&](const std::string &strFolder) { return isInFolder(strFull, strFolder); }))
            {
                fFinished = false;
                continue;
            }
            int const vrc = RTFileDelete(strFull.c_str());
            RTLogRelPrintf("Quillstone: removed '%s', which an unfinished %s left (%Rrc)\n", strFull.c_str(),
                           rRecord.strOperation.c_str(), vrc);
            if (RT_SUCCESS(vrc))
                ++cRemoved;
            else
                fFinished = false;
        }
        std::vector<com::Utf8Str> const folders = rRecord.values("folder");
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        {
            std::string const strFull = absoluteIn(m->strHomeFolder, *it);
            if (!strFull.empty() && RTDirExists(strFull.c_str()) && RT_SUCCESS(RTDirRemove(strFull.c_str())))
                RTLogRelPrintf("Quillstone: removed the empty folder '%s', which an unfinished %s left\n",
                               strFull.c_str(), rRecord.strOperation.c_str());
        }
        if (fFinished)
            OperationRecord::removeRecord(rRecord.strPath);
        RTLogRelPrintf("Quillstone: %s the unfinished %s of '%s' (%u files removed)\n",
                       fFinished ? "finished" : "could not finish", rRecord.strOperation.c_str(),
                       rRecord.strPath.c_str(), cRemoved);
    }
}
