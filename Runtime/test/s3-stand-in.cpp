// The S3 stand-in of the tests: one connection at a time, one request per connection.
#include "s3-stand-in.h"

#include "../common/s3/s3-sign.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

std::string standInDecode(const std::string &str)
{
    std::string strOut;
    for (size_t i = 0; i < str.size(); ++i)
    {
        if (str[i] == '%' && i + 2 < str.size())
        {
            strOut += static_cast<char>(std::stoi(str.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            strOut += str[i];
    }
    return strOut;
}

std::string standInTrim(std::string str)
{
    while (!str.empty() && (str.back() == ' ' || str.back() == '\r'))
        str.pop_back();
    size_t const off = str.find_first_not_of(' ');
    return off == std::string::npos ? std::string() : str.substr(off);
}

void standInSend(int fd, const std::string &str)
{
    size_t off = 0;
    while (off < str.size())
    {
        ssize_t const cb = send(fd, str.data() + off, str.size() - off, MSG_NOSIGNAL);
        if (cb <= 0)
            return;
        off += static_cast<size_t>(cb);
    }
}

std::string standInAnswer(int iStatus, const std::string &strBody)
{
    return "HTTP/1.1 " + std::to_string(iStatus) + " X\r\nContent-Length: " + std::to_string(strBody.size())
         + "\r\nConnection: close\r\n\r\n" + strBody;
}

std::string standInError(int iStatus)
{
    return standInAnswer(iStatus, "<?xml version=\"1.0\"?><Error><Code>" + std::to_string(iStatus) + "</Code></Error>");
}

} // namespace

S3StandIn::S3StandIn(std::string strAccessKey, std::string strSecretKey)
    : m_strAccessKey(std::move(strAccessKey)), m_strSecretKey(std::move(strSecretKey))
{
    m_fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fdListen, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr));
    listen(m_fdListen, 16);
    socklen_t cbAddr = sizeof(Addr);
    getsockname(m_fdListen, reinterpret_cast<sockaddr *>(&Addr), &cbAddr);
    m_uPort = ntohs(Addr.sin_port);
    m_Thread = std::thread([this] { serve(); });
}

S3StandIn::~S3StandIn()
{
    m_fStop = true;
    shutdown(m_fdListen, SHUT_RDWR);
    m_Thread.join();
    close(m_fdListen);
}

void S3StandIn::putObject(const std::string &strBucket, const std::string &strKey, const std::string &strData)
{
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_Buckets[strBucket][strKey] = strData;
}

void S3StandIn::addBucket(const std::string &strBucket)
{
    std::lock_guard<std::mutex> Guard(m_Lock);
    m_Buckets[strBucket];
}

bool S3StandIn::hasObject(const std::string &strBucket, const std::string &strKey)
{
    std::lock_guard<std::mutex> Guard(m_Lock);
    auto it = m_Buckets.find(strBucket);
    return it != m_Buckets.end() && it->second.count(strKey);
}

std::string S3StandIn::object(const std::string &strBucket, const std::string &strKey)
{
    std::lock_guard<std::mutex> Guard(m_Lock);
    return m_Buckets[strBucket][strKey];
}

std::string S3StandIn::lastTarget()
{
    std::lock_guard<std::mutex> Guard(m_Lock);
    return m_strLastTarget;
}

void S3StandIn::serve()
{
    while (!m_fStop)
    {
        int const fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (m_fStop)
                break;
            continue;
        }
        handle(fd);
        close(fd);
    }
}

void S3StandIn::handle(int fd)
{
    // The request head, then a body of Content-Length bytes.
    std::string strIn;
    char ach[65536];
    size_t offBody;
    while ((offBody = strIn.find("\r\n\r\n")) == std::string::npos)
    {
        ssize_t const cb = recv(fd, ach, sizeof(ach), 0);
        if (cb <= 0)
            return;
        strIn.append(ach, static_cast<size_t>(cb));
    }
    std::istringstream Head(strIn.substr(0, offBody));
    std::string strMethod, strTarget, strVersion, strLine;
    Head >> strMethod >> strTarget >> strVersion;
    std::getline(Head, strLine);
    std::map<std::string, std::string> Headers;
    while (std::getline(Head, strLine))
    {
        size_t const offColon = strLine.find(':');
        if (offColon == std::string::npos)
            continue;
        std::string strName = strLine.substr(0, offColon);
        std::transform(strName.begin(), strName.end(), strName.begin(), [](unsigned char ch) { return std::tolower(ch); });
        Headers[strName] = standInTrim(strLine.substr(offColon + 1));
    }
    std::string strBody = strIn.substr(offBody + 4);
    size_t const cbBody = Headers.count("content-length") ? std::stoul(Headers["content-length"]) : 0;
    while (strBody.size() < cbBody)
    {
        ssize_t const cb = recv(fd, ach, sizeof(ach), 0);
        if (cb <= 0)
            return;
        strBody.append(ach, static_cast<size_t>(cb));
    }
    {
        std::lock_guard<std::mutex> Guard(m_Lock);
        m_strLastTarget = strTarget;
    }

    if (int const iForced = m_iForcedStatus)
        return standInSend(fd, standInError(iForced));

    // Recompute the signature from what arrived: the headers named as signed, the target
    // as received, and the body's own hash.
    std::string const &strAuth = Headers["authorization"];
    auto field = [&strAuth](const char *pszName) {
        size_t const off = strAuth.find(pszName);
        if (off == std::string::npos)
            return std::string();
        size_t const offStart = off + strlen(pszName);
        return strAuth.substr(offStart, strAuth.find_first_of(", ", offStart) - offStart);
    };
    rts3::SignRequest Req;
    Req.strMethod = strMethod;
    size_t const offQuery = strTarget.find('?');
    Req.strCanonicalUri = strTarget.substr(0, offQuery);
    Req.strCanonicalQuery = offQuery == std::string::npos ? std::string() : strTarget.substr(offQuery + 1);
    Req.strAmzDate = Headers["x-amz-date"];
    Req.strPayloadHash = Headers["x-amz-content-sha256"];
    std::istringstream Signed(field("SignedHeaders="));
    while (std::getline(Signed, strLine, ';'))
        Req.aHeaders.emplace_back(strLine, Headers[strLine]);
    std::string const strCredential = field("Credential=");
    if (   strCredential.substr(0, strCredential.find('/')) != m_strAccessKey
        || rts3::sha256Hex(strBody) != Req.strPayloadHash
        || field("Signature=") != rts3::signatureV4(Req, m_strSecretKey))
        return standInSend(fd, standInError(403));

    std::string const strPath = Req.strCanonicalUri.substr(1);
    size_t const offSlash = strPath.find('/');
    std::string const strBucket = standInDecode(strPath.substr(0, offSlash));
    std::string const strKey = offSlash == std::string::npos ? std::string() : standInDecode(strPath.substr(offSlash + 1));

    std::unique_lock<std::mutex> Guard(m_Lock);
    if (strMethod == "GET" && strBucket.empty())
    {
        std::string strXml = "<?xml version=\"1.0\"?><ListAllMyBucketsResult><Buckets>";
        for (const auto &[strName, Keys] : m_Buckets)
            strXml += "<Bucket><Name>" + strName + "</Name><CreationDate>2026-01-01T00:00:00.000Z</CreationDate></Bucket>";
        return standInSend(fd, standInAnswer(200, strXml + "</Buckets></ListAllMyBucketsResult>"));
    }
    auto itBucket = m_Buckets.find(strBucket);
    if (strMethod == "PUT" && !strKey.empty())
    {
        m_Buckets[strBucket][strKey] = strBody;
        return standInSend(fd, standInAnswer(200, ""));
    }
    if (strMethod == "PUT" && strKey.empty() && !strBucket.empty())
    {
        m_Buckets[strBucket];
        return standInSend(fd, standInAnswer(200, ""));
    }
    if (itBucket == m_Buckets.end())
        return standInSend(fd, standInError(404));
    if (strMethod == "DELETE" && strKey.empty())
    {
        if (!itBucket->second.empty())
            return standInSend(fd, standInError(409));   // the bucket is not empty
        m_Buckets.erase(itBucket);
        return standInSend(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    }
    if (strMethod == "GET" && strKey.empty())
    {
        std::string const strMarker = Req.strCanonicalQuery.rfind("marker=", 0) == 0
                                    ? standInDecode(Req.strCanonicalQuery.substr(7)) : std::string();
        std::string strXml = "<?xml version=\"1.0\"?><ListBucketResult><Name>" + strBucket + "</Name>";
        unsigned cKeys = 0;
        bool fTruncated = false;
        for (auto it = itBucket->second.upper_bound(strMarker); it != itBucket->second.end(); ++it)
        {
            if (cKeys++ == m_cPageKeys)
            {
                fTruncated = true;
                break;
            }
            strXml += "<Contents><Key>" + it->first + "</Key><LastModified>2026-01-01T00:00:00.000Z</LastModified><Size>"
                    + std::to_string(it->second.size()) + "</Size></Contents>";
        }
        strXml += std::string("<IsTruncated>") + (fTruncated ? "true" : "false") + "</IsTruncated></ListBucketResult>";
        return standInSend(fd, standInAnswer(200, strXml));
    }
    auto itKey = itBucket->second.find(strKey);
    if (itKey == itBucket->second.end())
        return standInSend(fd, standInError(404));
    if (strMethod == "DELETE")
    {
        itBucket->second.erase(itKey);
        return standInSend(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    }
    std::string const strData = itKey->second;
    Guard.unlock();
    if (!m_fStall)
        return standInSend(fd, standInAnswer(200, strData));
    // Half the object, then nothing until the client gives up or the service ends.
    standInSend(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strData.size()) + "\r\n\r\n"
                    + strData.substr(0, strData.size() / 2));
    while (!m_fStop)
    {
        pollfd Poll{fd, POLLIN, 0};
        if (poll(&Poll, 1, 50) > 0 && recv(fd, ach, sizeof(ach), 0) <= 0)
            break;
    }
}
