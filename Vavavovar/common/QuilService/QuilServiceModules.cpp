// The module lists of page sharing from "/proc" and "/lib/modules".
#include <QuilService/QuilServiceModules.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <dirent.h>
#include <limits.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

std::string procRoot()
{
    const char *pszFake = std::getenv("QUIL_GUEST_FAKE_PROC");
    return pszFake && *pszFake ? pszFake : "/proc";
}

/** The running kernel's module folder, or the folder QUIL_GUEST_FAKE_KERNEL_MODULES names. */
std::string kernelModulesDir()
{
    const char *pszFake = std::getenv("QUIL_GUEST_FAKE_KERNEL_MODULES");
    if (pszFake && *pszFake)
        return pszFake;
    utsname uts{};
    return uname(&uts) == 0 ? std::string("/lib/modules/") + uts.release : std::string();
}

std::string baseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

/** A kernel module's name as "/proc/modules" gives it: dashes become underscores, no suffix. */
std::string kernelModuleKey(const std::string &file)
{
    std::string name = baseName(file);
    name = name.substr(0, name.find(".ko"));
    for (char &ch : name)
        if (ch == '-')
            ch = '_';
    return name;
}

} // namespace

bool QuilServiceListProcesses(std::vector<uint32_t> *pids)
{
    DIR *pDir = opendir(procRoot().c_str());
    if (!pDir)
        return false;
    while (dirent *pEntry = readdir(pDir))
    {
        char *pszEnd = nullptr;
        unsigned long const u = std::strtoul(pEntry->d_name, &pszEnd, 10);
        if (std::isdigit(static_cast<unsigned char>(pEntry->d_name[0])) && !*pszEnd)
            pids->push_back(static_cast<uint32_t>(u));
    }
    closedir(pDir);
    return true;
}

bool QuilServiceListProcessModules(uint32_t idProcess, std::vector<QuilServiceModuleInfo> *modules)
{
    std::string const dir = procRoot() + "/" + std::to_string(idProcess);
    std::ifstream maps(dir + "/maps");
    if (!maps)
        return false;
    char szExe[PATH_MAX];
    ssize_t const cchExe = readlink((dir + "/exe").c_str(), szExe, sizeof(szExe) - 1);
    std::string const exe = cchExe > 0 ? std::string(szExe, static_cast<size_t>(cchExe)) : std::string();

    // "start-end perms offset dev inode path": a module is the run of mappings of one file that
    // begins with its offset 0; only files with code count. An object whose loaded contents fit
    // in a page maps every segment from the file's first page, so a mapping at offset 0 that
    // goes on where the module's last one ended belongs to it too.
    std::string line;
    QuilServiceModuleInfo current;
    uint64_t uCurrentEnd = 0;
    bool fCode = false;
    auto const flush = [&] {
        if (!current.path.empty() && fCode && current.path != exe)
            modules->push_back(current);
        current = QuilServiceModuleInfo();
        fCode = false;
    };
    while (std::getline(maps, line))
    {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        if (!(in >> range >> perms >> offset >> dev >> inode) || !(in >> path) || path[0] != '/' || perms.size() < 4)
            continue;
        uint64_t const uStart = std::strtoull(range.c_str(), nullptr, 16);
        uint64_t const uEnd = std::strtoull(range.c_str() + range.find('-') + 1, nullptr, 16);
        bool const fContinues = path == current.path
                                && (std::strtoull(offset.c_str(), nullptr, 16) != 0 || uStart == uCurrentEnd);
        if (!fContinues)
        {
            flush();
            current.idProcess = idProcess;
            current.uBase = uStart;
            current.name = baseName(path);
            current.path = path;
        }
        current.cbSize = static_cast<uint32_t>(uEnd - current.uBase);
        uCurrentEnd = uEnd;
        if (perms[2] == 'x')
            fCode = true;
        if (perms[1] != 'w' && perms[3] == 'p' && (perms[0] == 'r' || perms[2] == 'x'))
            current.regions.push_back({uStart, static_cast<uint32_t>(uEnd - uStart)});
    }
    flush();
    return true;
}

bool QuilServiceListKernelModules(std::vector<QuilServiceModuleInfo> *modules)
{
    std::ifstream list(procRoot() + "/modules");
    if (!list)
        return false;
    // The module files by name, from the dependency list of the running kernel.
    std::map<std::string, std::string> files;
    std::string const dir = kernelModulesDir();
    if (!dir.empty())
    {
        std::ifstream dep(dir + "/modules.dep");
        std::string line;
        while (std::getline(dep, line))
        {
            std::string const file = line.substr(0, line.find(':'));
            files.emplace(kernelModuleKey(file), file[0] == '/' ? file : dir + "/" + file);
        }
    }
    // "name size refcount deps state address"
    std::string line;
    while (std::getline(list, line))
    {
        std::istringstream in(line);
        QuilServiceModuleInfo module;
        std::string refs, deps, state, address;
        unsigned long cb = 0;
        if (!(in >> module.name >> cb >> refs >> deps >> state >> address))
            continue;
        module.cbSize = static_cast<uint32_t>(cb);
        module.uBase = std::strtoull(address.c_str(), nullptr, 16);
        auto const it = files.find(module.name);
        if (it != files.end() && access(it->second.c_str(), F_OK) == 0)
            module.path = it->second;
        modules->push_back(module);
    }
    return true;
}
