// Merging media through a client of the server program, on QDI and VMDK chains that the server
// creates and the disk image library fills between the calls; qemu-img reads the VMDK results.
#include "medium-process-support.h"

#include <com/activation.h>
#include <ddu/vd.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/guid.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t g_cbDisk = 4 * 1024 * 1024;

/** What the chain shows. */
std::vector<uint8_t> readChain(const char *pszFormat, const std::vector<fs::path> &chain)
{
    std::vector<uint8_t> ab(g_cbDisk);
    PVDISK pDisk = openChain(pszFormat, chain, false);
    EXPECT_EQ(VINF_SUCCESS, VDRead(pDisk, 0, ab.data(), ab.size()));
    VDDestroy(pDisk);
    return ab;
}

com::Guid parentInFile(const char *pszFormat, const fs::path &path)
{
    return idsInFile(path, pszFormat).second;
}

class MediumMergeProcessTest : public MediumServerTest<::testing::TestWithParam<const char *>>
{
protected:
    /**
     * Through the server: base <- d1 <- d2 in dir, each image written with a pattern of its own
     * through the library before the next is created on it.
     */
    std::vector<ComPtr<IMedium>> makeChain(const fs::path &dir, std::vector<fs::path> &paths)
    {
        const char *pszFormat = GetParam();
        std::string const strExt = std::string(".") + (std::string(pszFormat) == "QDI" ? "qdi" : "vmdk");
        std::vector<ComPtr<IMedium>> media;
        paths = {dir / ("base" + strExt), dir / ("d1" + strExt), dir / ("d2" + strExt)};
        for (size_t i = 0; i < paths.size(); i++)
        {
            ComPtr<IMedium> p;
            EXPECT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr(pszFormat).raw(), com::Bstr(paths[i].c_str()).raw(),
                                                    p.asOutParam()))
                << lastErrorText();
            ComPtr<IProgress> pProgress;
            if (i == 0)
            {
                EXPECT_EQ(S_OK, p->CreateBaseStorage(g_cbDisk, 0, pProgress.asOutParam())) << lastErrorText();
            }
            else
            {
                EXPECT_EQ(S_OK, media.back()->LockRead(nullptr));
                EXPECT_EQ(S_OK, media.back()->CreateDiffStorage(p, 0, pProgress.asOutParam())) << lastErrorText();
            }
            if (pProgress)
            {
                EXPECT_EQ(S_OK, finish(pProgress).first);
            }
            if (i > 0)
            {
                EXPECT_EQ(S_OK, media.back()->UnlockRead(nullptr));
            }
            media.push_back(p);
            std::vector<fs::path> const chain(paths.begin(), paths.begin() + i + 1);
            PVDISK pDisk = openChain(pszFormat, chain, true);
            std::vector<uint8_t> ab(i == 0 ? g_cbDisk : 3 * 65536, uint8_t('a' + i));
            EXPECT_EQ(VINF_SUCCESS, VDWrite(pDisk, i * 65536 * 5 / 2, ab.data(), ab.size()));
            VDDestroy(pDisk);
        }
        return media;
    }
    bool isVmdk() const { return std::string(GetParam()) == "VMDK"; }
    /** For VMDK: qemu-img finds the image clean and equal to the RAW copy, and names its chain. */
    void checkWithQemu(const fs::path &top, const fs::path &raw, const std::vector<fs::path> &chain)
    {
        if (!isVmdk())
            return;
        for (const fs::path &path : chain)
        {
            auto const check = shell("qemu-img check -f vmdk '" + path.string() + "'");
            EXPECT_EQ(0, check.first) << check.second;
        }
        auto const compare = shell("qemu-img compare -f raw -F vmdk '" + raw.string() + "' '" + top.string() + "'");
        EXPECT_EQ(0, compare.first) << compare.second;
        auto const info = shell("qemu-img info --backing-chain '" + top.string() + "'");
        EXPECT_EQ(0, info.first) << info.second;
        size_t cImages = 0;
        for (size_t off = info.second.find("image: "); off != std::string::npos;
             off = info.second.find("image: ", off + 1))
            cImages++;
        EXPECT_EQ(chain.size(), cImages) << info.second;
        for (const fs::path &path : chain)
            EXPECT_NE(std::string::npos, info.second.find("image: " + path.string())) << info.second;
    }
    /** For VMDK, a RAW copy of what the chain's top shows, taken by qemu-img. */
    fs::path rawCopy(const fs::path &top)
    {
        fs::path const raw = top.parent_path() / "before.raw";
        if (isVmdk())
        {
            auto const convert = shell("qemu-img convert -O raw '" + top.string() + "' '" + raw.string() + "'");
            EXPECT_EQ(0, convert.first) << convert.second;
        }
        return raw;
    }
};

TEST_P(MediumMergeProcessTest, ForwardAndBackward)
{
    const char *pszFormat = GetParam();
    if (isVmdk() && shell("qemu-img --version").first != 0)
        GTEST_SKIP() << "qemu-img not installed";

    // Forward: d1 into d2.
    {
        std::vector<fs::path> paths;
        std::vector<ComPtr<IMedium>> const m = makeChain(m_folder.path() / "f", paths);
        std::vector<uint8_t> const abBefore = readChain(pszFormat, paths);
        fs::path const raw = rawCopy(paths[2]);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, m[1]->MergeTo(m[2], pProgress.asOutParam())) << lastErrorText();
        com::Bstr bstr;
        ASSERT_EQ(S_OK, pProgress->get_Description(bstr.asOutParam()));
        EXPECT_EQ("Merging medium '" + paths[1].filename().string() + "' to '" + paths[2].filename().string() + "'",
                  str(bstr));
        auto const outcome = finish(pProgress);
        ASSERT_EQ(S_OK, outcome.first) << outcome.second;
        EXPECT_FALSE(fs::exists(paths[1]));
        EXPECT_EQ(id(m[0]), parentId(m[2]));
        EXPECT_EQ(com::Guid(id(m[0]).c_str()), parentInFile(pszFormat, paths[2]));
        MediumState enm;
        EXPECT_EQ(E_ACCESSDENIED, m[1]->get_State(&enm));
        EXPECT_EQ("The object is not ready", lastErrorText());
        EXPECT_EQ(abBefore, readChain(pszFormat, {paths[0], paths[2]}));
        checkWithQemu(paths[2], raw, {paths[2], paths[0]});
    }
    // Backward: d1 into the base; d2 moves under the base.
    {
        std::vector<fs::path> paths;
        std::vector<ComPtr<IMedium>> const m = makeChain(m_folder.path() / "b", paths);
        std::vector<uint8_t> const abBefore = readChain(pszFormat, paths);
        fs::path const raw = rawCopy(paths[2]);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, m[1]->MergeTo(m[0], pProgress.asOutParam())) << lastErrorText();
        auto const outcome = finish(pProgress);
        ASSERT_EQ(S_OK, outcome.first) << outcome.second;
        EXPECT_FALSE(fs::exists(paths[1]));
        EXPECT_EQ(id(m[0]), parentId(m[2]));
        EXPECT_EQ(com::Guid(id(m[0]).c_str()), parentInFile(pszFormat, paths[2]));
        com::SafeIfaceArray<IMedium> aChildren;
        ASSERT_EQ(S_OK, m[0]->get_Children(aChildren.outParam()));
        ASSERT_EQ(1u, aChildren.size());
        EXPECT_EQ(id(m[2]), id(aChildren[0]));
        EXPECT_EQ(abBefore, readChain(pszFormat, {paths[0], paths[2]}));
        checkWithQemu(paths[2], raw, {paths[2], paths[0]});
    }
    // Backward from the top into the base: both diffs go.
    {
        std::vector<fs::path> paths;
        std::vector<ComPtr<IMedium>> const m = makeChain(m_folder.path() / "bb", paths);
        std::vector<uint8_t> const abBefore = readChain(pszFormat, paths);
        fs::path const raw = rawCopy(paths[2]);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, m[2]->MergeTo(m[0], pProgress.asOutParam())) << lastErrorText();
        auto const outcome = finish(pProgress);
        ASSERT_EQ(S_OK, outcome.first) << outcome.second;
        EXPECT_FALSE(fs::exists(paths[1]));
        EXPECT_FALSE(fs::exists(paths[2]));
        com::SafeIfaceArray<IMedium> aChildren;
        ASSERT_EQ(S_OK, m[0]->get_Children(aChildren.outParam()));
        EXPECT_EQ(0u, aChildren.size());
        EXPECT_EQ(abBefore, readChain(pszFormat, {paths[0]}));
        checkWithQemu(paths[0], raw, {paths[0]});
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, MediumMergeProcessTest, ::testing::Values("QDI", "VMDK"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
