// The S3 client: the signer against the published examples, and every request against the
// stand-in service, which checks each signature the client sends.
#include "s3-stand-in.h"
#include "temp-dir.h"

#include "../common/s3/s3-sign.h"

#include <rt/err.h>
#include <rt/s3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace s3test {

const char g_szExampleAccess[] = "AKIAIOSFODNN7EXAMPLE";
const char g_szExampleSecret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const char g_szEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct PublishedCase
{
    const char *pszName;
    rts3::SignRequest Req;
    const char *pszSignature;
};

TEST(RTS3Sign, PublishedHeaderExamples)
{
    std::vector<PublishedCase> const aCases = {
        {"get object with a range",
         {"GET", "/test.txt", "",
          {{"host", "examplebucket.s3.amazonaws.com"}, {"range", "bytes=0-9"},
           {"x-amz-content-sha256", g_szEmptyHash}, {"x-amz-date", "20130524T000000Z"}},
          g_szEmptyHash, "20130524T000000Z"},
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"put object",
         {"PUT", rts3::uriEncode("/test$file.text", true), "",
          {{"date", "Fri, 24 May 2013 00:00:00 GMT"}, {"host", "examplebucket.s3.amazonaws.com"},
           {"x-amz-content-sha256", rts3::sha256Hex("Welcome to Amazon S3.")}, {"x-amz-date", "20130524T000000Z"},
           {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
          rts3::sha256Hex("Welcome to Amazon S3."), "20130524T000000Z"},
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"list objects",
         {"GET", "/", "max-keys=2&prefix=J",
          {{"host", "examplebucket.s3.amazonaws.com"}, {"x-amz-content-sha256", g_szEmptyHash},
           {"x-amz-date", "20130524T000000Z"}},
          g_szEmptyHash, "20130524T000000Z"},
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const PublishedCase &Case : aCases)
        EXPECT_EQ(rts3::signatureV4(Case.Req, g_szExampleSecret), Case.pszSignature) << Case.pszName;

    std::string const strAuth = rts3::authorizationV4(aCases[0].Req, g_szExampleAccess, g_szExampleSecret);
    EXPECT_EQ(strAuth, "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                       "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
                       "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

std::string readFile(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream Ss;
    Ss << In.rdbuf();
    return Ss.str();
}

bool fileExists(const std::string &strPath)
{
    struct stat St;
    return stat(strPath.c_str(), &St) == 0;
}

class RTS3Client : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(RTS3Create(&m_hS3, "key", "secret", m_Service.host().c_str(), "quil-test"), VINF_SUCCESS);
    }
    void TearDown() override { RTS3Destroy(m_hS3); }

    S3StandIn m_Service{"key", "secret"};
    TempDir m_Dir;
    RTS3 m_hS3 = NIL_RTS3;
};

TEST_F(RTS3Client, PutListGetDeleteRoundTrip)
{
    std::string const strData(300000, 'q');
    std::ofstream(m_Dir / "up") << strData;
    m_Service.addBucket("empty");
    ASSERT_EQ(RTS3PutKey(m_hS3, "bucket", "x.ovf", (m_Dir / "up").c_str()), VINF_SUCCESS);
    ASSERT_EQ(RTS3PutKey(m_hS3, "bucket", "x.mf", (m_Dir / "up").c_str()), VINF_SUCCESS);
    m_Service.putObject("bucket", "a", "12");
    EXPECT_EQ(m_Service.object("bucket", "x.ovf"), strData);

    PCRTS3BUCKETENTRY pBuckets = nullptr;
    ASSERT_EQ(RTS3GetBuckets(m_hS3, &pBuckets), VINF_SUCCESS);
    std::vector<std::string> aNames;
    for (auto p = pBuckets; p; p = p->pNext)
        aNames.push_back(p->pszName);
    RTS3BucketsDestroy(pBuckets);
    EXPECT_EQ(aNames, (std::vector<std::string>{"bucket", "empty"}));

    // Pages of two keys: the client follows the marker to the end.
    m_Service.setPageSize(2);
    PCRTS3KEYENTRY pKeys = nullptr;
    ASSERT_EQ(RTS3GetBucketKeys(m_hS3, "bucket", &pKeys), VINF_SUCCESS);
    std::vector<std::pair<std::string, uint64_t>> aKeys;
    for (auto p = pKeys; p; p = p->pNext)
        aKeys.emplace_back(p->pszName, p->cbFile);
    RTS3KeysDestroy(pKeys);
    EXPECT_EQ(aKeys, (std::vector<std::pair<std::string, uint64_t>>{{"a", 2}, {"x.mf", 300000}, {"x.ovf", 300000}}));

    std::vector<unsigned> aPercents;
    RTS3SetProgressCallback(m_hS3, [](unsigned uPercent, void *pv) {
        static_cast<std::vector<unsigned> *>(pv)->push_back(uPercent);
        return 0;
    }, &aPercents);
    ASSERT_EQ(RTS3GetKey(m_hS3, "bucket", "x.ovf", (m_Dir / "down").c_str()), VINF_SUCCESS);
    EXPECT_EQ(readFile(m_Dir / "down"), strData);
    ASSERT_FALSE(aPercents.empty());
    EXPECT_EQ(aPercents.back(), 100u);

    EXPECT_EQ(RTS3DeleteKey(m_hS3, "bucket", "x.ovf"), VINF_SUCCESS);
    EXPECT_FALSE(m_Service.hasObject("bucket", "x.ovf"));
    EXPECT_EQ(RTS3GetKey(m_hS3, "bucket", "x.ovf", (m_Dir / "gone").c_str()), VERR_S3_NOT_FOUND);
    EXPECT_FALSE(fileExists(m_Dir / "gone"));
}

TEST_F(RTS3Client, CreateAndDeleteBuckets)
{
    auto bucketNames = [this] {
        PCRTS3BUCKETENTRY pBuckets = nullptr;
        std::vector<std::string> aNames;
        if (RTS3GetBuckets(m_hS3, &pBuckets) == VINF_SUCCESS)
            for (auto p = pBuckets; p; p = p->pNext)
                aNames.push_back(p->pszName);
        RTS3BucketsDestroy(pBuckets);
        return aNames;
    };
    ASSERT_EQ(RTS3CreateBucket(m_hS3, "tt9"), VINF_SUCCESS);
    EXPECT_EQ(bucketNames(), (std::vector<std::string>{"tt9"}));
    // A bucket with a key stays; once empty it goes.
    m_Service.putObject("tt9", "k", "1");
    EXPECT_EQ(RTS3DeleteBucket(m_hS3, "tt9"), VERR_NET_PROTOCOL_ERROR);
    EXPECT_EQ(bucketNames(), (std::vector<std::string>{"tt9"}));
    ASSERT_EQ(RTS3DeleteKey(m_hS3, "tt9", "k"), VINF_SUCCESS);
    EXPECT_EQ(RTS3DeleteBucket(m_hS3, "tt9"), VINF_SUCCESS);
    EXPECT_EQ(bucketNames(), std::vector<std::string>{});
    EXPECT_EQ(RTS3DeleteBucket(m_hS3, "tt9"), VERR_S3_NOT_FOUND);
    for (const char *pszBad : { "", ".", ".." })
    {
        EXPECT_EQ(RTS3CreateBucket(m_hS3, pszBad), VERR_INVALID_PARAMETER) << pszBad;
        EXPECT_EQ(RTS3DeleteBucket(m_hS3, pszBad), VERR_INVALID_PARAMETER) << pszBad;
    }
}

TEST_F(RTS3Client, ServiceErrorsAreToldApart)
{
    m_Service.putObject("bucket", "k", "data");
    struct
    {
        int iStatus;
        int rcExpected;
    } const aCases[] = {{403, VERR_S3_ACCESS_DENIED}, {404, VERR_S3_NOT_FOUND}, {500, VERR_NET_PROTOCOL_ERROR}};
    for (const auto &Case : aCases)
    {
        m_Service.forceStatus(Case.iStatus);
        PCRTS3BUCKETENTRY pBuckets = nullptr;
        PCRTS3KEYENTRY pKeys = nullptr;
        EXPECT_EQ(RTS3GetBuckets(m_hS3, &pBuckets), Case.rcExpected) << Case.iStatus;
        EXPECT_EQ(pBuckets, nullptr);
        EXPECT_EQ(RTS3GetBucketKeys(m_hS3, "bucket", &pKeys), Case.rcExpected) << Case.iStatus;
        EXPECT_EQ(RTS3DeleteKey(m_hS3, "bucket", "k"), Case.rcExpected) << Case.iStatus;
        // The error text the service sends never becomes the downloaded file.
        EXPECT_EQ(RTS3GetKey(m_hS3, "bucket", "k", (m_Dir / "down").c_str()), Case.rcExpected) << Case.iStatus;
        EXPECT_FALSE(fileExists(m_Dir / "down")) << Case.iStatus;
    }
    m_Service.forceStatus(0);

    // A wrong secret is refused by the signature check itself.
    RTS3 hWrong = NIL_RTS3;
    ASSERT_EQ(RTS3Create(&hWrong, "key", "wrong", m_Service.host().c_str(), "quil-test"), VINF_SUCCESS);
    std::ofstream(m_Dir / "up") << "x";
    EXPECT_EQ(RTS3PutKey(hWrong, "bucket", "new", (m_Dir / "up").c_str()), VERR_S3_ACCESS_DENIED);
    EXPECT_EQ(RTS3GetKey(hWrong, "bucket", "k", (m_Dir / "down").c_str()), VERR_S3_ACCESS_DENIED);
    RTS3Destroy(hWrong);
    EXPECT_FALSE(m_Service.hasObject("bucket", "new"));

    // Nobody listening.
    RTS3 hNone = NIL_RTS3;
    ASSERT_EQ(RTS3Create(&hNone, "key", "secret", "127.0.0.1:1", nullptr), VINF_SUCCESS);
    PCRTS3BUCKETENTRY pBuckets = nullptr;
    EXPECT_EQ(RTS3GetBuckets(hNone, &pBuckets), VERR_NET_CONNECTION_REFUSED);
    RTS3Destroy(hNone);
}

TEST_F(RTS3Client, CancelStopsAStalledDownloadAndRemovesThePart)
{
    m_Service.putObject("bucket", "big", std::string(1 << 20, 'b'));
    m_Service.stallDownloads(true);
    // Half the object arrives, then nothing: the cancel comes while the transfer stands still.
    RTS3SetProgressCallback(m_hS3, [](unsigned uPercent, void *) { return uPercent >= 50 ? 1 : 0; }, nullptr);
    EXPECT_EQ(RTS3GetKey(m_hS3, "bucket", "big", (m_Dir / "down").c_str()), VERR_S3_CANCELED);
    EXPECT_FALSE(fileExists(m_Dir / "down"));
}

TEST_F(RTS3Client, NamesAreEscapedIntoTheirPlaceOnly)
{
    std::ofstream(m_Dir / "up") << "x";
    ASSERT_EQ(RTS3PutKey(m_hS3, "bucket", "../other/x?y#z", (m_Dir / "up").c_str()), VINF_SUCCESS);
    EXPECT_EQ(m_Service.lastTarget(), "/bucket/..%2Fother%2Fx%3Fy%23z");
    EXPECT_TRUE(m_Service.hasObject("bucket", "../other/x?y#z"));

    for (const char *pszName : {"", ".", ".."})
    {
        EXPECT_EQ(RTS3PutKey(m_hS3, "bucket", pszName, (m_Dir / "up").c_str()), VERR_INVALID_PARAMETER) << pszName;
        EXPECT_EQ(RTS3DeleteKey(m_hS3, pszName, "k"), VERR_INVALID_PARAMETER) << pszName;
    }
    // A host cannot bring a user, a path or a query along.
    RTS3 hS3 = NIL_RTS3;
    for (const char *pszHost : {"", "127.0.0.1/bucket", "u@127.0.0.1", "127.0.0.1?x", "127.0.0.1 x"})
        EXPECT_EQ(RTS3Create(&hS3, "key", "secret", pszHost, nullptr), VERR_INVALID_PARAMETER) << pszHost;
}

} // namespace s3test
