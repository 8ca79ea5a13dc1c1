// An interactive check of the S3 client against a fixed storage endpoint: lists buckets and
// keys, creates and deletes a bucket, and uploads, lists, downloads and deletes a key.
//
// The access key and the secret key are the two arguments; either given as "-" is read from
// standard input without echo, so that it stays out of the process table. Neither is printed.
#include <rt/err.h>
#include <rt/s3.h>
#include <rt/test.h>

#include "diag-secret.h"

#include <string>

namespace {

/** The storage endpoint the program talks to. */
constexpr const char *kpszEndpoint = "s3.amazonaws.com";
constexpr const char *kpszUserAgent = "tstS3-agent/1.0";

// Each request function below installs this before its call. It ignores both the percentage and
// the label and returns 0 every time, so the requests run without progress output.
int progress(unsigned uPercent, void *pvUser)
{
    (void)uPercent;
    (void)pvUser;
    return 0;
}

// Requests the bucket list and prints one line per entry. A failure is recorded in the test and
// ends just this function; main goes on to its next request whatever happened here.
void fetchAllBuckets(RTS3 hS3)
{
    // The callback's user pointer is a plain void pointer, so the literal has to be cast free of
    // const. This holds only while progress does not write through it.
    RTS3SetProgressCallback(hS3, progress, const_cast<char *>("RTS3GetBuckets"));
    RTTestIPrintf(RTTESTLVL_ALWAYS, " List all buckets...\n");
    PCRTS3BUCKETENTRY pBuckets = nullptr;
    int const rc = RTS3GetBuckets(hS3, &pBuckets);
    if (RT_FAILURE(rc))
    {
        RTTestIFailed("RTS3GetBuckets -> %Rrc", rc);
        return;
    }
    // A successful call for an account without buckets leaves the head null. That prints as empty,
    // and the loop below then has no entry to visit.
    if (!pBuckets)
        RTTestIPrintf(RTTESTLVL_ALWAYS, "  > empty\n");
    for (PCRTS3BUCKETENTRY pEntry = pBuckets; pEntry; pEntry = pEntry->pNext)
        RTTestIPrintf(RTTESTLVL_ALWAYS, "  > %s, %s\n", pEntry->pszName, pEntry->pszCreationDate);
    // The entries and their strings belong to the list, so everything is printed before it is
    // destroyed.
    RTS3BucketsDestroy(pBuckets);
}

// Works like fetchAllBuckets, for the keys of one bucket, but the list goes back through its own
// destroy call.
void fetchAllKeys(RTS3 hS3, const char *pszBucketName)
{
    RTS3SetProgressCallback(hS3, progress, const_cast<char *>("RTS3GetBucketKeys"));
    RTTestIPrintf(RTTESTLVL_ALWAYS, " List all keys of bucket '%s'...\n", pszBucketName);
    PCRTS3KEYENTRY pKeys = nullptr;
    int const rc = RTS3GetBucketKeys(hS3, pszBucketName, &pKeys);
    if (RT_FAILURE(rc))
    {
        RTTestIFailed("RTS3GetBucketKeys -> %Rrc", rc);
        return;
    }
    if (!pKeys)
        RTTestIPrintf(RTTESTLVL_ALWAYS, "  > empty\n");
    for (PCRTS3KEYENTRY pEntry = pKeys; pEntry; pEntry = pEntry->pNext)
        RTTestIPrintf(RTTESTLVL_ALWAYS, "  > %s, %s, %lu\n", pEntry->pszName, pEntry->pszLastModified,
                      static_cast<unsigned long>(pEntry->cbFile));
    RTS3KeysDestroy(pKeys);
}

void createBucket(RTS3 hS3, const char *pszBucketName)
{
    RTS3SetProgressCallback(hS3, progress, const_cast<char *>("RTS3CreateBucket"));
    RTTestIPrintf(RTTESTLVL_ALWAYS, " Create bucket '%s'...\n", pszBucketName);
    int const rc = RTS3CreateBucket(hS3, pszBucketName);
    if (RT_FAILURE(rc))
        RTTestIFailed("RTS3CreateBucket  -> %Rrc", rc);
}

void deleteBucket(RTS3 hS3, const char *pszBucketName)
{
    RTS3SetProgressCallback(hS3, progress, const_cast<char *>("RTS3DeleteBucket"));
    RTTestIPrintf(RTTESTLVL_ALWAYS, " Delete bucket '%s'...\n", pszBucketName);
    int const rc = RTS3DeleteBucket(hS3, pszBucketName);
    if (RT_FAILURE(rc))
        RTTestIFailed("RTS3DeleteBucket -> %Rrc", rc);
}

// pszFilename is the local file to upload. main passes a relative name, so that file must exist in
// the working directory for the put to succeed.
void putKey(RTS3 hS3, const char *pszBucketName, const char *pszKeyName, const char *pszFilename)
{
    RTS3SetProgressCallback(hS3, progress, const_cast<char *>("RTS3PutKey"));
    RTTestIPrintf(RTTESTLVL_ALWAYS, " Put '%s' into key '%s' in bucket '%s' ...\n", pszFilename, pszKeyName,
                  pszBucketName);
    int const rc = RTS3PutKey(hS3, pszBucketName, pszKeyName, pszFilename);
    if (RT_FAILURE(rc))
        RTTestIFailed("RTS3PutKey -> %Rrc", rc);
}

// Here pszFilename is the local target. main passes a name other than the uploaded one, so the
// source file is not overwritten by the download.
void getKey(RTS3 hS3, const char *pszBucketName, const char *pszKeyName, const char *pszFilename)
{
    RTS3SetProgressCallback(hS3, progress, const_cast<char *>("RTS3GetKey"));
    RTTestIPrintf(RTTESTLVL_ALWAYS, " Get key '%s' from bucket '%s' into '%s' ...\n", pszKeyName, pszBucketName,
                  pszFilename);
    int const rc = RTS3GetKey(hS3, pszBucketName, pszKeyName, pszFilename);
    if (RT_FAILURE(rc))
        RTTestIFailed("RTS3GetKey -> %Rrc", rc);
}

void deleteKey(RTS3 hS3, const char *pszBucketName, const char *pszKeyName)
{
    RTS3SetProgressCallback(hS3, progress, const_cast<char *>("RTS3DeleteKey"));
    RTTestIPrintf(RTTESTLVL_ALWAYS, " Delete key '%s' in bucket '%s'...\n", pszKeyName, pszBucketName);
    int const rc = RTS3DeleteKey(hS3, pszBucketName, pszKeyName);
    if (RT_FAILURE(rc))
        RTTestIFailed("RTS3DeleteKey -> %Rrc", rc);
}

} // namespace

int main(int argc, char **argv)
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-s3", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    if (argc <= 2)
    {
        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "Syntax: %s [Access Key] [Secret Key]\n", argv[0]);
        return RTTestSkipAndDestroy(hTest, "Missing required arguments\n");
    }

    std::string strAccessKey;
    std::string strSecretKey;
    // The access key is asked for first, and the secret key only once the first call has
    // succeeded. With "-" given twice, standard input must therefore supply them in that order.
    if (!diagSecretFromArg(argv[1], "Access key: ", strAccessKey)
        || !diagSecretFromArg(argv[2], "Secret key: ", strSecretKey))
    {
        RTTestFailed(hTest, "No key on standard input");
        diagSecretWipe(strAccessKey);
        return RTTestSummaryAndDestroy(hTest);
    }

    RTTestSubF(hTest, "Create S3");
    RTS3 hS3 = NIL_RTS3;
    int const rc = RTS3Create(&hS3, strAccessKey.c_str(), strSecretKey.c_str(), kpszEndpoint, kpszUserAgent);
    // Both strings are wiped straight after their only use and ahead of the result check, so the
    // failing and the succeeding path are covered by the same two lines.
    diagSecretWipe(strAccessKey);
    diagSecretWipe(strSecretKey);
    if (RT_FAILURE(rc))
    {
        RTTestIFailed("RTS3Create -> %Rrc", rc);
        return RTTestSummaryAndDestroy(hTest);
    }

    RTTestSub(hTest, "Fetch buckets");
    fetchAllBuckets(hS3);
    RTTestSub(hTest, "Fetch keys");
    // This program does not create the bucket "bla"; the account has to hold it already.
    fetchAllKeys(hS3, "bla");

    RTTestSub(hTest, "Create bucket");
    // The bucket list is printed after the creation and again after the deletion, so that "tt9"
    // can be seen to appear and vanish. The program itself does not compare the lists.
    createBucket(hS3, "tt9");
    fetchAllBuckets(hS3);
    deleteBucket(hS3, "tt9");
    fetchAllBuckets(hS3);

    RTTestSub(hTest, "Put key");
    // The order matters: the bucket must exist before the key is put, and S3 refuses to delete a
    // bucket that still holds keys, so the key goes first at the end.
    createBucket(hS3, "tstS3PutGetBucket");
    putKey(hS3, "tstS3PutGetBucket", "tstS3PutGetKey", "tstS3");
    fetchAllKeys(hS3, "tstS3PutGetBucket");
    getKey(hS3, "tstS3PutGetBucket", "tstS3PutGetKey", "tstS3_fetched");
    deleteKey(hS3, "tstS3PutGetBucket", "tstS3PutGetKey");
    fetchAllKeys(hS3, "tstS3PutGetBucket");
    deleteBucket(hS3, "tstS3PutGetBucket");

    RTS3Destroy(hS3);
    return RTTestSummaryAndDestroy(hTest);
}
