// The session's metrics, the computer name, the local accounts, the security authority's
// package look-up, and the stand-in's settings.
//
// Linux notes:
// - Whether the session is remote is a setting of this stand-in, never guessed from how the
//   process was started.
// - The computer name is the host's name up to its first dot, in capitals, unless set.
// - The local accounts are the test account table's, a few per call.
#include <logon/logon-system.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> g_iRemoteSession{-1};
std::mutex g_settingsMutex;
std::optional<std::u16string> g_computerName;
thread_local uint32_t t_uLastError = 0;

/** Accounts per NetUserEnum call, so that callers go through ERROR_MORE_DATA. */
constexpr size_t kcAccountsPerCall = 2;

std::u16string computerName()
{
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        if (g_computerName)
            return *g_computerName;
    }
    if (const char *psz = std::getenv("QUIL_LOGON_COMPUTER_NAME"))
        return logon::toUtf16(psz);
    char szHost[256] = "";
    if (gethostname(szHost, sizeof(szHost) - 1) != 0)
        return u"QUILGUEST";
    std::string host(szHost);
    host = host.substr(0, host.find('.'));
    for (char &ch : host)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return logon::toUtf16(host);
}

char16_t foldCase(char16_t ch)
{
    if ((ch >= u'a' && ch <= u'z') || (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7))
        return static_cast<char16_t>(ch - 0x20);
    return ch;
}

} // namespace

int GetSystemMetrics(int nIndex) noexcept
{
    if (nIndex != SM_REMOTESESSION)
        return 0;
    int const iSet = g_iRemoteSession.load();
    if (iSet >= 0)
        return iSet;
    const char *psz = std::getenv("QUIL_LOGON_REMOTE_SESSION");
    return psz && std::strcmp(psz, "1") == 0 ? 1 : 0;
}

uint32_t GetLastError() noexcept
{
    return t_uLastError;
}

bool GetComputerNameW(char16_t *pwszBuffer, uint32_t *pcch) noexcept
{
    std::u16string const name = computerName();
    if (!pcch || !pwszBuffer || *pcch < name.size() + 1)
    {
        if (pcch)
            *pcch = static_cast<uint32_t>(name.size() + 1);
        t_uLastError = QUIL_LOGON_ERROR_BUFFER_OVERFLOW;
        return false;
    }
    std::copy(name.begin(), name.end(), pwszBuffer);
    pwszBuffer[name.size()] = u'\0';
    *pcch = static_cast<uint32_t>(name.size());
    return true;
}

uint32_t NetUserEnum(const char16_t *pwszServer, uint32_t uLevel, uint32_t fFilter, uint8_t **ppbBuf,
                     uint32_t cbPrefMax, uint32_t *pcRead, uint32_t *pcTotal, uint32_t *puResume) noexcept
{
    (void)cbPrefMax;
    constexpr uint32_t kErrorInvalidLevel = 124, kErrorInvalidParameter = 87;
    if (pwszServer || !ppbBuf || !pcRead || !pcTotal)
        return kErrorInvalidParameter;
    if (uLevel != 2)
        return kErrorInvalidLevel;
    *ppbBuf = nullptr;
    *pcRead = *pcTotal = 0;
    std::vector<logon::Account> accounts;
    if (!(fFilter & FILTER_NORMAL_ACCOUNT) || !logon::readAccounts({}, &accounts).empty())
        return NERR_Success;   // no table: no accounts
    size_t const iFirst = puResume ? *puResume : 0;
    size_t const iEnd = std::min(accounts.size(), iFirst + kcAccountsPerCall);
    if (iFirst >= accounts.size())
        return NERR_Success;
    // One block: the records, then the strings.
    size_t cb = (iEnd - iFirst) * sizeof(USER_INFO_2);
    for (size_t i = iFirst; i < iEnd; i++)
        cb += (accounts[i].user.size() + accounts[i].fullName.size() + 2) * sizeof(char16_t);
    auto *pb = static_cast<uint8_t *>(std::calloc(1, cb));
    if (!pb)
        return 8;   // not enough memory
    auto *paInfo = reinterpret_cast<USER_INFO_2 *>(pb);
    auto *pwsz = reinterpret_cast<char16_t *>(pb + (iEnd - iFirst) * sizeof(USER_INFO_2));
    for (size_t i = iFirst; i < iEnd; i++)
    {
        USER_INFO_2 &info = paInfo[i - iFirst];
        info.usri2_name = pwsz;
        pwsz = std::copy(accounts[i].user.begin(), accounts[i].user.end(), pwsz) + 1;
        info.usri2_full_name = pwsz;
        pwsz = std::copy(accounts[i].fullName.begin(), accounts[i].fullName.end(), pwsz) + 1;
    }
    *ppbBuf = pb;
    *pcRead = static_cast<uint32_t>(iEnd - iFirst);
    *pcTotal = static_cast<uint32_t>(accounts.size() - iFirst);
    if (puResume)
        *puResume = static_cast<uint32_t>(iEnd);
    return iEnd < accounts.size() ? QUIL_LOGON_ERROR_MORE_DATA : NERR_Success;
}

uint32_t NetApiBufferFree(void *pv) noexcept
{
    std::free(pv);
    return NERR_Success;
}

int StrCmpIW(const char16_t *pwsz1, const char16_t *pwsz2) noexcept
{
    for (;; pwsz1++, pwsz2++)
    {
        char16_t const ch1 = foldCase(*pwsz1), ch2 = foldCase(*pwsz2);
        if (ch1 != ch2)
            return ch1 < ch2 ? -1 : 1;
        if (!ch1)
            return 0;
    }
}

int32_t LsaConnectUntrusted(LSA_HANDLE *phLsa) noexcept
{
    static int s_iConnection;
    *phLsa = &s_iConnection;
    return 0;
}

int32_t LsaLookupAuthenticationPackage(LSA_HANDLE hLsa, const LSA_STRING *pName, uint32_t *puPackage) noexcept
{
    if (!hLsa || !pName || !pName->Buffer || !puPackage)
        return static_cast<int32_t>(0xC000000D);   // invalid parameter
    if (std::string(pName->Buffer, pName->Length) != "Negotiate")
        return QUIL_STATUS_NO_SUCH_PACKAGE;
    *puPackage = kQuilNegotiatePackageId;
    return 0;
}

int32_t LsaDeregisterLogonProcess(LSA_HANDLE hLsa) noexcept
{
    (void)hLsa;
    return 0;
}

namespace logon {

void setRemoteSession(bool fRemote) noexcept
{
    g_iRemoteSession.store(fRemote ? 1 : 0);
}

void setComputerName(const std::u16string &name)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_computerName = name;
}

Account::~Account()
{
    std::fill(password.begin(), password.end(), u'\0');
}

std::string readAccounts(const std::string &pathIn, std::vector<Account> *pAccounts)
{
    pAccounts->clear();
    std::string path = pathIn;
    if (path.empty())
    {
        const char *psz = std::getenv("QUIL_LOGON_ACCOUNTS");
        if (!psz || !*psz)
            return "no account table is set";
        path = psz;
    }
    std::ifstream file(path, std::ios::binary);
    struct stat st;
    if (!file || stat(path.c_str(), &st) != 0)
        return "cannot read the account table " + path;
    if (st.st_uid != getuid() || (st.st_mode & 077))
        return "the account table " + path + " must be yours and readable by nobody else (0600)";
    std::string line;
    while (std::getline(file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> parts;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t'))
            parts.push_back(part);
        Account account;
        if (parts.size() > 0)
            account.user = toUtf16(parts[0]);
        if (parts.size() > 1)
            account.domain = toUtf16(parts[1]);
        if (parts.size() > 2)
            account.password = toUtf16(parts[2]);
        if (parts.size() > 3)
            account.fullName = toUtf16(parts[3]);
        std::fill(line.begin(), line.end(), '\0');
        for (std::string &each : parts)
            std::fill(each.begin(), each.end(), '\0');
        pAccounts->push_back(account);
    }
    return {};
}

std::u16string toUtf16(const std::string &str)
{
    std::u16string out;
    for (size_t i = 0; i < str.size();)
    {
        auto const b = static_cast<unsigned char>(str[i]);
        uint32_t cp = 0xFFFD;
        size_t cb = 1;
        if (b < 0x80)
            cp = b;
        else if ((b & 0xE0) == 0xC0)
            cp = b & 0x1F, cb = 2;
        else if ((b & 0xF0) == 0xE0)
            cp = b & 0x0F, cb = 3;
        else if ((b & 0xF8) == 0xF0)
            cp = b & 0x07, cb = 4;
        bool fOk = cb == 1 ? b < 0x80 : i + cb <= str.size();
        for (size_t j = 1; fOk && j < cb; j++)
        {
            auto const bNext = static_cast<unsigned char>(str[i + j]);
            fOk = (bNext & 0xC0) == 0x80;
            cp = (cp << 6) | (bNext & 0x3F);
        }
        if (!fOk)
            cp = 0xFFFD, cb = 1;
        i += cb;
        if (cp >= 0x10000)
        {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        else
            out += static_cast<char16_t>(cp);
    }
    return out;
}

std::string toUtf8(const std::u16string &str)
{
    std::string out;
    for (size_t i = 0; i < str.size(); i++)
    {
        uint32_t cp = str[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < str.size() && str[i + 1] >= 0xDC00 && str[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (str[++i] - 0xDC00);
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp < 0x800)
        {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else if (cp < 0x10000)
        {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool allZero(const void *pv, size_t cb) noexcept
{
    auto const *pb = static_cast<const unsigned char *>(pv);
    return std::all_of(pb, pb + cb, [](unsigned char b) { return b == 0; });
}

} // namespace logon
