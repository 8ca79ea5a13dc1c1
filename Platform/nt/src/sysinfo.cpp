// Version, the routine-lookup table, and the system-information classes that load and unload
// an image into system space.
//
// Linux notes:
// - Class 54 loads a shared object with dlopen: the path after "\??\" is a host path, the
//   image address and length are those of the object's loaded segments (one readable span),
//   the entry point is the ELF entry, and the section object is the dlopen handle.
// - Class 27 takes that handle back and closes it with dlclose.
#include "kernel.h"

#include <nt/hal.h>
#include <nt/rtl.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>

namespace {

void HalRequestIpiStub(KAFFINITY) {}
void HalSendSoftwareInterruptStub(ULONG, KIRQL) {}

std::mutex g_RoutinesLock;
std::set<std::string> g_Removed;

const std::map<std::string, void *> &Routines()
{
    static const std::map<std::string, void *> s_Table = {
        {"ExSetTimerResolution", reinterpret_cast<void *>(&ExSetTimerResolution)},
        {"KeFlushQueuedDpcs", reinterpret_cast<void *>(&KeFlushQueuedDpcs)},
        {"HalRequestIpi", reinterpret_cast<void *>(&HalRequestIpiStub)},
        {"HalSendSoftwareInterrupt", reinterpret_cast<void *>(&HalSendSoftwareInterruptStub)},
        {"KeIpiGenericCall", reinterpret_cast<void *>(&KeIpiGenericCall)},
        {"KeQueryActiveProcessorCount", reinterpret_cast<void *>(&KeQueryActiveProcessorCount)},
        {"KeInitializeThreadedDpc", reinterpret_cast<void *>(&KeInitializeThreadedDpc)},
        {"MmAllocatePagesForMdl", reinterpret_cast<void *>(&MmAllocatePagesForMdl)},
        {"MmAllocatePagesForMdlEx", reinterpret_cast<void *>(&MmAllocatePagesForMdlEx)},
        {"MmProtectMdlSystemAddress", reinterpret_cast<void *>(&MmProtectMdlSystemAddress)},
        {"KeQueryInterruptTime", reinterpret_cast<void *>(&KeQueryInterruptTime)},
        {"KeQuerySystemTime", reinterpret_cast<void *>(&KeQuerySystemTime)},
    };
    return s_Table;
}

struct LoadedImage
{
    std::string path;
};
std::mutex g_ImagesLock;
std::map<void *, LoadedImage> g_Images;    // by dlopen handle

NTSTATUS LoadImage(SYSTEM_GDI_DRIVER_INFORMATION *p)
{
    std::u16string name = ntsim::detail::ToU16(&p->DriverName);
    if (name.rfind(u"\\??\\", 0) != 0)
        return STATUS_OBJECT_NAME_INVALID;
    std::string path = ntsim::detail::ToUtf8(name.substr(4));
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::lock_guard<std::mutex> lock(g_ImagesLock);
    for (auto &[h, img] : g_Images)
        if (img.path == path)
            return STATUS_IMAGE_ALREADY_LOADED;
    void *pvHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!pvHandle)
    {
        const char *pszErr = dlerror();
        return pszErr && strstr(pszErr, "undefined symbol") ? STATUS_DRIVER_ENTRYPOINT_NOT_FOUND
                                                            : STATUS_INVALID_IMAGE_FORMAT;
    }
    uintptr_t uBase, uEntry;
    size_t cb;
    ntsim::detail::ImageSpan(pvHandle, &uBase, &cb, &uEntry);
    g_Images[pvHandle] = LoadedImage{path};
    p->ImageAddress = reinterpret_cast<PVOID>(uBase);
    p->SectionPointer = pvHandle;
    p->EntryPoint = reinterpret_cast<PVOID>(uEntry);
    p->ExportSectionPointer = nullptr;
    p->ImageLength = static_cast<ULONG>(cb);
    return STATUS_SUCCESS;
}

NTSTATUS UnloadImage(void *pvHandle)
{
    std::lock_guard<std::mutex> lock(g_ImagesLock);
    auto it = g_Images.find(pvHandle);
    if (it == g_Images.end())
        return STATUS_INVALID_PARAMETER;
    g_Images.erase(it);
    dlclose(pvHandle);
    return STATUS_SUCCESS;
}

} // namespace

namespace ntsim::detail {

void ImageSpan(void *pvHandle, uintptr_t *puBase, size_t *pcb, uintptr_t *puEntry)
{
    link_map *pMap = nullptr;
    dlinfo(pvHandle, RTLD_DI_LINKMAP, &pMap);
    struct Find
    {
        uintptr_t uAddr;
        uintptr_t lo = UINTPTR_MAX, hi = 0, entry = 0;
    } find{pMap ? pMap->l_addr : 0};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *pv) -> int {
            auto *f = static_cast<Find *>(pv);
            if (info->dlpi_addr != f->uAddr)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; i++)
                if (info->dlpi_phdr[i].p_type == PT_LOAD)
                {
                    f->lo = std::min<uintptr_t>(f->lo, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                    f->hi = std::max<uintptr_t>(f->hi, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr +
                                                           info->dlpi_phdr[i].p_memsz);
                }
            auto *pEhdr = reinterpret_cast<const ElfW(Ehdr) *>(f->lo);
            if (f->lo != UINTPTR_MAX && pEhdr->e_entry)
                f->entry = info->dlpi_addr + pEhdr->e_entry;
            return 1;
        },
        &find);
    *puBase = find.lo == UINTPTR_MAX ? 0 : find.lo;
    *pcb = find.hi > find.lo ? find.hi - find.lo : 0;
    *puEntry = find.entry;
}

} // namespace ntsim::detail

namespace ntsim {

void RemoveSystemRoutine(const char *pszName)
{
    std::lock_guard<std::mutex> lock(g_RoutinesLock);
    g_Removed.insert(pszName);
}

namespace detail {
void RoutinesReset()
{
    std::lock_guard<std::mutex> lock(g_RoutinesLock);
    g_Removed.clear();
}
} // namespace detail

} // namespace ntsim

extern "C" {

BOOLEAN PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber, PUNICODE_STRING) noexcept
{
    const ntsim::Config &cfg = ntsim::Knobs();
    if (MajorVersion)
        *MajorVersion = cfg.uMajor;
    if (MinorVersion)
        *MinorVersion = cfg.uMinor;
    if (BuildNumber)
        *BuildNumber = cfg.uBuild;
    return cfg.fChecked;
}

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName) noexcept
{
    std::string name = ntsim::detail::ToUtf8(ntsim::detail::ToU16(SystemRoutineName));
    std::lock_guard<std::mutex> lock(g_RoutinesLock);
    if (g_Removed.count(name))
        return nullptr;
    auto it = Routines().find(name);
    return it == Routines().end() ? nullptr : it->second;
}

NTSTATUS ZwSetSystemInformation(ULONG SystemInformationClass, PVOID SystemInformation,
                                ULONG SystemInformationLength) noexcept
{
    const ntsim::Config &cfg = ntsim::Knobs();
    if (SystemInformationClass == SystemLoadGdiDriverInSystemSpace)
    {
        if (!cfg.fLoadImageClass)
            return STATUS_INVALID_INFO_CLASS;
        if (SystemInformationLength != sizeof(SYSTEM_GDI_DRIVER_INFORMATION))
            return STATUS_INFO_LENGTH_MISMATCH;
        if (cfg.rcLoadImage)
            return cfg.rcLoadImage;
        return LoadImage(static_cast<SYSTEM_GDI_DRIVER_INFORMATION *>(SystemInformation));
    }
    if (SystemInformationClass == SystemUnloadGdiDriverInformation)
    {
        if (!cfg.fLoadImageClass)
            return STATUS_INVALID_INFO_CLASS;
        if (SystemInformationLength != sizeof(PVOID))
            return STATUS_INFO_LENGTH_MISMATCH;
        if (cfg.rcUnloadImage)
            return cfg.rcUnloadImage;
        return UnloadImage(*static_cast<PVOID *>(SystemInformation));
    }
    return STATUS_INVALID_INFO_CLASS;
}

} // extern "C"
