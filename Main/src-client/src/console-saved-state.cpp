// The console's own unit "ConsoleData" of a saved state: the session's transient shared
// folders. A power-up reads it before the VM exists; while the monitor restores the VM the
// unit is only skipped.
#include <client/console.h>

#include <main/auto-caller.h>
#include <main/shared-folder.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <vmm/ssm.h>

#include <rt/err.h>

#include <memory>
#include <new>

namespace {

/** Version 1.1: the writable and auto-mount flags follow each folder. */
constexpr uint32_t kConsoleDataVersion = 0x00010001;
constexpr uint32_t kConsoleDataFlagsSince = 0x00010000; ///< versions above carry the flags

uint32_t consoleDataMajor(uint32_t uVersion)
{
    return uVersion >> 16;
}

/** A string of the unit: its size item (terminator included), then the string itself. */
int consoleDataGetString(SSMHANDLE *pSSM, com::Utf8Str &rStr)
{
    uint32_t cbStr = 0;
    int vrc = SSMR3GetU32(pSSM, &cbStr);
    if (RT_FAILURE(vrc))
        return vrc;
    std::unique_ptr<char[]> pszBuf(new (std::nothrow) char[cbStr ? cbStr : 1]);
    if (!pszBuf)
        return VERR_NO_MEMORY;
    vrc = SSMR3GetStrZ(pSSM, pszBuf.get(), cbStr);
    if (RT_SUCCESS(vrc))
        rStr = pszBuf.get();
    return vrc;
}

} // namespace

void Console::saveStateExec(SSMHANDLE *pSSM, void *pvUser)
{
    auto *pConsole = static_cast<Console *>(pvUser);
    AutoCaller autoCaller(pConsole);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoReadLock alock(pConsole);
    // Failed puts stay failed in the handle, which fails the save.
    SSMR3PutU32(pSSM, static_cast<uint32_t>(pConsole->mConsoleFolders.size()));
    for (auto const &rEntry : pConsole->mConsoleFolders)
    {
        SharedFolder *pFolder = rEntry.second;
        AutoCaller folderCaller(pFolder);
        if (FAILED(folderCaller.rc()))
            continue;
        util::AutoReadLock folderLock(pFolder);
        com::Utf8Str const &strName = pFolder->getName();
        com::Utf8Str const &strHostPath = pFolder->getHostPath();
        SSMR3PutU32(pSSM, static_cast<uint32_t>(strName.length() + 1));
        SSMR3PutStrZ(pSSM, strName.c_str());
        SSMR3PutU32(pSSM, static_cast<uint32_t>(strHostPath.length() + 1));
        SSMR3PutStrZ(pSSM, strHostPath.c_str());
        SSMR3PutBool(pSSM, pFolder->isWritable());
        SSMR3PutBool(pSSM, pFolder->isAutoMounted());
    }
}

int Console::loadStateExec(SSMHANDLE *pSSM, void *pvUser, uint32_t uVersion, uint32_t)
{
    if (consoleDataMajor(uVersion) != consoleDataMajor(kConsoleDataVersion))
        return VERR_VERSION_MISMATCH;
    if (!pvUser)
        return VERR_INVALID_PARAMETER;
    // The content was read before the power-up (loadSavedStateData).
    return SSMR3SkipToEndOfUnit(pSSM);
}

HRESULT Console::loadSavedStateData()
{
    if (mMachineState != MachineState_Saved || mfSavedStateDataLoaded)
        return S_OK;
    com::Bstr bstrSavedStateFile;
    HRESULT hrc = mSessionMachine->get_StateFilePath(bstrSavedStateFile.asOutParam());
    if (FAILED(hrc))
        return hrc;

    com::Utf8Str const strFile(bstrSavedStateFile);
    SSMHANDLE *pSSM = nullptr;
    int vrc = SSMR3Open(strFile.c_str(), 0, &pSSM);
    if (RT_SUCCESS(vrc))
    {
        uint32_t uVersion = 0;
        vrc = SSMR3Seek(pSSM, "ConsoleData", 0, &uVersion);
        if (vrc == VERR_SSM_UNIT_NOT_FOUND)
            vrc = VINF_SUCCESS; // a state without the unit has no transient folders
        else if (RT_SUCCESS(vrc))
            vrc = consoleDataMajor(uVersion) == consoleDataMajor(kConsoleDataVersion)
                    ? readConsoleDataUnit(pSSM, uVersion)
                    : VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION;
        SSMR3Close(pSSM);
    }
    if (RT_FAILURE(vrc))
        hrc = setError(QUIL_E_FILE_ERROR,
                       "The saved state file '%ls' is invalid (%Rrc). Delete the saved state and try again",
                       bstrSavedStateFile.raw(), vrc);
    // Read at most once per console, also when it failed.
    mfSavedStateDataLoaded = true;
    return hrc;
}

int Console::readConsoleDataUnit(SSMHANDLE *pSSM, uint32_t uVersion)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return VERR_ACCESS_DENIED;
    util::AutoWriteLock alock(this);
    if (!mConsoleFolders.empty())
        return VERR_INTERNAL_ERROR;

    uint32_t cFolders = 0;
    int vrc = SSMR3GetU32(pSSM, &cFolders);
    for (uint32_t i = 0; i < cFolders && RT_SUCCESS(vrc); i++)
    {
        com::Utf8Str strName, strHostPath;
        vrc = consoleDataGetString(pSSM, strName);
        if (RT_SUCCESS(vrc))
            vrc = consoleDataGetString(pSSM, strHostPath);
        // Units of version 1.0 knew no flags: writable, not mounted automatically.
        bool fWritable = true, fAutoMount = false;
        if (RT_SUCCESS(vrc) && uVersion > kConsoleDataFlagsSince)
            vrc = SSMR3GetBool(pSSM, &fWritable);
        if (RT_SUCCESS(vrc) && uVersion > kConsoleDataFlagsSince)
            vrc = SSMR3GetBool(pSSM, &fAutoMount);
        if (RT_FAILURE(vrc))
            break;
        ComObjPtr<SharedFolder> pFolder;
        if (FAILED(pFolder.createObject())
            || FAILED(pFolder->init(this, strName, strHostPath, fWritable, fAutoMount, false /*aFailOnError*/)))
            return VERR_INTERNAL_ERROR;
        mConsoleFolders[strName] = pFolder;
    }
    return vrc;
}
