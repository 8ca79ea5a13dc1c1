// DHCPServerProcess: builds the command line of the DHCP server program from its options and
// runs at most one copy of it.
//
// Linux notes:
// - The program is "QuilNetDHCP", without a suffix, in the server program's folder; only '/'
//   separates folders.
// - A terminated program is waited for at once, so that it does not stay behind as a zombie
//   for as long as the server runs.
#include <server/dhcp/dhcp-server-process.h>

#include <rt/err.h>

namespace {

struct OptionName
{
    DHCPServerProcess::Option id;
    const char *pszName;
    bool fTakesValue;
};

constexpr OptionName kDHCPServerOptions[] = {
    {DHCPServerProcess::Name, "--name", true},
    {DHCPServerProcess::Network, "--network", true},
    {DHCPServerProcess::TrunkType, "--trunk-type", true},
    {DHCPServerProcess::TrunkName, "--trunk-name", true},
    {DHCPServerProcess::MacAddress, "--mac-address", true},
    {DHCPServerProcess::IpAddress, "--ip-address", true},
    {DHCPServerProcess::LeaseDb, "--lease-db", true},
    {DHCPServerProcess::Verbose, "--verbose", false},
    {DHCPServerProcess::Gateway, "--gateway", true},
    {DHCPServerProcess::LowerIp, "--lower-ip", true},
    {DHCPServerProcess::UpperIp, "--upper-ip", true},
    {DHCPServerProcess::Netmask, "--netmask", true},
    {DHCPServerProcess::Help, "--help", false},
    {DHCPServerProcess::Version, "--version", false},
    {DHCPServerProcess::BeginConfig, "--begin-config", false},
};

const OptionName *optionName(size_t id)
{
    for (OptionName const &rRow : kDHCPServerOptions)
        if (static_cast<size_t>(rRow.id) == id)
            return &rRow;
    return nullptr;
}

constexpr const char *kProgramName = "QuilNetDHCP";

} // namespace

DHCPServerProcess::~DHCPServerProcess()
{
    stop();
}

void DHCPServerProcess::setOption(Option aId, const com::Utf8Str &aValue)
{
    if (isRunning() || static_cast<size_t>(aId) >= m_aOptions.size())
        return;
    m_aOptions[aId].value = aValue;
    m_aOptions[aId].fEnabled = true;
}

bool DHCPServerProcess::isRunning()
{
    if (m_pid == NIL_RTPROCESS)
        return false;
    RTPROCSTATUS Status;
    if (RTProcWait(m_pid, RTPROCWAIT_FLAGS_NOBLOCK, &Status) == VERR_PROCESS_RUNNING)
        return true;
    m_pid = NIL_RTPROCESS;
    return false;
}

std::string DHCPServerProcess::programPath(const char *aServerPath)
{
    std::string strPath(aServerPath ? aServerPath : "");
    size_t const offSlash = strPath.rfind('/');
    if (offSlash == std::string::npos)
        return kProgramName;
    strPath.resize(offSlash + 1);
    return strPath + kProgramName;
}

std::vector<std::string> DHCPServerProcess::arguments(const std::string &aProgram) const
{
    std::vector<std::string> args{aProgram};
    for (size_t id = 0; id < m_aOptions.size(); id++)
    {
        OptionName const *pName = optionName(id);
        if (!m_aOptions[id].fEnabled || !pName)
            continue;
        args.emplace_back(pName->pszName);
        // An option that takes a value always gets one, an empty one too: left out, the
        // program would take the next option's name for the value.
        if (pName->fTakesValue || m_aOptions[id].value.isNotEmpty())
            args.emplace_back(m_aOptions[id].value.c_str());
    }
    return args;
}

int DHCPServerProcess::start()
{
    if (isRunning())
        return VINF_ALREADY_INITIALIZED;
    char szServer[4100];
    std::string const strProgram = programPath(RTProcGetExecutablePath(szServer, sizeof(szServer)));
    std::vector<std::string> const args = arguments(strProgram);
    std::vector<const char *> argv;
    for (std::string const &rArg : args)
        argv.push_back(rArg.c_str());
    argv.push_back(nullptr);
    RTPROCESS pid = NIL_RTPROCESS;
    int const vrc = RTProcCreate(strProgram.c_str(), argv.data(), RTENV_DEFAULT, 0, &pid);
    if (RT_SUCCESS(vrc))
        m_pid = pid;
    return vrc;
}

int DHCPServerProcess::stop()
{
    if (!isRunning())
        return VINF_OBJECT_DESTROYED;
    int const vrc = RTProcTerminate(m_pid);
    if (RT_SUCCESS(vrc))
        RTProcWait(m_pid, RTPROCWAIT_FLAGS_BLOCK, nullptr); // the kill is certain: reap it now
    m_pid = NIL_RTPROCESS;
    return vrc;
}
