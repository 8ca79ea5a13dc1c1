// The guestproperty command: get, set, enumerate and wait, each on a connection of its own to
// the host's guest-property service.
#include "QuilControl.h"

#include <QuilGuestR3Lib/QuglR3GuestProp.h>

#include <hgsvc/guest-prop-svc.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/stream.h>
#include <rt/strtonum.h>

#include <cstring>

namespace {

/** Most reads or waits one get or wait makes while the buffer grows. */
constexpr unsigned kcQuilCtlPropTries = 10;

bool quilCtlPropIsOption(const char *pszArg, const char *pszShort)
{
    return !std::strcmp(pszArg, pszShort) || (pszArg[0] == '-' && !std::strcmp(pszArg + 1, pszShort));
}

int quilCtlPropUsage()
{
    quilCtlUsage(QuilCtlUsage::GuestProperty);
    return 1;
}

/** The connection of one sub-command, closed when it goes. */
class QuilCtlPropClient
{
public:
    int Connect() { return QuglR3GuestPropConnect(&m_idClient); }
    ~QuilCtlPropClient()
    {
        if (m_idClient)
            QuglR3GuestPropDisconnect(m_idClient);
    }
    uint32_t id() const { return m_idClient; }

private:
    uint32_t m_idClient = 0;
};

/** A buffer that grows as the service asks. */
class QuilCtlPropBuffer
{
public:
    ~QuilCtlPropBuffer() { RTMemFree(m_pv); }
    bool Resize(uint32_t cb)
    {
        void *pvNew = RTMemRealloc(m_pv, cb);
        if (!pvNew)
            return false;
        m_pv = pvNew;
        m_cb = cb;
        return true;
    }
    void *get() const { return m_pv; }
    uint32_t size() const { return m_cb; }

private:
    void *m_pv = nullptr;
    uint32_t m_cb = 0;
};

int quilCtlPropGet(int argc, char **argv)
{
    bool fVerbose = false;
    if (argc == 2 && (!std::strcmp(argv[1], "-verbose") || !std::strcmp(argv[1], "--verbose")))
        fVerbose = true;
    else if (argc != 1)
        return quilCtlPropUsage();

    QuilCtlPropClient client;
    int rc = client.Connect();
    if (RT_FAILURE(rc))
        return quilCtlReportError("Failed to connect to the guest property service, error %Rrc\n", rc);

    QuilCtlPropBuffer buf;
    uint32_t cbBuf = 1187;
    char *pszValue = nullptr;
    char *pszFlags = nullptr;
    uint64_t u64Timestamp = 0;
    for (unsigned i = 0; i < kcQuilCtlPropTries; i++)
    {
        if (!buf.Resize(cbBuf))
        {
            quilCtlReportError("Out of memory\n");
            rc = VERR_NO_MEMORY;
            break;
        }
        uint32_t cbNeeded = 0;
        rc = QuglR3GuestPropRead(client.id(), argv[0], buf.get(), buf.size(), &pszValue, &u64Timestamp, &pszFlags,
                                 &cbNeeded);
        if (rc != VERR_BUFFER_OVERFLOW)
            break;
        cbBuf = cbNeeded + 1024;
    }
    if (rc == VERR_TOO_MUCH_DATA)
        quilCtlReportError("Temporarily unable to retrieve the property\n");
    else if (RT_FAILURE(rc) && rc != VERR_NOT_FOUND)
        quilCtlReportError("Failed to retrieve the property value, error %Rrc\n", rc);
    if (rc == VERR_NOT_FOUND)
        RTPrintf("No value set!\n");
    if (RT_SUCCESS(rc))
    {
        RTPrintf("Value: %S\n", pszValue);
        if (fVerbose)
        {
            RTPrintf("Timestamp: %lld ns\n", static_cast<long long>(u64Timestamp));
            RTPrintf("Flags: %S\n", pszFlags);
        }
    }
    return RT_FAILURE(rc) ? 1 : 0;
}

int quilCtlPropSet(int argc, char **argv)
{
    const char *pszValue = nullptr;
    const char *pszFlags = nullptr;
    if (argc == 2)
        pszValue = argv[1];
    else if (argc == 4 && (!std::strcmp(argv[2], "-flags") || !std::strcmp(argv[2], "--flags")))
    {
        pszValue = argv[1];
        pszFlags = argv[3];
    }
    else if (argc != 1)
        return quilCtlPropUsage();
    // The service refuses a text past its limit without saying which: said here, with the limit.
    struct Limit
    {
        const char *psz;
        uint32_t cbMax;
        const char *pszWhat;
    } const aLimits[] = {{argv[0], QUIL_GP_MAX_NAME_LEN, "its name is"},
                         {pszValue, QUIL_GP_MAX_VALUE_LEN, "its value is"},
                         {pszFlags, QUIL_GP_MAX_FLAGS_LEN, "its flags are"}};
    for (Limit const &limit : aLimits)
        if (size_t const cch = limit.psz ? std::strlen(limit.psz) : 0; cch >= limit.cbMax)
            return quilCtlReportError("Failed to store the property value: %s too long (%zu bytes, the limit is %u)\n",
                                      limit.pszWhat, cch, unsigned(limit.cbMax - 1));

    QuilCtlPropClient client;
    int rc = client.Connect();
    if (RT_FAILURE(rc))
        return quilCtlReportError("Failed to connect to the guest property service, error %Rrc\n", rc);
    rc = pszFlags ? QuglR3GuestPropWrite(client.id(), argv[0], pszValue, pszFlags)
                  : QuglR3GuestPropWriteValue(client.id(), argv[0], pszValue);
    if (RT_FAILURE(rc))
        return quilCtlReportError("Failed to store the property value, error %Rrc\n", rc);
    return 0;
}

int quilCtlPropEnumerate(int argc, char **argv)
{
    if (argc == 1 || (argc > 1 && std::strcmp(argv[0], "-patterns") && std::strcmp(argv[0], "--patterns")))
        return quilCtlPropUsage();
    const char *const *papszPatterns = argc ? argv + 1 : nullptr;
    uint32_t const cPatterns = argc ? static_cast<uint32_t>(argc - 1) : 0;

    QuilCtlPropClient client;
    int rc = client.Connect();
    if (RT_FAILURE(rc))
        return quilCtlReportError("Failed to connect to the guest property service! Error: %Rrc\n", rc);

    QuglGuestPropEnumHandle *pHandle = nullptr;
    const char *pszName = nullptr, *pszValue = nullptr, *pszFlags = nullptr;
    uint64_t u64Timestamp = 0;
    rc = QuglR3GuestPropEnum(client.id(), papszPatterns, cPatterns, &pHandle, &pszName, &pszValue, &u64Timestamp,
                             &pszFlags);
    if (rc == VERR_NOT_FOUND)
        RTPrintf("No properties found.\n");
    else if (RT_FAILURE(rc))
        quilCtlReportError("Failed to enumerate the guest properties! Error: %Rrc\n", rc);
    else
        while (pszName)
        {
            // A property without flags shows an empty value.
            RTPrintf("Name: %s, value: %s, timestamp: %lld, flags: %s\n", pszName, pszValue ? pszValue : "",
                     static_cast<long long>(u64Timestamp), pszFlags ? pszFlags : "");
            rc = QuglR3GuestPropEnumNext(pHandle, &pszName, &pszValue, &u64Timestamp, &pszFlags);
            if (RT_FAILURE(rc))
            {
                quilCtlReportError("Error while enumerating guest properties: %Rrc\n", rc);
                break;
            }
        }
    QuglR3GuestPropEnumFree(pHandle);
    return RT_FAILURE(rc) ? 1 : 0;
}

int quilCtlPropWait(int argc, char **argv)
{
    if (argc < 1)
        return quilCtlPropUsage();
    const char *pszPatterns = argv[0];
    uint32_t cMsTimeout = UINT32_MAX;
    uint64_t u64TimestampIn = 0;
    for (int i = 1; i < argc; i++)
    {
        if (quilCtlPropIsOption(argv[i], "-timeout"))
        {
            if (i + 1 >= argc || RTStrToUInt32Full(argv[i + 1], 10, &cMsTimeout) != VINF_SUCCESS)
                return quilCtlPropUsage();
            i++;
        }
        else if (quilCtlPropIsOption(argv[i], "-timestamp"))
        {
            if (i + 1 >= argc || RTStrToUInt64Full(argv[i + 1], 10, &u64TimestampIn) != VINF_SUCCESS)
                return quilCtlPropUsage();
            i++;
        }
        else
            return quilCtlPropUsage();
    }

    QuilCtlPropClient client;
    int rc = client.Connect();
    if (RT_FAILURE(rc))
        return quilCtlReportError("Failed to connect to the guest property service, error %Rrc\n", rc);

    QuilCtlPropBuffer buf;
    uint32_t cbBuf = 1251;
    char *pszName = nullptr, *pszValue = nullptr, *pszFlags = nullptr;
    uint64_t u64Timestamp = 0;
    bool fFinished = false;
    for (unsigned i = 0; i < kcQuilCtlPropTries && (RT_SUCCESS(rc) || rc == VERR_BUFFER_OVERFLOW) && !fFinished; i++)
    {
        if (!buf.Resize(cbBuf))
        {
            quilCtlReportError("Out of memory\n");
            rc = VERR_NO_MEMORY;
            break;
        }
        uint32_t cbNeeded = 0;
        rc = QuglR3GuestPropWait(client.id(), pszPatterns, buf.get(), buf.size(), u64TimestampIn, cMsTimeout, &pszName,
                                 &pszValue, &u64Timestamp, &pszFlags, &cbNeeded);
        if (rc == VERR_BUFFER_OVERFLOW)
        {
            // The same change again, with the size it needs: it is the first one after the
            // time stamp just before its own.
            cbBuf = cbNeeded + 1024;
            if (u64Timestamp)
                u64TimestampIn = u64Timestamp - 1;
        }
        else
        {
            fFinished = true;
            if (rc == VERR_TOO_MUCH_DATA)
                quilCtlReportError("Temporarily unable to get a notification\n");
            else if (rc == VERR_INTERRUPTED)
                quilCtlReportError("The request timed out or was interrupted\n");
            else if (RT_FAILURE(rc) && rc != VERR_NOT_FOUND)
                quilCtlReportError("Failed to wait for a guest property change, error %Rrc\n", rc);
        }
    }
    if (rc == VERR_NOT_FOUND)
        RTPrintf("No value set!\n");
    else if (rc == VERR_BUFFER_OVERFLOW)
        RTPrintf("Internal error: unable to determine the size of the data!\n");
    else if (RT_SUCCESS(rc))
    {
        RTPrintf("Name: %s\n", pszName);
        RTPrintf("Value: %s\n", pszValue);
        RTPrintf("Timestamp: %lld ns\n", static_cast<long long>(u64Timestamp));
        RTPrintf("Flags: %s\n", pszFlags);
    }
    return RT_FAILURE(rc) ? 1 : 0;
}

} // namespace

int quilCtlGuestProperty(int argc, char **argv)
{
    if (argc < 1)
        return quilCtlPropUsage();
    if (!std::strcmp(argv[0], "get"))
        return quilCtlPropGet(argc - 1, argv + 1);
    if (!std::strcmp(argv[0], "set"))
        return quilCtlPropSet(argc - 1, argv + 1);
    if (!std::strcmp(argv[0], "enumerate"))
        return quilCtlPropEnumerate(argc - 1, argv + 1);
    if (!std::strcmp(argv[0], "wait"))
        return quilCtlPropWait(argc - 1, argv + 1);
    return quilCtlPropUsage();
}
