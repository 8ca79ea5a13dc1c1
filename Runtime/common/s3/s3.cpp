// The S3 client on libcurl: path-style requests (host/bucket/key) signed with signature
// version 4, list answers read with the runtime's XML layer, keys streamed to and from files.
//
// Linux notes:
// - libcurl (libcurl.so.4, with the two dozen libraries it needs) is loaded when the first
//   client is made, not when the program starts: a program that links the client and never
//   speaks to S3 storage, such as the server, starts without loading it.
// - The service is reached over HTTPS with the certificate checked against the system's
//   authorities; only a loopback host is spoken to in plain HTTP.
#include "s3-sign.h"

#include <rt/err.h>
#include <rt/ldr.h>
#include <rt/mem.h>
#include <rt/s3.h>
#include <xml/xml.h>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>

// Runs bucket and key operations against an S3 service. The public functions check their
// arguments, set up an S3Transfer and pass it to s3Request, which signs the request, performs it
// on a fresh libcurl handle and turns the outcome into a status. While it runs, libcurl calls back
// with the S3Transfer to store the answer, fetch the upload or report progress. The libcurl
// function table is shared by the whole process and filled by RTS3Create, so that call comes
// before any request. Lists are handed out as linked entries that own their strings and go back to
// the matching destroy function.
struct RTS3INT
{
    std::string strAccessKey;
    std::string strSecretKey;
    std::string strHost;        ///< "name" or "name:port", as signed in the Host header
    std::string strScheme;      ///< "https" or, for a loopback host, "http"
    std::string strUserAgent;
    PFNRTS3PROGRESS pfnProgress = nullptr;
    void *pvUser = nullptr;

    ~RTS3INT()
    {
        // The destructor's body runs before the members are destroyed, so the string's memory is
        // still owned here and is overwritten before it is released.
        RTMemWipeThoroughly(strSecretKey.data(), strSecretKey.size(), 1);
    }
};

namespace {

/** One request's transfer state: the body going out, what came back, the progress. */
struct S3Transfer
{
    RTS3INT *pThis = nullptr;
    // Lets s3WriteCallback ask for the HTTP status in the middle of a transfer; valid only while
    // s3Request runs, which frees the handle on return.
    CURL *pCurl = nullptr;
    int fdOut = -1;             ///< the file a download goes to, -1 for a buffered answer
    int fdIn = -1;              ///< the file an upload comes from
    std::string strAnswer;      ///< an answer that is not a download (lists, errors)
    // Set when the local file could not be written; s3Request tests it before libcurl's own
    // result.
    bool fWriteFailed = false;
};

/** The libcurl functions the client calls, loaded once. */
struct S3Curl
{
    CURLcode (*pfnGlobalInit)(long);
    CURL *(*pfnEasyInit)();
    void (*pfnEasyCleanup)(CURL *);
    CURLcode (*pfnEasySetopt)(CURL *, CURLoption, ...);
    CURLcode (*pfnEasyPerform)(CURL *);
    CURLcode (*pfnEasyGetinfo)(CURL *, CURLINFO, ...);
    curl_slist *(*pfnSlistAppend)(curl_slist *, const char *);
    void (*pfnSlistFreeAll)(curl_slist *);
};

// Stays all null until s3GlobalInit has found every symbol, then is set in one assignment.
S3Curl g_S3Curl;
RTLDRHANDLE g_hS3CurlLib = NIL_RTLDRHANDLE; ///< kept loaded for the rest of the process
int g_rcS3Curl = VERR_INTERNAL_ERROR;

/** Loads libcurl and initialises it, once; its status. */
int s3GlobalInit() noexcept
{
    // Callers that arrive during the first attempt wait for it to end. A failure is kept as well:
    // later calls return the same status and do not try to load again.
    static std::once_flag s_Once;
    std::call_once(s_Once, [] {
        RTLDRHANDLE hLib = NIL_RTLDRHANDLE;
        int rc = RTLdrLoad("libcurl.so.4", &hLib);
        if (RT_FAILURE(rc))
        {
            g_rcS3Curl = rc;
            return;
        }
        // Filled locally, so a symbol missing halfway leaves g_S3Curl untouched.
        S3Curl Curl{};
        struct
        {
            const char *pszName;
            void *pvTarget;
        } const aSymbols[] = {
            {"curl_global_init", &Curl.pfnGlobalInit},   {"curl_easy_init", &Curl.pfnEasyInit},
            {"curl_easy_cleanup", &Curl.pfnEasyCleanup}, {"curl_easy_setopt", &Curl.pfnEasySetopt},
            {"curl_easy_perform", &Curl.pfnEasyPerform}, {"curl_easy_getinfo", &Curl.pfnEasyGetinfo},
            {"curl_slist_append", &Curl.pfnSlistAppend}, {"curl_slist_free_all", &Curl.pfnSlistFreeAll},
        };
        for (const auto &rSymbol : aSymbols)
        {
            void *pv = nullptr;
            rc = RTLdrGetSymbol(hLib, rSymbol.pszName, &pv);
            if (RT_FAILURE(rc))
            {
                RTLdrClose(hLib);
                g_rcS3Curl = rc;
                return;
            }
            // Copies the address bytewise, because the table holds targets of different function
            // pointer types behind one void pointer. Each pvTarget must therefore point to a
            // member of pointer size.
            std::memcpy(rSymbol.pvTarget, &pv, sizeof(pv));
        }
        // Has to come before the first easy handle is made; being inside the call_once, it also
        // cannot run in two threads at once from here.
        Curl.pfnGlobalInit(CURL_GLOBAL_DEFAULT);
        g_hS3CurlLib = hLib;
        g_S3Curl = Curl;
        g_rcS3Curl = VINF_SUCCESS;
    });
    return g_rcS3Curl;
}

// Goes through the loaded table, so it may only be used after s3GlobalInit has succeeded.
struct S3CurlDeleter
{
    void operator()(CURL *p) const noexcept { g_S3Curl.pfnEasyCleanup(p); }
};
struct S3HeaderListDeleter
{
    void operator()(curl_slist *p) const noexcept { g_S3Curl.pfnSlistFreeAll(p); }
};

bool s3IsLoopbackHost(const std::string &strName) noexcept
{
    return strName == "127.0.0.1" || strName == "::1" || strName == "[::1]" || strName == "localhost";
}

/** The host part without a port: "[::1]:80" gives "[::1]", "name:80" gives "name". */
std::string s3HostName(const std::string &strHost)
{
    if (!strHost.empty() && strHost[0] == '[')
    {
        size_t const off = strHost.find(']');
        // Without the closing bracket the text comes back whole, matches no loopback name and so
        // leads to HTTPS.
        return off == std::string::npos ? strHost : strHost.substr(0, off + 1);
    }
    size_t const offColon = strHost.find(':');
    // Only a single colon separates a port. A bare IPv6 address such as "::1" has more than one
    // and is returned uncut.
    if (offColon != std::string::npos && strHost.find(':', offColon + 1) == std::string::npos)
        return strHost.substr(0, offColon);
    return strHost;
}

/** A host is a name or address with an optional port: nothing that could add a path or user. */
bool s3IsValidHost(const char *psz) noexcept
{
    if (!psz || !*psz)
        return false;
    for (; *psz; ++psz)
    {
        unsigned char const ch = static_cast<unsigned char>(*psz);
        if (ch <= 0x20 || ch >= 0x7f || ch == '/' || ch == '\\' || ch == '@' || ch == '?' || ch == '#' || ch == '%')
            return false;
    }
    return true;
}

// Dots are not escaped by uriEncode, so "." or ".." alone would reach the URL as a path segment
// with a meaning of its own. Inside a longer key they are harmless to the path: "a/../b" is sent
// as "a%2F..%2Fb".
bool s3IsValidName(const char *psz) noexcept
{
    return psz && *psz && strcmp(psz, ".") != 0 && strcmp(psz, "..") != 0;
}

// UTC, as the trailing Z says. The text takes 16 characters and a terminator, well within the
// buffer.
std::string s3AmzDateNow()
{
    time_t const t = time(nullptr);
    struct tm Tm;
    gmtime_r(&t, &Tm);
    char sz[32];
    strftime(sz, sizeof(sz), "%Y%m%dT%H%M%SZ", &Tm);
    return sz;
}

// Any return value other than the size offered makes libcurl end the transfer with a write error.
// Exceptions are caught inside, since they must not travel through libcurl's C frames.
size_t s3WriteCallback(char *pch, size_t cbItem, size_t cItems, void *pvUser) noexcept
{
    auto *pXfer = static_cast<S3Transfer *>(pvUser);
    size_t const cb = cbItem * cItems;
    long lStatus = 0;
    // The status line comes ahead of the body, so the code is known by the time body data arrives.
    g_S3Curl.pfnEasyGetinfo(pXfer->pCurl, CURLINFO_RESPONSE_CODE, &lStatus);
    // Only a successful answer goes into the file; an error text stays in memory.
    if (pXfer->fdOut >= 0 && lStatus >= 200 && lStatus < 300)
    {
        size_t off = 0;
        // write may take less than asked: of 16384 bytes, a first call that takes 10000 leaves
        // 6384 to write from offset 10000. A result of 0 counts as failure, or the loop would not
        // end.
        while (off < cb)
        {
            ssize_t const cbDone = write(pXfer->fdOut, pch + off, cb - off);
            if (cbDone <= 0)
            {
                pXfer->fWriteFailed = true;
                return 0;
            }
            off += static_cast<size_t>(cbDone);
        }
        return cb;
    }
    try
    {
        // The size is tested before the piece is added, so the answer can pass 64 MiB by at most
        // one piece.
        if (pXfer->strAnswer.size() < 64 * 1024 * 1024)   // lists are small; refuse a flood
            pXfer->strAnswer.append(pch, cb);
        else
            return 0;
    }
    catch (...)
    {
        return 0;
    }
    return cb;
}

// A return of 0 tells libcurl that the body is complete, which is also how the end of the file is
// reported.
size_t s3ReadCallback(char *pch, size_t cbItem, size_t cItems, void *pvUser) noexcept
{
    auto *pXfer = static_cast<S3Transfer *>(pvUser);
    if (pXfer->fdIn < 0)
        return 0;   // a request without a body (a bucket's creation)
    ssize_t const cbRead = read(pXfer->fdIn, pch, cbItem * cItems);
    return cbRead < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(cbRead);
}

// A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which s3StatusFromCurl turns
// into VERR_S3_CANCELED.
int s3ProgressCallback(void *pvUser, curl_off_t cbDlTotal, curl_off_t cbDlNow, curl_off_t cbUlTotal,
                       curl_off_t cbUlNow) noexcept
{
    auto *pXfer = static_cast<S3Transfer *>(pvUser);
    if (!pXfer->pThis->pfnProgress)
        return 0;
    unsigned uPercent = 0;
    // A total is 0 while libcurl does not know it; the tests avoid a division by zero and leave
    // the percentage at 0. With 512 of 2048 bytes done, 51200 / 2048 gives 25.
    if (cbDlTotal > 0)
        uPercent = static_cast<unsigned>(cbDlNow * 100 / cbDlTotal);
    else if (cbUlTotal > 0)
        uPercent = static_cast<unsigned>(cbUlNow * 100 / cbUlTotal);
    // Called again without news too, so that a cancel is seen during a stalled transfer.
    return pXfer->pThis->pfnProgress(uPercent, pXfer->pThis->pvUser) != 0 ? 1 : 0;
}

int s3StatusFromCurl(CURLcode rcCurl) noexcept
{
    switch (rcCurl)
    {
        case CURLE_ABORTED_BY_CALLBACK:  return VERR_S3_CANCELED;
        case CURLE_COULDNT_RESOLVE_HOST: return VERR_NET_HOST_NOT_FOUND;
        case CURLE_COULDNT_CONNECT:      return VERR_NET_CONNECTION_REFUSED;
        case CURLE_OPERATION_TIMEDOUT:   return VERR_NET_CONNECTION_TIMED_OUT;
        case CURLE_OUT_OF_MEMORY:        return VERR_NO_MEMORY;
        case CURLE_WRITE_ERROR:
        case CURLE_READ_ERROR:           return VERR_WRITE_ERROR;
        default:                         return VERR_NET_IO_ERROR;
    }
}

// Redirects are not followed, so a 301 or 307 ends up here and becomes VERR_NET_PROTOCOL_ERROR. A
// 404 does not tell a missing bucket from a missing key.
int s3StatusFromHttp(long lStatus) noexcept
{
    if (lStatus >= 200 && lStatus < 300)
        return VINF_SUCCESS;
    if (lStatus == 403)
        return VERR_S3_ACCESS_DENIED;
    if (lStatus == 404)
        return VERR_S3_NOT_FOUND;
    return VERR_NET_PROTOCOL_ERROR;
}

/**
 * Sends one signed request: pszBucket/pszKey (each optional) escaped into the path, an optional
 * query, an optional upload file (fdIn with its size and hash) and an optional download file.
 */
int s3Request(RTS3INT *pThis, const char *pszMethod, const char *pszBucket, const char *pszKey,
              const std::string &strQuery, S3Transfer &rXfer, uint64_t cbUpload = 0,
              const std::string &strPayloadHash = std::string()) noexcept
{
    try
    {
        // One handle per request, so no option carries over from an earlier one, and every return
        // below frees it.
        std::unique_ptr<CURL, S3CurlDeleter> pCurl(g_S3Curl.pfnEasyInit());
        if (!pCurl)
            return VERR_NO_MEMORY;
        rXfer.pThis = pThis;
        rXfer.pCurl = pCurl.get();

        // Bucket and key are escaped whole, '/' included, so neither can name another
        // bucket, step out of one, or add a query.
        rts3::SignRequest Req;
        Req.strMethod = pszMethod;
        // The path grows from "/", which alone addresses the service and lists the buckets. Bucket
        // "b" with key "x/y z" gives "/b/x%2Fy%20z". A key without a bucket is ignored.
        Req.strCanonicalUri = "/";
        if (pszBucket)
        {
            Req.strCanonicalUri += rts3::uriEncode(pszBucket, false);
            if (pszKey)
                Req.strCanonicalUri += "/" + rts3::uriEncode(pszKey, false);
        }
        Req.strCanonicalQuery = strQuery;
        // Taken once per request: the signature and the x-amz-date header must carry the same
        // text.
        Req.strAmzDate = s3AmzDateNow();
        // The hash is signed even when there is no body; it is then the hash of zero bytes.
        Req.strPayloadHash = strPayloadHash.empty() ? rts3::sha256Hex("") : strPayloadHash;
        // These three are what the signature covers. Host is absent from the list built below
        // because libcurl derives it from the URL, which uses the same strHost.
        Req.aHeaders = {{"host", pThis->strHost},
                        {"x-amz-content-sha256", Req.strPayloadHash},
                        {"x-amz-date", Req.strAmzDate}};

        std::string const strAuth = rts3::authorizationV4(Req, pThis->strAccessKey, pThis->strSecretKey);
        curl_slist *pList = nullptr;
        // "Expect:" without a value removes the header libcurl may add to uploads, so the body is
        // sent without waiting for an interim answer.
        for (const std::string &str : {"Authorization: " + strAuth, "x-amz-content-sha256: " + Req.strPayloadHash,
                                       "x-amz-date: " + Req.strAmzDate, std::string("Expect:")})
        {
            // On failure the append returns null and leaves the old list alone, so the result goes
            // into pNew first; assigning it to pList directly would lose the entries to free.
            curl_slist *pNew = g_S3Curl.pfnSlistAppend(pList, str.c_str());
            if (!pNew)
            {
                g_S3Curl.pfnSlistFreeAll(pList);
                return VERR_NO_MEMORY;
            }
            pList = pNew;
        }
        // libcurl does not copy the header list, so it must live until the transfer is over.
        std::unique_ptr<curl_slist, S3HeaderListDeleter> pHeaders(pList);

        // Built from the very path and query that were signed; escaping either again would break
        // the signature.
        std::string strUrl = pThis->strScheme + "://" + pThis->strHost + Req.strCanonicalUri;
        if (!strQuery.empty())
            strUrl += "?" + strQuery;

        CURL *p = pCurl.get();
        g_S3Curl.pfnEasySetopt(p, CURLOPT_URL, strUrl.c_str());
        // Keeps libcurl from folding dot segments, which would send a path other than the signed
        // one.
        g_S3Curl.pfnEasySetopt(p, CURLOPT_PATH_AS_IS, 1L);
        g_S3Curl.pfnEasySetopt(p, CURLOPT_PROTOCOLS_STR, pThis->strScheme.c_str());
        // The signature covers the host and path, so it would not fit the target of a redirect.
        g_S3Curl.pfnEasySetopt(p, CURLOPT_FOLLOWLOCATION, 0L);
        g_S3Curl.pfnEasySetopt(p, CURLOPT_NOSIGNAL, 1L);
        g_S3Curl.pfnEasySetopt(p, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to name the host that was asked for.
        g_S3Curl.pfnEasySetopt(p, CURLOPT_SSL_VERIFYHOST, 2L);
        g_S3Curl.pfnEasySetopt(p, CURLOPT_CONNECTTIMEOUT, 30L);
        g_S3Curl.pfnEasySetopt(p, CURLOPT_USERAGENT, pThis->strUserAgent.c_str());
        g_S3Curl.pfnEasySetopt(p, CURLOPT_HTTPHEADER, pHeaders.get());
        g_S3Curl.pfnEasySetopt(p, CURLOPT_CUSTOMREQUEST, pszMethod);
        g_S3Curl.pfnEasySetopt(p, CURLOPT_WRITEFUNCTION, s3WriteCallback);
        g_S3Curl.pfnEasySetopt(p, CURLOPT_WRITEDATA, &rXfer);
        // The progress callback is not called at all unless this is 0.
        g_S3Curl.pfnEasySetopt(p, CURLOPT_NOPROGRESS, 0L);
        g_S3Curl.pfnEasySetopt(p, CURLOPT_XFERINFOFUNCTION, s3ProgressCallback);
        g_S3Curl.pfnEasySetopt(p, CURLOPT_XFERINFODATA, &rXfer);
        // Creating a bucket comes this way too, with fdIn at -1 and a size of 0, and so sends an
        // empty body.
        if (!strcmp(pszMethod, "PUT"))
        {
            g_S3Curl.pfnEasySetopt(p, CURLOPT_UPLOAD, 1L);
            g_S3Curl.pfnEasySetopt(p, CURLOPT_READFUNCTION, s3ReadCallback);
            g_S3Curl.pfnEasySetopt(p, CURLOPT_READDATA, &rXfer);
            g_S3Curl.pfnEasySetopt(p, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(cbUpload));
        }

        CURLcode const rcCurl = g_S3Curl.pfnEasyPerform(p);
        if (rXfer.fWriteFailed)
            return VERR_WRITE_ERROR;
        if (rcCurl != CURLE_OK)
            return s3StatusFromCurl(rcCurl);
        // An HTTP error is still a completed transfer to libcurl, so the status code has to be
        // judged separately.
        long lStatus = 0;
        g_S3Curl.pfnEasyGetinfo(p, CURLINFO_RESPONSE_CODE, &lStatus);
        return s3StatusFromHttp(lStatus);
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

/** Text of the first child element with the name, empty when there is none. */
const char *s3ChildText(const xml::ElementNode *pElm, const char *pszName) noexcept
{
    const xml::ElementNode *pChild = pElm->findChildElement(pszName);
    // Returning "" rather than null lets callers copy, compare or convert the text directly; a
    // missing "Size" reads as 0.
    return pChild ? pChild->getValue() : "";
}

/** An entry of either list with the storage of its strings. */
template <typename Entry>
struct S3OwnedEntry : Entry
{
    // The entry's public pointers refer to these strings, so an entry must stay where it was
    // allocated and not be copied.
    std::string strName;
    std::string strDate;
};

// Takes the first entry, as only pNext is followed; null is an empty list. The cast restores the
// type used at allocation, so that delete also frees the strings. pNext is read before its entry
// goes.
template <typename Entry>
void s3ListDestroy(const Entry *pFirst) noexcept
{
    auto *p = const_cast<Entry *>(pFirst);
    while (p)
    {
        Entry *pNext = p->pNext;
        delete static_cast<S3OwnedEntry<Entry> *>(p);
        p = pNext;
    }
}

// Adds at the tail, keeping the order of the answer. The date pointer is left to the caller,
// because the two entry types name that member differently.
template <typename Entry>
Entry *s3ListAppend(Entry *&rpFirst, Entry *&rpLast, const char *pszName, const char *pszDate)
{
    auto *pNew = new S3OwnedEntry<Entry>();
    pNew->strName = pszName;
    pNew->strDate = pszDate;
    pNew->pszName = pNew->strName.c_str();
    pNew->pNext = nullptr;
    pNew->pPrev = rpLast;
    if (rpLast)
        rpLast->pNext = pNew;
    else
        rpFirst = pNew;
    rpLast = pNew;
    return pNew;
}

// Success means there is a root element; callers use it without a further test.
int s3ParseAnswer(const std::string &strAnswer, xml::Document &rDoc) noexcept
{
    try
    {
        xml::XmlMemParser Parser;
        Parser.read(strAnswer.data(), strAnswer.size(), "S3 answer", rDoc);
        return rDoc.getRootElement() ? VINF_SUCCESS : VERR_NET_PROTOCOL_ERROR;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
    catch (...)
    {
        return VERR_NET_PROTOCOL_ERROR;
    }
}

} // namespace

int RTS3Create(PRTS3 phS3, const char *pszAccessKey, const char *pszSecretKey, const char *pszBaseUrl,
               const char *pszUserAgent) noexcept
{
    if (!phS3 || !pszAccessKey || !pszSecretKey || !s3IsValidHost(pszBaseUrl))
        return VERR_INVALID_PARAMETER;
    *phS3 = NIL_RTS3;
    if (int const rc = s3GlobalInit(); RT_FAILURE(rc))
        return rc;
    try
    {
        auto pThis = std::make_unique<RTS3INT>();
        pThis->strAccessKey = pszAccessKey;
        pThis->strSecretKey = pszSecretKey;
        pThis->strHost = pszBaseUrl;
        // "localhost:9000" gives "http", "name:9000" gives "https": the port has no say.
        pThis->strScheme = s3IsLoopbackHost(s3HostName(pThis->strHost)) ? "http" : "https";
        pThis->strUserAgent = pszUserAgent ? pszUserAgent : "";
        *phS3 = pThis.release();
        return VINF_SUCCESS;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

void RTS3Destroy(RTS3 hS3) noexcept
{
    delete hS3;
}

// Takes effect for requests on this handle from now on; a null callback switches reporting off.
void RTS3SetProgressCallback(RTS3 hS3, PFNRTS3PROGRESS pfnProgress, void *pvUser) noexcept
{
    if (!hS3)
        return;
    hS3->pfnProgress = pfnProgress;
    hS3->pvUser = pvUser;
}

int RTS3GetBuckets(RTS3 hS3, PCRTS3BUCKETENTRY *ppBuckets) noexcept
{
    if (!hS3 || !ppBuckets)
        return VERR_INVALID_PARAMETER;
    *ppBuckets = nullptr;
    S3Transfer Xfer;
    int rc = s3Request(hS3, "GET", nullptr, nullptr, std::string(), Xfer);
    if (RT_FAILURE(rc))
        return rc;
    xml::Document Doc;
    rc = s3ParseAnswer(Xfer.strAnswer, Doc);
    if (RT_FAILURE(rc))
        return rc;
    RTS3BUCKETENTRY *pFirst = nullptr;
    RTS3BUCKETENTRY *pLast = nullptr;
    try
    {
        // Without a "Buckets" element the call still succeeds and hands out null, the empty list.
        if (const xml::ElementNode *pBuckets = Doc.getRootElement()->findChildElement("Buckets"))
        {
            xml::ElementNodesList List;
            pBuckets->getChildElements(List, "Bucket");
            for (const xml::ElementNode *pBucket : List)
            {
                auto *pNew = s3ListAppend(pFirst, pLast, s3ChildText(pBucket, "Name"), s3ChildText(pBucket, "CreationDate"));
                // The downcast is valid because s3ListAppend allocates exactly this type.
                pNew->pszCreationDate = static_cast<S3OwnedEntry<RTS3BUCKETENTRY> *>(pNew)->strDate.c_str();
            }
        }
    }
    catch (const std::bad_alloc &)
    {
        s3ListDestroy(pFirst);
        return VERR_NO_MEMORY;
    }
    *ppBuckets = pFirst;
    return VINF_SUCCESS;
}

int RTS3BucketsDestroy(PCRTS3BUCKETENTRY pBuckets) noexcept
{
    s3ListDestroy(pBuckets);
    return VINF_SUCCESS;
}

int RTS3GetBucketKeys(RTS3 hS3, const char *pszBucketName, PCRTS3KEYENTRY *ppKeys) noexcept
{
    if (!hS3 || !ppKeys || !s3IsValidName(pszBucketName))
        return VERR_INVALID_PARAMETER;
    *ppKeys = nullptr;
    RTS3KEYENTRY *pFirst = nullptr;
    RTS3KEYENTRY *pLast = nullptr;
    try
    {
        // A long bucket comes in pages; each next page starts after the last key seen.
        std::string strMarker;
        for (;;)
        {
            // The first page is asked for without a marker. If it ends with key "k9", the second
            // request carries "marker=k9".
            std::string const strQuery = strMarker.empty() ? std::string() : "marker=" + rts3::uriEncode(strMarker, false);
            S3Transfer Xfer;
            int rc = s3Request(hS3, "GET", pszBucketName, nullptr, strQuery, Xfer);
            xml::Document Doc;
            if (RT_SUCCESS(rc))
                rc = s3ParseAnswer(Xfer.strAnswer, Doc);
            // A page that fails discards the pages before it, so the caller gets the whole list or
            // none of it.
            if (RT_FAILURE(rc))
            {
                s3ListDestroy(pFirst);
                return rc;
            }
            const xml::ElementNode *pRoot = Doc.getRootElement();
            xml::ElementNodesList List;
            pRoot->getChildElements(List, "Contents");
            for (const xml::ElementNode *pKey : List)
            {
                auto *pNew = s3ListAppend(pFirst, pLast, s3ChildText(pKey, "Key"), s3ChildText(pKey, "LastModified"));
                pNew->pszLastModified = static_cast<S3OwnedEntry<RTS3KEYENTRY> *>(pNew)->strDate.c_str();
                pNew->cbFile = strtoull(s3ChildText(pKey, "Size"), nullptr, 10);
            }
            // A truncated answer that adds no key leaves pLast at the marker just used; stopping
            // there prevents asking for the same page forever.
            if (strcmp(s3ChildText(pRoot, "IsTruncated"), "true") != 0 || !pLast || pLast->pszName == strMarker)
                break;
            strMarker = pLast->pszName;
        }
    }
    catch (const std::bad_alloc &)
    {
        s3ListDestroy(pFirst);
        return VERR_NO_MEMORY;
    }
    *ppKeys = pFirst;
    return VINF_SUCCESS;
}

int RTS3KeysDestroy(PCRTS3KEYENTRY pKeys) noexcept
{
    s3ListDestroy(pKeys);
    return VINF_SUCCESS;
}

int RTS3DeleteKey(RTS3 hS3, const char *pszBucketName, const char *pszKeyName) noexcept
{
    // The key test matters here: s3Request takes a null key to mean the bucket itself, and this
    // would become a bucket deletion.
    if (!hS3 || !s3IsValidName(pszBucketName) || !s3IsValidName(pszKeyName))
        return VERR_INVALID_PARAMETER;
    S3Transfer Xfer;
    return s3Request(hS3, "DELETE", pszBucketName, pszKeyName, std::string(), Xfer);
}

int RTS3CreateBucket(RTS3 hS3, const char *pszBucketName) noexcept
{
    if (!hS3 || !s3IsValidName(pszBucketName))
        return VERR_INVALID_PARAMETER;
    S3Transfer Xfer;
    return s3Request(hS3, "PUT", pszBucketName, nullptr, std::string(), Xfer);
}

int RTS3DeleteBucket(RTS3 hS3, const char *pszBucketName) noexcept
{
    if (!hS3 || !s3IsValidName(pszBucketName))
        return VERR_INVALID_PARAMETER;
    S3Transfer Xfer;
    return s3Request(hS3, "DELETE", pszBucketName, nullptr, std::string(), Xfer);
}

int RTS3GetKey(RTS3 hS3, const char *pszBucketName, const char *pszKeyName, const char *pszFilename) noexcept
{
    if (!hS3 || !s3IsValidName(pszBucketName) || !s3IsValidName(pszKeyName) || !pszFilename || !*pszFilename)
        return VERR_INVALID_PARAMETER;
    // A file already there is emptied before the request is sent, and removed if the request
    // fails.
    int const fd = open(pszFilename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return RTErrConvertFromErrno(errno);
    S3Transfer Xfer;
    Xfer.fdOut = fd;
    int rc = s3Request(hS3, "GET", pszBucketName, pszKeyName, std::string(), Xfer);
    // Closing can report a write error that was delayed until then; an earlier failure keeps its
    // own status.
    if (close(fd) != 0 && RT_SUCCESS(rc))
        rc = RTErrConvertFromErrno(errno);
    if (RT_FAILURE(rc))
        unlink(pszFilename);    // no partial or error text is left behind as the key's content
    return rc;
}

int RTS3PutKey(RTS3 hS3, const char *pszBucketName, const char *pszKeyName, const char *pszFilename) noexcept
{
    if (!hS3 || !s3IsValidName(pszBucketName) || !s3IsValidName(pszKeyName) || !pszFilename)
        return VERR_INVALID_PARAMETER;
    int const fd = open(pszFilename, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return RTErrConvertFromErrno(errno);
    // Closes the file on every return below, after s3Request has finished reading from it.
    struct FdCloser
    {
        int fd;
        ~FdCloser() { close(fd); }
    } Closer{fd};

    // The body's hash is part of the signature: read the file once for it, then send it.
    struct stat St;
    if (fstat(fd, &St) != 0)
        return RTErrConvertFromErrno(errno);
    std::string strHash;
    {
        EVP_MD_CTX *pCtx = EVP_MD_CTX_new();
        if (!pCtx)
            return VERR_NO_MEMORY;
        EVP_DigestInit_ex(pCtx, EVP_sha256(), nullptr);
        // The function is noexcept, so the allocation reports failure by null instead of throwing.
        std::unique_ptr<char[]> pbBuf(new (std::nothrow) char[65536]);
        if (!pbBuf)
        {
            EVP_MD_CTX_free(pCtx);
            return VERR_NO_MEMORY;
        }
        for (;;)
        {
            ssize_t const cb = read(fd, pbBuf.get(), 65536);
            if (cb < 0)
            {
                EVP_MD_CTX_free(pCtx);
                return RTErrConvertFromErrno(errno);
            }
            if (cb == 0)
                break;
            EVP_DigestUpdate(pCtx, pbBuf.get(), static_cast<size_t>(cb));
        }
        unsigned char abHash[32];
        unsigned cbHash = 0;
        EVP_DigestFinal_ex(pCtx, abHash, &cbHash);
        EVP_MD_CTX_free(pCtx);
        strHash = rts3::hexLower(abHash, cbHash);
    }
    // Hashing left the position at the end of the file; without the rewind the read callback would
    // find nothing to send.
    if (lseek(fd, 0, SEEK_SET) != 0)
        return RTErrConvertFromErrno(errno);
    S3Transfer Xfer;
    Xfer.fdIn = fd;
    // The size and hash were taken beforehand, so the file has to stay unchanged until this
    // returns.
    return s3Request(hS3, "PUT", pszBucketName, pszKeyName, std::string(), Xfer, static_cast<uint64_t>(St.st_size), strHash);
}
