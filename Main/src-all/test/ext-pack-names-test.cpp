// Pack names and their folder form, versions and module names.
#include <main/ext-pack-util.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ExtPackNames, NameRules)
{
    std::string const str64(64, 'a');
    static const struct
    {
        std::string strName;
        bool fValid;
    } s_aCases[] = {
        {"abc", true},
        {"Good Pack 2", true},
        {str64, true},
        {"ab", false},
        {str64 + "a", false},
        {"a_b", false},
        {"a.b", false},
        {"a-b", false},
        {"", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto &c : s_aCases)
    {
        EXPECT_EQ(isValidExtPackName(c.strName.c_str()), c.fValid) << c.strName;
        std::optional<RTCString> strMangled = mangleExtPackName(c.strName.c_str());
        ASSERT_EQ(strMangled.has_value(), c.fValid) << c.strName;
        if (!c.fValid)
            continue;
        EXPECT_TRUE(isValidMangledExtPackName(strMangled->c_str())) << c.strName;
        std::optional<RTCString> strBack = unmangleExtPackName(strMangled->c_str());
        ASSERT_TRUE(strBack.has_value()) << c.strName;
        EXPECT_STREQ(strBack->c_str(), c.strName.c_str());
    }
    EXPECT_FALSE(isValidExtPackName(nullptr));
    EXPECT_STREQ(mangleExtPackName("Good Pack")->c_str(), "Good_Pack");

    // A space is no character of the folder form; the length limit counts from the start.
    EXPECT_FALSE(unmangleExtPackName("Good Pack").has_value());
    EXPECT_FALSE(isValidMangledExtPackName("Good Pack"));
    EXPECT_TRUE(isValidMangledExtPackName("Good Pack", 4));
    EXPECT_STREQ(unmangleExtPackName("Good_Pack-1.0", 9)->c_str(), "Good Pack");
    EXPECT_FALSE(unmangleExtPackName("Good_Pack-1.0", 10).has_value());
    EXPECT_FALSE(unmangleExtPackName("ab").has_value());
}

TEST(ExtPackNames, FolderAndPackFileNames)
{
    char szDir[64];
    ASSERT_EQ(calcExtPackDir(szDir, sizeof(szDir), "/opt/packs", "Good Pack"), VINF_SUCCESS);
    EXPECT_STREQ(szDir, "/opt/packs/Good_Pack");
    EXPECT_EQ(calcExtPackDir(szDir, sizeof(szDir), "/opt/packs", "Good_Pack"), VERR_INTERNAL_ERROR_5);
    EXPECT_EQ(calcExtPackDir(szDir, 12, "/opt/packs", "Good Pack"), VERR_BUFFER_OVERFLOW);

    static const struct
    {
        const char *pszPath;
        const char *pszName;        ///< null: none
    } s_aCases[] = {
        {"/d/Good_Pack-1.0.quil-extpack", "Good Pack"},
        {"Good_Pack.quil-extpack", "Good Pack"},
        {"/d/abc", "abc"},
        {"/d/ab-1.0.quil-extpack", nullptr},
        {"/d/", nullptr},
        {"/d/.hidden", nullptr},
        {"/d/Good Pack-1.0", "Good"},        // a space ends the leading name characters
    };
    for (const auto &c : s_aCases)
    {
        std::optional<RTCString> strName = extractExtPackNameFromTarballPath(c.pszPath);
        if (c.pszName)
        {
            ASSERT_TRUE(strName.has_value()) << c.pszPath;
            EXPECT_STREQ(strName->c_str(), c.pszName);
        }
        else
            EXPECT_FALSE(strName.has_value()) << c.pszPath;
    }
    std::string const str65 = "/d/" + std::string(65, 'x') + "-1.0";
    EXPECT_FALSE(extractExtPackNameFromTarballPath(str65.c_str()).has_value());
}

TEST(ExtPackNames, VersionsAndModules)
{
    static const struct
    {
        const char *psz;
        bool fValid;
    } s_aVersions[] = {
        {"1.0", true},
        {"4.1.0_BETA-2r38065", true},
        {"1.0r", true},
        {"1", true},
        {"1.0-", true},
        {"1.0-r5", true},
        {"10.20.30_RC_1-2r", true},
        {"1.", false},
        {"1.0-beta", false},
        {"1.0r5x", false},
        {"", false},
        {".1", false},
        {"1..0", false},
        {"v1.0", false},
        {"1.0 ", false},
        {"1.0rr", false},
    };
    for (const auto &c : s_aVersions)
        EXPECT_EQ(isValidExtPackVersion(c.psz), c.fValid) << c.psz;
    EXPECT_FALSE(isValidExtPackVersion(nullptr));

    static const struct
    {
        const char *psz;
        bool fValid;
    } s_aModules[] = {
        {"GoodMain", true}, {"a-b_c9", true}, {"", false}, {"a.so", false}, {"dir/a", false}, {"a b", false},
    };
    for (const auto &c : s_aModules)
        EXPECT_EQ(isValidExtPackModuleName(c.psz), c.fValid) << c.psz;
    EXPECT_FALSE(isValidExtPackModuleName(nullptr));
}

} // namespace
