// The registry stand-in's store: one text file, replaced whole by every write.
//
// File format: a first line "QuilCOM registry 1", then one line per key ("K\t<path>") followed
// by its values ("V\t<name>\t<value>"). Backslash, tab and line feed inside names and values
// are written as "\\", "\t" and "\n"; key paths keep their '\' separators unescaped because a
// path never holds a tab or a line feed.
//
// Linux notes:
// - The store is a per-user file (QUIL_COM_REGISTRY overrides it) instead of a system
//   database: it is never placed next to the programs, which are unwritable when installed
//   and shared by parallel test runs.
// - Values are strings only: registration writes nothing else.
#include <com/registry.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace com {

namespace {

constexpr char g_szMagic[] = "QuilCOM registry 1";

std::atomic<uint64_t> g_cRegistryReads{0};

char asciiLower(char ch) noexcept
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool validKey(const std::string &strKey)
{
    if (strKey.empty() || strKey.front() == '\\' || strKey.back() == '\\' || strKey.find("\\\\") != std::string::npos)
        return false;
    return strKey.find_first_of("\t\n") == std::string::npos;
}

std::string escape(const std::string &str)
{
    std::string strOut;
    strOut.reserve(str.size());
    for (char ch : str)
    {
        switch (ch)
        {
            case '\\': strOut += "\\\\"; break;
            case '\t': strOut += "\\t"; break;
            case '\n': strOut += "\\n"; break;
            default: strOut += ch; break;
        }
    }
    return strOut;
}

bool unescape(std::string_view str, std::string &rstrOut)
{
    rstrOut.clear();
    for (size_t i = 0; i < str.size(); ++i)
    {
        if (str[i] != '\\')
        {
            rstrOut += str[i];
            continue;
        }
        if (++i == str.size())
            return false;
        switch (str[i])
        {
            case '\\': rstrOut += '\\'; break;
            case 't': rstrOut += '\t'; break;
            case 'n': rstrOut += '\n'; break;
            default: return false;
        }
    }
    return true;
}

/** Closes a descriptor at scope end (which also drops a flock on it). */
class FdHolder
{
public:
    explicit FdHolder(int fd) noexcept : m_fd(fd) {}
    FdHolder(const FdHolder &) = delete;
    FdHolder &operator=(const FdHolder &) = delete;
    ~FdHolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

bool readFile(const std::string &strPath, std::string &rstrText, bool &rfMissing)
{
    rstrText.clear();
    rfMissing = false;
    FdHolder fd(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
    {
        rfMissing = errno == ENOENT;
        return rfMissing;
    }
    char achBuf[16384];
    for (;;)
    {
        ssize_t const cb = ::read(fd.get(), achBuf, sizeof(achBuf));
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0)
            return false;
        if (cb == 0)
            return true;
        rstrText.append(achBuf, static_cast<size_t>(cb));
    }
}

bool writeAll(int fd, const std::string &strText)
{
    size_t off = 0;
    while (off < strText.size())
    {
        ssize_t const cb = ::write(fd, strText.data() + off, strText.size() - off);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            return false;
        off += static_cast<size_t>(cb);
    }
    return true;
}

/** Creates the folders above strPath that are missing (private to the user). */
void createParents(const std::string &strPath)
{
    for (size_t off = strPath.find('/', 1); off != std::string::npos; off = strPath.find('/', off + 1))
        ::mkdir(strPath.substr(0, off).c_str(), 0700);
}

} // namespace

bool RegistryNameLess::operator()(const std::string &a, const std::string &b) const noexcept
{
    size_t const cch = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < cch; ++i)
    {
        char const chA = asciiLower(a[i]);
        char const chB = asciiLower(b[i]);
        if (chA != chB)
            return static_cast<unsigned char>(chA) < static_cast<unsigned char>(chB);
    }
    return a.size() < b.size();
}

bool RegistryTree::createKey(const std::string &strKey)
{
    if (!validKey(strKey))
        return false;
    for (size_t off = strKey.find('\\'); off != std::string::npos; off = strKey.find('\\', off + 1))
        m_keys.try_emplace(strKey.substr(0, off));
    m_keys.try_emplace(strKey);
    return true;
}

bool RegistryTree::keyExists(const std::string &strKey) const
{
    return m_keys.count(strKey) != 0;
}

bool RegistryTree::deleteKey(const std::string &strKey)
{
    auto it = m_keys.find(strKey);
    if (it == m_keys.end())
        return false;
    // Sub-keys sort right after their parent's "<path>\" prefix only when compared that way,
    // so test every key after it for the prefix instead of relying on the order.
    std::string const strPrefix = strKey + '\\';
    RegistryNameLess const less;
    for (auto itSub = m_keys.begin(); itSub != m_keys.end();)
    {
        const std::string &strName = itSub->first;
        bool const fSub = strName.size() > strPrefix.size() && !less(strName.substr(0, strPrefix.size()), strPrefix) &&
                          !less(strPrefix, strName.substr(0, strPrefix.size()));
        itSub = fSub ? m_keys.erase(itSub) : std::next(itSub);
    }
    m_keys.erase(strKey);
    return true;
}

bool RegistryTree::setValue(const std::string &strKey, const std::string &strName, const std::string &strValue)
{
    if (!createKey(strKey))
        return false;
    m_keys[strKey][strName] = strValue;
    return true;
}

const std::string *RegistryTree::value(const std::string &strKey, const std::string &strName) const
{
    const RegistryValues *pValues = values(strKey);
    if (!pValues)
        return nullptr;
    auto it = pValues->find(strName);
    return it == pValues->end() ? nullptr : &it->second;
}

const RegistryValues *RegistryTree::values(const std::string &strKey) const
{
    auto it = m_keys.find(strKey);
    return it == m_keys.end() ? nullptr : &it->second;
}

std::string RegistryTree::serialize() const
{
    std::string strText = g_szMagic;
    strText += '\n';
    for (const auto &[strKey, values] : m_keys)
    {
        strText += "K\t" + strKey + '\n';
        for (const auto &[strName, strValue] : values)
            strText += "V\t" + escape(strName) + '\t' + escape(strValue) + '\n';
    }
    return strText;
}

bool RegistryTree::parse(const std::string &strText)
{
    size_t off = strText.find('\n');
    if (off == std::string::npos || strText.compare(0, off, g_szMagic) != 0)
        return false;
    // Keys come in the order serialize() writes them, each after its parent, so every key is
    // added at the end of the map without a search.
    decltype(m_keys) keys;
    RegistryValues *pValues = nullptr;
    for (++off; off < strText.size();)
    {
        size_t const offEnd = strText.find('\n', off);
        if (offEnd == std::string::npos)
            return false; // a store always ends with a line feed
        std::string_view const line(strText.data() + off, offEnd - off);
        off = offEnd + 1;
        if (line.starts_with("K\t"))
        {
            std::string strKey(line.substr(2));
            if (!validKey(strKey))
                return false;
            pValues = &keys.emplace_hint(keys.end(), std::move(strKey), RegistryValues())->second;
        }
        else if (line.starts_with("V\t") && pValues)
        {
            size_t const offTab = line.find('\t', 2);
            std::string strName, strValue;
            if (offTab == std::string_view::npos || !unescape(line.substr(2, offTab - 2), strName) ||
                !unescape(line.substr(offTab + 1), strValue))
                return false;
            (*pValues)[std::move(strName)] = std::move(strValue);
        }
        else
            return false;
    }
    m_keys = std::move(keys);
    return true;
}

std::string registryPath()
{
    const char *pszPath = ::getenv("QUIL_COM_REGISTRY");
    if (pszPath && *pszPath)
        return pszPath;
    const char *pszConfig = ::getenv("XDG_CONFIG_HOME");
    if (pszConfig && *pszConfig == '/')
        return std::string(pszConfig) + "/quillstone/com-registry";
    const char *pszHome = ::getenv("HOME");
    if (pszHome && *pszHome == '/')
        return std::string(pszHome) + "/.config/quillstone/com-registry";
    return std::string();
}

uint64_t registryReadCount() noexcept
{
    return g_cRegistryReads.load(std::memory_order_relaxed);
}

HRESULT registryRead(const std::string &strPath, RegistryTree &rTree)
{
    g_cRegistryReads.fetch_add(1, std::memory_order_relaxed);
    if (strPath.empty())
        return REGDB_E_READREGDB;
    std::string strText;
    bool fMissing = false;
    if (!readFile(strPath, strText, fMissing))
        return REGDB_E_READREGDB;
    if (fMissing)
    {
        rTree = RegistryTree();
        return S_OK;
    }
    return rTree.parse(strText) ? S_OK : REGDB_E_READREGDB;
}

HRESULT registryUpdate(const std::string &strPath, const std::function<HRESULT(RegistryTree &)> &fnChange)
{
    if (strPath.empty())
        return REGDB_E_WRITEREGDB;
    createParents(strPath);
    // The lock sits on a file of its own: the store itself is replaced by every write, and a
    // writer waiting on the replaced file would read a stale store and drop the other's keys.
    FdHolder lockFd(::open((strPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lockFd.get() < 0)
        return REGDB_E_WRITEREGDB;
    int rc;
    do
        rc = ::flock(lockFd.get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return REGDB_E_WRITEREGDB;

    RegistryTree tree;
    HRESULT hrc = registryRead(strPath, tree);
    if (FAILED(hrc))
        return hrc;
    hrc = fnChange(tree);
    if (hrc != S_OK)
        return hrc;

    std::string strTemp = strPath + ".XXXXXX";
    FdHolder tempFd(::mkostemp(strTemp.data(), O_CLOEXEC));
    if (tempFd.get() < 0)
        return REGDB_E_WRITEREGDB;
    // Nothing is lost on a crash: the store is replaced only by a complete, synced file.
    if (!writeAll(tempFd.get(), tree.serialize()) || ::fsync(tempFd.get()) != 0 ||
        ::rename(strTemp.c_str(), strPath.c_str()) != 0)
    {
        ::unlink(strTemp.c_str());
        return REGDB_E_WRITEREGDB;
    }
    return S_OK;
}

HRESULT RegCreateKey(const std::string &strKey)
{
    return registryUpdate(registryPath(), [&](RegistryTree &rTree) {
        return rTree.createKey(strKey) ? S_OK : E_INVALIDARG;
    });
}

HRESULT RegOpenKey(const std::string &strKey)
{
    RegistryTree tree;
    HRESULT hrc = registryRead(registryPath(), tree);
    if (FAILED(hrc))
        return hrc;
    return tree.keyExists(strKey) ? S_OK : REGDB_E_KEYMISSING;
}

HRESULT RegDeleteKey(const std::string &strKey)
{
    return registryUpdate(registryPath(), [&](RegistryTree &rTree) {
        return rTree.deleteKey(strKey) ? S_OK : REGDB_E_KEYMISSING;
    });
}

HRESULT RegSetValue(const std::string &strKey, const std::string &strName, const std::string &strValue)
{
    return registryUpdate(registryPath(), [&](RegistryTree &rTree) {
        return rTree.setValue(strKey, strName, strValue) ? S_OK : E_INVALIDARG;
    });
}

HRESULT RegQueryValue(const std::string &strKey, const std::string &strName, std::string &rstrValue)
{
    RegistryTree tree;
    HRESULT hrc = registryRead(registryPath(), tree);
    if (FAILED(hrc))
        return hrc;
    const std::string *pstrValue = tree.value(strKey, strName);
    if (!pstrValue)
        return REGDB_E_KEYMISSING;
    rstrValue = *pstrValue;
    return S_OK;
}

} // namespace com
