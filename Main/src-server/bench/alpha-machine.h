// The machine "Alpha" of the client benchmarks: a settings file that names one QDI disk,
// "Alpha.qdi" beside it, and the server program, registered in the benchmark's own folder,
// serving it.
#pragma once

#include "../test/server-process.h"
#include "../test/snapshot-tree-record.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <QuilAPI.h>

#include <cstdlib>
#include <filesystem>

/** Writes Alpha.quil into the folder: 128 MB, its disk idDisk on SATA port 0. */
inline void writeAlphaSettings(const std::filesystem::path &alphaFolder, const com::Guid &idDisk)
{
    settings::MachineConfigFile file(nullptr);
    file.uuid = snapfix::newId();
    file.userData.strName = "Alpha";
    file.userData.strOsType = "Other";
    file.hardwareMachine.ulMemorySizeMB = 128;
    settings::Medium disk;
    disk.uuid = idDisk, disk.location = "Alpha.qdi", disk.format = "QDI";
    file.mediaRegistry.hardDisks.push_back(disk);
    file.storageMachine = snapfix::storageWith(idDisk);
    file.write(com::Utf8Str((alphaFolder / "Alpha.quil").c_str()));
}

/**
 * Starts the server program for the home folder (its registry in dir), opens Alpha from the
 * folder and registers it; false when a step fails.
 */
inline bool serveAlpha(const std::filesystem::path &dir, const std::filesystem::path &home,
                       const std::filesystem::path &alphaFolder, ComPtr<IQuillstone> &pRoot, ComPtr<IMachine> &pAlpha)
{
    setenv("QUIL_USER_HOME", home.c_str(), 1);
    setenv("QUIL_COM_REGISTRY", (dir / "registry").c_str(), 1);
    return runServer({"--regserver"}, {}).rcExit == 0
           && SUCCEEDED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(pRoot.asOutParam())))
           && SUCCEEDED(pRoot->OpenMachine(com::Bstr((alphaFolder / "Alpha.quil").c_str()).raw(), pAlpha.asOutParam()))
           && SUCCEEDED(pRoot->RegisterMachine(pAlpha));
}
