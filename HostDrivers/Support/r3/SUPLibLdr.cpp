// Loading ring-0 modules: the load request is built from the module file's dynamic symbols;
// the kernel's loader maps the file, and the library sends back what it mapped.
//
// Linux notes:
// - Ring-0 modules are ELF shared objects linked against the driver image. The system loader
//   relocated the image when the driver had it loaded natively, so the prepared bits sent with
//   the load request are the loaded image itself. Without native loading (the driver's own
//   loader) the library cannot prepare the bits and answers VERR_NOT_SUPPORTED.
#include "SUPLibInternal.h"

#include <rt/err.h>
#include <rt/path.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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

int FreeImage(uint64_t pvImageBase)
{
    std::vector<uint8_t> buf(sizeof(SUPFREEADDR));
    reinterpret_cast<SUPFREEADDR *>(buf.data())->uAddr = pvImageBase;
    return suplibStatus(suplibRequest(SUP_IOCTL_LDR_FREE, buf, sizeof(SUPFREEADDR), sizeof(SUPIOCTLHDR)), buf);
}

} // namespace

int SUPR3LoadModule(const char *pszFilename, const char *pszModule, void **ppvImageBase,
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
    strncpy(pOpen->u.In.szName, pszModule, sizeof(pOpen->u.In.szName) - 1);
    strncpy(pOpen->u.In.szFilename, szPath, sizeof(pOpen->u.In.szFilename) - 1);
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
    if (addr("VMMR0EntryEx"))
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
    memcpy(pLoad->abImage, reinterpret_cast<const void *>(uintptr_t(uBase)), cbBits);
    if (!aSyms.empty())
        memcpy(pLoad->abImage + pLoad->offSymbols, aSyms.data(), aSyms.size() * sizeof(SUPLDRSYM));
    memcpy(pLoad->abImage + pLoad->offStrTab, strTab.data(), strTab.size());
    rc = suplibStatus(suplibRequest(SUP_IOCTL_LDR_LOAD, load, uint32_t(load.size()), sizeof(SUPIOCTLHDR)), load);
    if (RT_FAILURE(rc))
    {
        FreeImage(uBase);
        return RTErrInfoSetF(pErrInfo, rc, "SUP_IOCTL_LDR_LOAD failed for '%s'", pszModule);
    }
    *ppvImageBase = reinterpret_cast<void *>(uintptr_t(uBase));
    return VINF_SUCCESS;
}

int SUPR3FreeModule(void *pvImageBase) noexcept
{
    return FreeImage(reinterpret_cast<uintptr_t>(pvImageBase));
}
