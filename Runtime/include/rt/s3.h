// A client of S3 storage services: the buckets of an account, the keys of a bucket, and keys
// downloaded to, uploaded from and deleted by name. Requests are signed with the access key
// pair; the secret never leaves the client in the clear.
#pragma once

#include <rt/types.h>

/** One S3 client: a host, a key pair, a user agent and a progress callback. */
struct RTS3INT;
using RTS3 = RTS3INT *;
using PRTS3 = RTS3 *;
inline constexpr RTS3 NIL_RTS3 = nullptr;

/**
 * Reports the percentage (0..100) of the running transfer. A non-zero return stops the
 * transfer at once; the call then fails with VERR_S3_CANCELED.
 */
using FNRTS3PROGRESS = int(unsigned uPercent, void *pvUser);
using PFNRTS3PROGRESS = FNRTS3PROGRESS *;

/** One bucket of the account, in a list owned by the caller (RTS3BucketsDestroy). */
struct RTS3BUCKETENTRY
{
    RTS3BUCKETENTRY *pNext;
    RTS3BUCKETENTRY *pPrev;
    const char *pszName;
    const char *pszCreationDate;
};
using PCRTS3BUCKETENTRY = const RTS3BUCKETENTRY *;

/** One key of a bucket, in a list owned by the caller (RTS3KeysDestroy). */
struct RTS3KEYENTRY
{
    RTS3KEYENTRY *pNext;
    RTS3KEYENTRY *pPrev;
    const char *pszName;
    const char *pszLastModified;
    uint64_t cbFile;
};
using PCRTS3KEYENTRY = const RTS3KEYENTRY *;

/**
 * Creates a client for the service at pszBaseUrl, a host name with an optional ":port".
 * The service is reached over HTTPS with its certificate checked; a loopback host
 * (127.0.0.1, ::1, localhost) is reached over plain HTTP. A host that carries anything beyond
 * a name and a port gives VERR_INVALID_PARAMETER.
 */
int RTS3Create(PRTS3 phS3, const char *pszAccessKey, const char *pszSecretKey, const char *pszBaseUrl,
               const char *pszUserAgent) noexcept;
/** Ends the client and wipes its secret; NIL_RTS3 is ignored. */
void RTS3Destroy(RTS3 hS3) noexcept;
/** Sets (or with null clears) the callback of the transfers to come. */
void RTS3SetProgressCallback(RTS3 hS3, PFNRTS3PROGRESS pfnProgress, void *pvUser) noexcept;

/**
 * The requests. VERR_S3_ACCESS_DENIED for a refused signature or right, VERR_S3_NOT_FOUND for a
 * missing bucket or key, VERR_S3_CANCELED when the progress callback stopped the transfer,
 * VERR_INVALID_PARAMETER for an empty bucket or key or one of "." and "..", a network status
 * when the service cannot be reached, VERR_NET_PROTOCOL_ERROR for any other answer.
 */
int RTS3GetBuckets(RTS3 hS3, PCRTS3BUCKETENTRY *ppBuckets) noexcept;
int RTS3BucketsDestroy(PCRTS3BUCKETENTRY pBuckets) noexcept;
int RTS3GetBucketKeys(RTS3 hS3, const char *pszBucketName, PCRTS3KEYENTRY *ppKeys) noexcept;
int RTS3KeysDestroy(PCRTS3KEYENTRY pKeys) noexcept;
int RTS3DeleteKey(RTS3 hS3, const char *pszBucketName, const char *pszKeyName) noexcept;
/** Creates a bucket of the account. */
int RTS3CreateBucket(RTS3 hS3, const char *pszBucketName) noexcept;
/** Deletes a bucket; one that still holds keys stays, and the call fails. */
int RTS3DeleteBucket(RTS3 hS3, const char *pszBucketName) noexcept;
/** Downloads a key into a file (created or replaced); the file is removed when this fails. */
int RTS3GetKey(RTS3 hS3, const char *pszBucketName, const char *pszKeyName, const char *pszFilename) noexcept;
/** Uploads a file as a key. */
int RTS3PutKey(RTS3 hS3, const char *pszBucketName, const char *pszKeyName, const char *pszFilename) noexcept;
