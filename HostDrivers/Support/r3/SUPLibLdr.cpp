// Loading ring-0 modules: the load request is built from the module file's dynamic symbols;
// the kernel's loader maps the file, and the library sends back what it mapped.
//
// Linux notes:
// - Ring-0 modules are ELF shared objects linked against the driver image. The system loader
//   relocated the image when the driver had it loaded natively, so the prepared bits sent with
//   the load request are the loaded image itself. Without native loading (the driver's own
//   loader) the library cannot prepare the bits and answers VERR_NOT_SUPPORTED.
// - SUPR3CallR0Service does not go through the driver (which answers SUP_IOCTL_CALL_SERVICE
//   with VERR_NOT_IMPLEMENTED): it runs the handler the driver reported for the module in the
//   calling process's kernel context, through the simulated kernel, on a copy of the request.
#include "SUPLibInternal.h"

#include <rt/err.h>
#include <rt/path.h>
#include <rt/string.h>

#include <nt/sim.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

namespace {

/** What the library needs from the module file. */
struct ModuleInfo
{
    uint64_t uVAddrMin = UINT64_MAX, uVAddrEnd = 0;
    std::map<std::string, uint64_t> symbols;   ///< defined dynamic symbols by name, file addresses
};

int ReadModule(const char *pszFilename, ModuleInfo *pInfo, PRTERRORINFO pErrInfo)
{
    std::ifstream file(pszFilename, std::ios::binary);
    if (!file)
        return RTErrInfoSetF(pErrInfo, VERR_FILE_NOT_FOUND, "Cannot open '%s'", pszFilename);
    std::vector<uint8_t> ab((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto fits = [&](uint64_t off, uint64_t cb) { return off <= ab.size() && cb <= ab.size() - off; };
    if (!fits(0, sizeof(Elf64_Ehdr)) || memcmp(ab.data(), ELFMAG, SELFMAG) != 0 || ab[EI_CLASS] != ELFCLASS64)
        return RTErrInfoSetF(pErrInfo, VERR_INVALID_EXE_SIGNATURE, "'%s' is not a 64-bit ELF object", pszFilename);
    Elf64_Ehdr ehdr;
    memcpy(&ehdr, ab.data(), sizeof(ehdr));
    if (!fits(ehdr.e_phoff, uint64_t(ehdr.e_phnum) * sizeof(Elf64_Phdr)) ||
        !fits(ehdr.e_shoff, uint64_t(ehdr.e_shnum) * sizeof(Elf64_Shdr)))
        return RTErrInfoSetF(pErrInfo, VERR_BAD_EXE_FORMAT, "'%s' has bad headers", pszFilename);
    for (unsigned i = 0; i < ehdr.e_phnum; i++)
    {
        Elf64_Phdr ph;
        memcpy(&ph, &ab[ehdr.e_phoff + i * sizeof(ph)], sizeof(ph));
        if (ph.p_type == PT_LOAD)
        {
            pInfo->uVAddrMin = std::min(pInfo->uVAddrMin, ph.p_vaddr);
            pInfo->uVAddrEnd = std::max(pInfo->uVAddrEnd, ph.p_vaddr + ph.p_memsz);
        }
    }
    for (unsigned i = 0; i < ehdr.e_shnum; i++)
    {
        Elf64_Shdr sh;
        memcpy(&sh, &ab[ehdr.e_shoff + i * sizeof(sh)], sizeof(sh));
        if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= ehdr.e_shnum)
            continue;
        Elf64_Shdr strsh;
        memcpy(&strsh, &ab[ehdr.e_shoff + sh.sh_link * sizeof(strsh)], sizeof(strsh));
        if (!fits(sh.sh_offset, sh.sh_size) || !fits(strsh.sh_offset, strsh.sh_size))
            return RTErrInfoSetF(pErrInfo, VERR_BAD_EXE_FORMAT, "'%s' has a bad symbol table", pszFilename);
        for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym))
        {
            Elf64_Sym sym;
            memcpy(&sym, &ab[sh.sh_offset + off], sizeof(sym));
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strsh.sh_size ||
                (ELF64_ST_TYPE(sym.st_info) != STT_FUNC && ELF64_ST_TYPE(sym.st_info) != STT_OBJECT))
                continue;
            const char *pszName = reinterpret_cast<const char *>(&ab[strsh.sh_offset + sym.st_name]);
            size_t const cchMax = strsh.sh_size - sym.st_name;
            pInfo->symbols.emplace(std::string(pszName, strnlen(pszName, cchMax)), sym.st_value);
        }
    }
    if (pInfo->uVAddrEnd <= pInfo->uVAddrMin)
        return RTErrInfoSetF(pErrInfo, VERR_BAD_EXE_FORMAT, "'%s' has nothing to load", pszFilename);
    return VINF_SUCCESS;
}

using PFNSUPR0SERVICEREQHANDLER = int (*)(PSUPDRVSESSION pSession, uint32_t uOperation, uint64_t u64Arg,
                                          SUPREQPACKETHDR *pReqHdr);

/** A loaded service module and its request handler. */
struct ServiceModule
{
    char szName[32];
    void *pvImageBase;
    PFNSUPR0SERVICEREQHANDLER pfnHandler;
};
std::mutex g_ServiceLock;
std::vector<ServiceModule> g_aServices;

int FreeImage(uint64_t pvImageBase)
{
    std::vector<uint8_t> buf(sizeof(SUPFREEADDR));
    reinterpret_cast<SUPFREEADDR *>(buf.data())->uAddr = pvImageBase;
    return suplibStatus(suplibRequest(SUP_IOCTL_LDR_FREE, buf, sizeof(SUPFREEADDR), sizeof(SUPIOCTLHDR)), buf);
}

} // namespace

/** Loads a module; a service module names its request handler, a monitor module does not. */
static int LoadModule(const char *pszFilename, const char *pszModule, const char *pszSrvReqHandler, void **ppvImageBase,
               PRTERRORINFO pErrInfo) noexcept
{
    if (!pszFilename || !pszModule || !ppvImageBase)
        return VERR_INVALID_POINTER;
    *ppvImageBase = nullptr;
    char szPath[260];
    int rc = RTPathAbs(pszFilename, szPath, sizeof(szPath));
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, rc, "Bad module path '%s'", pszFilename);
    ModuleInfo info;
    rc = ReadModule(szPath, &info, pErrInfo);
    if (RT_FAILURE(rc))
        return rc;

    // The symbol and string tables, offsets from the image's first byte.
    uint32_t const cbBits = uint32_t(info.uVAddrEnd - info.uVAddrMin);
    std::vector<SUPLDRSYM> aSyms;
    std::string strTab;
    for (const auto &[name, uValue] : info.symbols)
    {
        aSyms.push_back({uint32_t(strTab.size()), uint32_t(uValue - info.uVAddrMin)});
        strTab += name;
        strTab += '\0';
    }
    uint32_t const cbWithTabs = cbBits + uint32_t(aSyms.size() * sizeof(SUPLDRSYM) + strTab.size());

    std::vector<uint8_t> open(sizeof(SUPLDROPEN));
    auto *pOpen = reinterpret_cast<SUPLDROPEN *>(open.data());
    pOpen->u.In.cbImageWithTabs = cbWithTabs;
    pOpen->u.In.cbImageBits = cbBits;
    RTStrCopy(pOpen->u.In.szName, sizeof(pOpen->u.In.szName), pszModule);
    RTStrCopy(pOpen->u.In.szFilename, sizeof(pOpen->u.In.szFilename), szPath);
    rc = suplibStatus(suplibRequest(SUP_IOCTL_LDR_OPEN, open, sizeof(SUPLDROPEN), 40), open);
    if (RT_FAILURE(rc))
        return RTErrInfoSetF(pErrInfo, rc, "SUP_IOCTL_LDR_OPEN failed for '%s'", pszModule);
    pOpen = reinterpret_cast<SUPLDROPEN *>(open.data());
    uint64_t const uBase = pOpen->u.Out.pvImageBase;
    if (!pOpen->u.Out.fNeedsLoading)
    {
        *ppvImageBase = reinterpret_cast<void *>(uintptr_t(uBase));
        return VINF_SUCCESS;
    }
    if (!pOpen->u.Out.fNativeLoader)
    {
        FreeImage(uBase);
        return RTErrInfoSetF(pErrInfo, VERR_NOT_SUPPORTED, "'%s' needs bits this library cannot prepare", pszModule);
    }

    auto addr = [&](const char *pszSym) -> uint64_t {
        auto it = info.symbols.find(pszSym);
        return it == info.symbols.end() ? 0 : uBase + (it->second - info.uVAddrMin);
    };
    std::vector<uint8_t> load(SUP_IOCTL_LDR_LOAD_SIZE_HDR + cbWithTabs);
    auto *pLoad = reinterpret_cast<SUPLDRLOAD *>(load.data());
    pLoad->pfnModuleInit = addr("ModuleInit");
    pLoad->pfnModuleTerm = addr("ModuleTerm");
    if (pszSrvReqHandler)
    {
        pLoad->eEPType = SUPIMAGE_ENTRY_SERVICE;
        pLoad->auEntries[0] = addr(pszSrvReqHandler);
        if (!pLoad->auEntries[0])
        {
            FreeImage(uBase);
            return RTErrInfoSetF(pErrInfo, VERR_SYMBOL_NOT_FOUND, "'%s' has no '%s'", pszModule, pszSrvReqHandler);
        }
    }
    else if (addr("VMMR0EntryEx"))
    {
        pLoad->eEPType = SUPIMAGE_ENTRY_VMMR0;
        pLoad->auEntries[0] = uBase;
        pLoad->auEntries[1] = addr("VMMR0EntryInt");
        pLoad->auEntries[2] = addr("VMMR0EntryFast");
        pLoad->auEntries[3] = addr("VMMR0EntryEx");
    }
    pLoad->pvImageBase = uBase;
    pLoad->cbImageBits = cbBits;
    pLoad->offSymbols = cbBits;
    pLoad->cSymbols = uint32_t(aSyms.size());
    pLoad->offStrTab = cbBits + uint32_t(aSyms.size() * sizeof(SUPLDRSYM));
    pLoad->cbStrTab = uint32_t(strTab.size());
    pLoad->cbImageWithTabs = cbWithTabs;
    // The kernel mapped the image into this process's view: its bytes are the prepared bits.
    // The image runs past the record's declared array; address it through a plain pointer.
    uint8_t *const pbImage = pLoad->abImage;
    memcpy(pbImage, reinterpret_cast<const void *>(uintptr_t(uBase)), cbBits);
    if (!aSyms.empty())
        memcpy(pbImage + pLoad->offSymbols, aSyms.data(), aSyms.size() * sizeof(SUPLDRSYM));
    memcpy(pbImage + pLoad->offStrTab, strTab.data(), strTab.size());
    rc = suplibStatus(suplibRequest(SUP_IOCTL_LDR_LOAD, load, uint32_t(load.size()), sizeof(SUPIOCTLHDR)), load);
    if (RT_FAILURE(rc))
    {
        FreeImage(uBase);
        return RTErrInfoSetF(pErrInfo, rc, "SUP_IOCTL_LDR_LOAD failed for '%s'", pszModule);
    }
    *ppvImageBase = reinterpret_cast<void *>(uintptr_t(uBase));
    return VINF_SUCCESS;
}

int SUPR3LoadModule(const char *pszFilename, const char *pszModule, void **ppvImageBase,
                    PRTERRORINFO pErrInfo) noexcept
{
    return LoadModule(pszFilename, pszModule, nullptr, ppvImageBase, pErrInfo);
}

int SUPR3LoadServiceModule(const char *pszFilename, const char *pszModule, const char *pszSrvReqHandler,
                           void **ppvImageBase) noexcept
{
    if (!pszSrvReqHandler || !ppvImageBase)
        return VERR_INVALID_POINTER;
    if (strlen(pszModule ? pszModule : "") >= sizeof(ServiceModule::szName) || strlen(pszSrvReqHandler) >= 64)
        return VERR_INVALID_PARAMETER;
    int rc = LoadModule(pszFilename, pszModule, pszSrvReqHandler, ppvImageBase, nullptr);
    if (RT_FAILURE(rc))
        return rc;
    // The handler's address as the driver knows it.
    std::vector<uint8_t> buf(sizeof(SUPLDRGETSYMBOL));
    auto *pReq = reinterpret_cast<SUPLDRGETSYMBOL *>(buf.data());
    pReq->u.In.pvImageBase = reinterpret_cast<uintptr_t>(*ppvImageBase);
    RTStrCopy(pReq->u.In.szSymbol, sizeof(pReq->u.In.szSymbol), pszSrvReqHandler);
    rc = suplibStatus(suplibRequest(SUP_IOCTL_LDR_GET_SYMBOL, buf, sizeof(SUPLDRGETSYMBOL), 32), buf);
    if (RT_FAILURE(rc))
    {
        SUPR3FreeModule(*ppvImageBase);
        *ppvImageBase = nullptr;
        return rc;
    }
    ServiceModule mod{};
    RTStrCopy(mod.szName, sizeof(mod.szName), pszModule);
    mod.pvImageBase = *ppvImageBase;
    mod.pfnHandler = reinterpret_cast<PFNSUPR0SERVICEREQHANDLER>(
        uintptr_t(reinterpret_cast<SUPLDRGETSYMBOL *>(buf.data())->u.Out.pvSymbol));
    std::lock_guard<std::mutex> lock(g_ServiceLock);
    for (ServiceModule &old : g_aServices)
        if (!strcmp(old.szName, mod.szName))
        {
            old = mod;
            return VINF_SUCCESS;
        }
    g_aServices.push_back(mod);
    return VINF_SUCCESS;
}

int SUPR3CallR0Service(const char *pszService, size_t cchService, uint32_t uOperation, uint64_t u64Arg,
                       SUPREQPACKETHDR *pReqHdr) noexcept
{
    if (!pszService)
        return VERR_INVALID_POINTER;
    if (pReqHdr && (pReqHdr->u32Magic != SUPR0SERVICEREQHDR_MAGIC || pReqHdr->cbReq < sizeof(SUPREQPACKETHDR)))
        return VERR_INVALID_PARAMETER;
    std::string const strName(pszService, strnlen(pszService, cchService));
    PFNSUPR0SERVICEREQHANDLER pfnHandler = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_ServiceLock);
        for (const ServiceModule &mod : g_aServices)
            if (strName == mod.szName)
                pfnHandler = mod.pfnHandler;
    }
    if (!pfnHandler)
        return VERR_MODULE_NOT_FOUND;
    ntsim::Process *pProcess = suplibProcess();
    if (!pProcess)
        return VERR_WRONG_ORDER;
    // The handler runs in the kernel on a copy of the request, as a device-control handler
    // works on the system buffer, and the copy goes back afterwards.
    struct Call
    {
        PFNSUPR0SERVICEREQHANDLER pfn;
        PSUPDRVSESSION pSession;
        uint32_t uOperation;
        uint64_t u64Arg;
        SUPREQPACKETHDR *pReqHdr;
        int rc;
    } call{pfnHandler, suplibSession(), uOperation, u64Arg, pReqHdr, VERR_INTERNAL_ERROR};
    pProcess->CallKernel(
        [](void *pv) {
            auto *p = static_cast<Call *>(pv);
            std::vector<uint8_t> req;
            if (p->pReqHdr)
                req.assign(reinterpret_cast<uint8_t *>(p->pReqHdr), reinterpret_cast<uint8_t *>(p->pReqHdr) + p->pReqHdr->cbReq);
            p->rc = p->pfn(p->pSession, p->uOperation, p->u64Arg,
                           p->pReqHdr ? reinterpret_cast<SUPREQPACKETHDR *>(req.data()) : nullptr);
            if (p->pReqHdr)
                memcpy(p->pReqHdr, req.data(), req.size());
        },
        &call);
    return call.rc;
}

int SUPR3FreeModule(void *pvImageBase) noexcept
{
    {
        std::lock_guard<std::mutex> lock(g_ServiceLock);
        std::erase_if(g_aServices, [pvImageBase](const ServiceModule &mod) { return mod.pvImageBase == pvImageBase; });
    }
    return FreeImage(reinterpret_cast<uintptr_t>(pvImageBase));
}
