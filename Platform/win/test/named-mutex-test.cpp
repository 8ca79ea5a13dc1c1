// Named mutexes: exclusion between handles and processes, release and holder death, and the
// checks of the private folder.
#include <win/named-mutex.h>

#include "mutex-holder-process.h"

#include <rt/err.h>
#include <rt/sha256.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

/** A private runtime folder of the test's own as $XDG_RUNTIME_DIR. */
class NamedMutexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/quilwin-mutex-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        m_dir = szDir;
        const char *pszOld = std::getenv("XDG_RUNTIME_DIR");
        m_fHadOld = pszOld != nullptr;
        if (pszOld)
            m_strOld = pszOld;
        setenv("XDG_RUNTIME_DIR", szDir, 1);
    }
    void TearDown() override
    {
        if (m_fHadOld)
            setenv("XDG_RUNTIME_DIR", m_strOld.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    static std::unique_ptr<win::NamedMutex> open(const char *pszName)
    {
        std::unique_ptr<win::NamedMutex> pMutex;
        EXPECT_EQ(VINF_SUCCESS, win::NamedMutex::create(pszName, pMutex));
        return pMutex;
    }

    fs::path m_dir;
    bool m_fHadOld = false;
    std::string m_strOld;
};

TEST_F(NamedMutexTest, HandlesExcludeEachOtherAndTheFileIsNamedByTheDigest)
{
    const char *pszName = "/home/user/Quillstone VMs/Alpha/Alpha.quil";
    auto pFirst = open(pszName);
    auto pSecond = open(pszName);
    auto pOther = open("/home/user/Quillstone VMs/Beta/Beta.quil");
    ASSERT_TRUE(pFirst && pSecond && pOther);
    EXPECT_EQ(pszName, pFirst->name());

    EXPECT_EQ(VERR_NOT_OWNER, pFirst->release());
    EXPECT_EQ(VINF_SUCCESS, pFirst->tryAcquire());
    EXPECT_TRUE(pFirst->isOwned());
    EXPECT_EQ(VINF_SUCCESS, pFirst->tryAcquire()); // the holding handle takes it again
    EXPECT_EQ(VERR_SEM_BUSY, pSecond->tryAcquire());
    EXPECT_FALSE(pSecond->isOwned());
    EXPECT_EQ(VINF_SUCCESS, pOther->tryAcquire()); // another name is another mutex

    EXPECT_EQ(VINF_SUCCESS, pFirst->release());
    EXPECT_EQ(VERR_NOT_OWNER, pFirst->release());
    EXPECT_EQ(VINF_SUCCESS, pSecond->tryAcquire());
    pSecond.reset(); // closing the holding handle gives it up
    EXPECT_EQ(VINF_SUCCESS, pFirst->tryAcquire());

    uint8_t abHash[RTSHA256_HASH_SIZE];
    RTSha256(pszName, std::strlen(pszName), abHash);
    char szDigest[RTSHA256_DIGEST_LEN + 1];
    RTSha256ToString(abHash, szDigest, sizeof(szDigest));
    struct stat st;
    ASSERT_EQ(0, ::lstat((m_dir / "quil-mutex" / (std::string(szDigest) + ".lock")).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600U, st.st_mode & 07777);
    ASSERT_EQ(0, ::lstat((m_dir / "quil-mutex").c_str(), &st));
    EXPECT_EQ(0700U, st.st_mode & 07777);
    pFirst.reset();
    pOther.reset();
    EXPECT_TRUE(fs::exists(m_dir / "quil-mutex" / (std::string(szDigest) + ".lock"))); // kept for late openers

    std::unique_ptr<win::NamedMutex> pNone;
    EXPECT_EQ(VERR_INVALID_PARAMETER, win::NamedMutex::create("", pNone));
    EXPECT_EQ(VERR_INVALID_PARAMETER, win::NamedMutex::create(nullptr, pNone));
}

TEST_F(NamedMutexTest, AWaiterGetsTheMutexWhenTheHoldingProcessReleasesOrIsKilled)
{
    struct Case
    {
        const char *pszWhat;
        std::function<void(MutexHolderProcess &)> end;
    };
    const Case aCases[] = {
        {"release", [](MutexHolderProcess &rHolder) { EXPECT_TRUE(rHolder.releaseAll()); }},
        {"SIGKILL", [](MutexHolderProcess &rHolder) { rHolder.kill(); }},
    };
    for (const Case &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszWhat);
        std::string const strName = std::string("session-") + rCase.pszWhat;
        MutexHolderProcess holder;
        ASSERT_TRUE(holder.start(QUIL_MUTEX_HOLDER, {strName}));
        ASSERT_EQ("held", holder.readLine());

        auto pMutex = open(strName.c_str());
        ASSERT_TRUE(pMutex);
        EXPECT_EQ(VERR_SEM_BUSY, pMutex->tryAcquire());
        std::future<int> waited = std::async(std::launch::async, [&] { return pMutex->wait(); });
        EXPECT_EQ(std::future_status::timeout, waited.wait_for(std::chrono::milliseconds(100)));
        rCase.end(holder);
        EXPECT_EQ(VINF_SUCCESS, waited.get());
        EXPECT_TRUE(pMutex->isOwned());

        // Now ours: a second holder finds it busy.
        MutexHolderProcess second;
        ASSERT_TRUE(second.start(QUIL_MUTEX_HOLDER, {strName}));
        EXPECT_EQ("busy", second.readLine());
    }
}

TEST_F(NamedMutexTest, AnUnsafeFolderOrLockFileIsRefused)
{
    fs::path const folder = m_dir / "quil-mutex";
    fs::path const elsewhere = m_dir / "elsewhere";
    std::string strDigest;
    {
        uint8_t abHash[RTSHA256_HASH_SIZE];
        RTSha256("planted", 7, abHash);
        char szDigest[RTSHA256_DIGEST_LEN + 1];
        RTSha256ToString(abHash, szDigest, sizeof(szDigest));
        strDigest = szDigest;
    }
    struct Case
    {
        const char *pszWhat;
        std::function<bool()> prepare; // false: cannot be set up here
    };
    const Case aCases[] = {
        {"folder is a link",
         [&] {
             fs::create_directory(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, folder);
             return true;
         }},
        {"folder of another user",
         [&] {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all);
             return ::chown(folder.c_str(), 65534, 65534) == 0; // needs root
         }},
        {"folder open to others",
         [&] {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                         | fs::perms::others_read | fs::perms::others_exec);
             return true;
         }},
        {"lock file is a link",
         [&] {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all);
             fs::create_symlink(m_dir / "target", folder / (strDigest + ".lock"));
             return true;
         }},
    };
    for (const Case &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszWhat);
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::remove_all(elsewhere, ec);
        if (!rCase.prepare())
        {
            ADD_FAILURE() << "could not prepare (the tests run as root)";
            continue;
        }
        std::unique_ptr<win::NamedMutex> pMutex;
        EXPECT_EQ(VERR_ACCESS_DENIED, win::NamedMutex::create("planted", pMutex));
        EXPECT_FALSE(pMutex);
        EXPECT_FALSE(fs::exists(m_dir / "target"));
        std::string strFolder;
        if (std::string(rCase.pszWhat) != "lock file is a link")
        {
            EXPECT_EQ(VERR_ACCESS_DENIED, win::namedMutexFolder(strFolder));
        }
    }
}

} // namespace
