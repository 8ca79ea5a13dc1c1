// A small S3 service for tests on 127.0.0.1: buckets and keys in memory, every request's
// signature recomputed and refused with 403 when it differs; it can be told to answer with a
// status of choice or to stall a download half way.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class S3StandIn
{
public:
    S3StandIn(std::string strAccessKey, std::string strSecretKey);
    ~S3StandIn();
    S3StandIn(const S3StandIn &) = delete;
    S3StandIn &operator=(const S3StandIn &) = delete;

    /** "127.0.0.1:port", the host to give the client. */
    std::string host() const { return "127.0.0.1:" + std::to_string(m_uPort); }

    void putObject(const std::string &strBucket, const std::string &strKey, const std::string &strData);
    void addBucket(const std::string &strBucket);
    bool hasObject(const std::string &strBucket, const std::string &strKey);
    std::string object(const std::string &strBucket, const std::string &strKey);
    /** Every later request is answered with this HTTP status (0: served normally). */
    void forceStatus(int iStatus) { m_iForcedStatus = iStatus; }
    /** Downloads send half of the object and then wait until the client goes away. */
    void stallDownloads(bool fStall) { m_fStall = fStall; }
    /** Key lists come in pages of this many keys. */
    void setPageSize(unsigned cKeys) { m_cPageKeys = cKeys; }
    /** The path and query of the last request, as received. */
    std::string lastTarget();

private:
    void serve();
    void handle(int fd);

    std::string m_strAccessKey;
    std::string m_strSecretKey;
    int m_fdListen = -1;
    unsigned m_uPort = 0;
    std::atomic<bool> m_fStop{false};
    std::atomic<int> m_iForcedStatus{0};
    std::atomic<bool> m_fStall{false};
    std::atomic<unsigned> m_cPageKeys{1000};
    std::mutex m_Lock;
    std::map<std::string, std::map<std::string, std::string>> m_Buckets;
    std::string m_strLastTarget;
    std::thread m_Thread;
};
