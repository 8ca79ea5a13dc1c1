// Operation records: written whole beside their name, flushed and renamed, so that a reader
// meets a whole record or none; one line per entry, "<key> <value>", the value with its
// backslashes and line feeds escaped.
#include <server/root/operation-record.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/uuid.h>

#include <filesystem>
#include <system_error>

namespace {

constexpr const char *kszRecordsFolder = "Unfinished";
constexpr const char *kszTempSuffix = "-tmp";

std::string escaped(const char *psz)
{
    std::string str;
    for (; *psz; ++psz)
        if (*psz == '\\')
            str += "\\\\";
        else if (*psz == '\n')
            str += "\\n";
        else
            str += *psz;
    return str;
}

std::string unescaped(const std::string &str)
{
    std::string strOut;
    for (size_t i = 0; i < str.size(); ++i)
        if (str[i] == '\\' && i + 1 < str.size())
            strOut += str[++i] == 'n' ? '\n' : str[i];
        else
            strOut += str[i];
    return strOut;
}

com::Utf8Str recordsFolder(const com::Utf8Str &aHomeFolder)
{
    return com::Utf8StrFmt("%s/%s", aHomeFolder.c_str(), kszRecordsFolder);
}

} // namespace

OperationRecord::OperationRecord(const com::Utf8Str &aHomeFolder, const char *pszOperation)
    : m_strOperation(pszOperation)
{
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    char szUuid[RTUUID_STR_LENGTH];
    RTUuidToStr(&uuid, szUuid, sizeof(szUuid));
    m_strPath = com::Utf8StrFmt("%s/%s-%s", recordsFolder(aHomeFolder).c_str(), pszOperation, szUuid);
}

OperationRecord::~OperationRecord()
{
    if (!m_fKept)
        remove();
}

void OperationRecord::addFile(const com::Utf8Str &aPath)
{
    add("file", aPath);
}

void OperationRecord::addFolder(const com::Utf8Str &aPath)
{
    add("folder", aPath);
}

void OperationRecord::add(const char *pszKey, const com::Utf8Str &aValue)
{
    if (aValue.isNotEmpty())
        m_entries.emplace_back(pszKey, aValue);
}

int OperationRecord::write()
{
    std::string strText = "operation " + m_strOperation + "\n";
    for (const auto &[strKey, strValue] : m_entries)
        strText += strKey + " " + escaped(strValue.c_str()) + "\n";
    com::Utf8Str strFolder(m_strPath);
    strFolder.stripFilename();
    int vrc = RTDirExists(strFolder.c_str()) ? VINF_SUCCESS : RTDirCreateFullPath(strFolder.c_str(), 0700);
    if (RT_FAILURE(vrc))
        return vrc;
    std::string const strTemp = std::string(m_strPath.c_str()) + kszTempSuffix;
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    vrc = RTFileOpen(&hFile, strTemp.c_str(),
                     RTFILE_O_WRITE | RTFILE_O_CREATE_REPLACE | RTFILE_O_DENY_NONE
                         | (uint64_t{0600} << RTFILE_O_CREATE_MODE_SHIFT));
    if (RT_FAILURE(vrc))
        return vrc;
    vrc = RTFileWrite(hFile, strText.data(), strText.size(), nullptr);
    if (RT_SUCCESS(vrc))
        vrc = RTFileFlush(hFile);
    int const vrcClose = RTFileClose(hFile);
    if (RT_SUCCESS(vrc))
        vrc = vrcClose;
    if (RT_SUCCESS(vrc))
        vrc = RTFileRename(strTemp.c_str(), m_strPath.c_str(), RTFILEMOVE_FLAGS_REPLACE);
    if (RT_FAILURE(vrc))
        RTFileDelete(strTemp.c_str());
    else
        m_fWritten = true;
    return vrc;
}

void OperationRecord::writeWhereItCan() noexcept
{
    int const vrc = write();
    if (RT_FAILURE(vrc))
        RTLogRelPrintf("Quillstone: could not write the record of a %s (%Rrc): a server that ends during it leaves "
                       "its files behind\n",
                       m_strOperation.c_str(), vrc);
}

bool OperationRecord::keepWhileFilesExist() noexcept
{
    for (const auto &[strKey, strValue] : m_entries)
        if (strKey == "file" && RTPathExistsEx(strValue.c_str(), RTPATH_F_ON_LINK))
            m_fKept = true;
    return m_fKept;
}

void OperationRecord::remove() noexcept
{
    if (m_fWritten)
        RTFileDelete(m_strPath.c_str());
    m_fWritten = false;
}

std::vector<com::Utf8Str> OperationRecord::Entries::values(const char *pszKey) const
{
    std::vector<com::Utf8Str> list;
    for (const auto &[strKey, strValue] : entries)
        if (strKey == pszKey)
            list.push_back(strValue);
    return list;
}

std::vector<OperationRecord::Entries> OperationRecord::readAll(const com::Utf8Str &aHomeFolder)
{
    namespace fs = std::filesystem;
    std::vector<Entries> records;
    std::error_code ec;
    for (fs::directory_iterator it(recordsFolder(aHomeFolder).c_str(), ec), itEnd; !ec && it != itEnd; it.increment(ec))
    {
        com::Utf8Str const strPath(it->path().c_str());
        // A record still being written when its server ended was never relied on.
        if (it->path().filename().string().ends_with(kszTempSuffix) || !it->is_regular_file(ec))
        {
            RTFileDelete(strPath.c_str());
            continue;
        }
        void *pvText = nullptr;
        size_t cbText = 0;
        int const vrc = RTFileReadAllEx(strPath.c_str(), 0, 16 << 20, 0, &pvText, &cbText);
        if (RT_FAILURE(vrc))
        {
            RTLogRelPrintf("Quillstone: could not read the operation record '%s' (%Rrc)\n", strPath.c_str(), vrc);
            continue;
        }
        std::string const strText(static_cast<const char *>(pvText), cbText);
        RTFileReadAllFree(pvText, cbText);
        Entries record;
        record.strPath = strPath;
        for (size_t off = 0; off < strText.size();)
        {
            size_t offEnd = strText.find('\n', off);
            if (offEnd == std::string::npos)
                offEnd = strText.size();
            std::string const strLine = strText.substr(off, offEnd - off);
            off = offEnd + 1;
            size_t const offSpace = strLine.find(' ');
            if (offSpace == std::string::npos)
                continue;
            std::string const strKey = strLine.substr(0, offSpace);
            std::string const strValue = unescaped(strLine.substr(offSpace + 1));
            if (strKey == "operation")
                record.strOperation = strValue;
            else
                record.entries.emplace_back(strKey, com::Utf8Str(strValue.c_str()));
        }
        records.push_back(std::move(record));
    }
    return records;
}

void OperationRecord::removeRecord(const com::Utf8Str &aPath) noexcept
{
    RTFileDelete(aPath.c_str());
}
