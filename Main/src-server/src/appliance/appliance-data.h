// What an appliance keeps (Appliance::Data) and the record of one running read, import or
// write (Appliance::Task). Private to the appliance's sources.
#pragma once

#include <server/appliance/appliance.h>
#include <server/appliance/virtual-system-description.h>

#include <main/progress.h>

#include <glue/guid.h>
#include <ovf/ovf-formats.h>
#include <ovf/ovf-reader.h>

#include <rt/thread.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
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
    /** The hard disks the last local import created (a chosen existing medium is not among them). */
    std::list<ComPtr<IMedium>> createdMedia;
    /** The machine folders the last local import found missing, which its roll-back removes when empty. */
    std::list<com::Utf8Str> createdFolders;
};

/**
 * The file name of a disk's href: the text after its last slash or backslash. A new image is
 * always made in the machine folder, and a source is always read from beside the descriptor.
 */
inline com::Utf8Str applianceHrefFileName(const RTCString &rHref)
{
    size_t off = rHref.length();
    while (off > 0 && rHref.c_str()[off - 1] != '/' && rHref.c_str()[off - 1] != '\\')
        off--;
    return com::Utf8Str(rHref.c_str() + off);
}

/** Whether the disk format is one of the VMDK identifiers that the import reads. */
inline bool applianceIsVmdkFormat(const RTCString &rFormat)
{
    for (const char *pszFormat : ovf::g_apcszVmdkFormats)
        if (rFormat.equalsIgnoreCase(pszFormat))
            return true;
    return false;
}

/** The refusal of an import without a description for every virtual system. */
inline constexpr char kszApplianceNotInterpreted[] =
    "Cannot import machines without interpreting the appliance first (call interpret() before importMachines())";

/** Throws a failed result on; the callee has set the error information. */
inline void applianceCheck(HRESULT hrc)
{
    if (FAILED(hrc))
        throw hrc;
}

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
    /** A write: existing files of the package's names are replaced when it is whole. */
    bool replaceExisting = false;
    HRESULT result = S_OK;
};

/** What the descriptor builder leaves for the package writer; one per write. */
struct Appliance::EnvelopeBuildState
{
    /** Disk id to its hard disk image entry (the descriptions own the entries), byte-wise ascending. */
    std::map<std::string, DescriptionEntry *> diskEntries;
    /** The network names of all adapters, byte-wise ascending. */
    std::set<std::string> networkNames;
};
