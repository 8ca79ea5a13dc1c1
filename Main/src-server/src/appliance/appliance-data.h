// What an appliance keeps (Appliance::Data) and the record of one running read, import or
// write (Appliance::Task). Private to the appliance's sources.
#pragma once

#include <server/appliance/appliance.h>
#include <server/appliance/virtual-system-description.h>

#include <main/progress.h>

#include <glue/guid.h>
#include <ovf/ovf-reader.h>

#include <rt/thread.h>

#include <list>
#include <memory>
#include <vector>

struct Appliance::Data
{
    Data() { importOptions.reserve(10); }

    BusyState state = StateIdle;
    ApplianceLocation location;
    bool writeManifest = true;
    std::vector<ImportOptions> importOptions;
    /** The descriptor of the last successful read. */
    std::unique_ptr<ovf::EnvelopeReader> reader;
    std::list<ComObjPtr<VirtualSystemDescription>> descriptions;
    /** Never emptied: the warnings of repeated interpretations accumulate. */
    std::list<com::Utf8Str> warnings;
    uint32_t firstOperationWeight = 0;
    uint32_t manifestWeight = 0;
    uint32_t totalDisksMB = 0;
    uint32_t diskCount = 0;
    com::Utf8Str descriptorDigest;
    std::list<com::Guid> createdMachines;
};

struct Appliance::Task
{
    enum TaskKind : int32_t
    {
        ReadTask = 0,
        ImportTask = 1,
        WriteTask = 2,
    };

    Task(Appliance *aAppliance, TaskKind aKind, const ApplianceLocation &aLocation, Progress *aProgress)
        : appliance(aAppliance), kind(aKind), location(aLocation), progress(aProgress)
    {
    }

    /**
     * Starts the "Appliance::Task" thread, which then owns the task. On failure the task is
     * deleted, the error set on the appliance and E_FAIL returned.
     */
    static HRESULT startThread(std::unique_ptr<Task> aTask);
    static int threadMain(RTTHREAD hThread, void *pvUser) noexcept;

    /** Not a reference: the progress holds the appliance as its initiator while the task runs. */
    Appliance *appliance;
    TaskKind kind;
    ApplianceLocation location;
    ComObjPtr<Progress> progress;
    int32_t ovfVersion = 0;
    HRESULT result = S_OK;
};
