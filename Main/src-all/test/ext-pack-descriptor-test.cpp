// The descriptor: each rule's text in the order the reader checks them, the record left alone by
// a failed read, and the two loaders (an installed pack's folder, a member in memory).
#include <main/ext-pack-util.h>

#include <rt/err.h>
#include <rt/vfs.h>

#include <xml/xml.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/** A descriptor from its parts; an empty part leaves that line out. */
std::string descriptorFromParts(const std::string &strRoot = "<QuillstoneExtensionPack version=\"1.0\">",
                           const std::string &strName = "<Name>Good Pack</Name>",
                           const std::string &strDescription = "<Description>For tests.</Description>",
                           const std::string &strVersion = "<Version revision=\"38065\">4.1.0r38065</Version>",
                           const std::string &strMain = "<MainModule>GoodMain</MainModule>",
                           const std::string &strRest = "")
{
    return "<?xml version=\"1.0\"?>\n" + strRoot + strName + strDescription + strVersion + strMain + strRest
         + "</QuillstoneExtensionPack>\n";
}

/** Loads the text as the pack member would be loaded. */
std::optional<RTCString> loadFromText(const std::string &strText, ExtPackDesc *pDesc)
{
    RTVFSFILE hFile = NIL_RTVFSFILE;
    EXPECT_EQ(RTVfsFileFromBuffer(RTFILE_O_READ, strText.data(), strText.size(), &hFile), VINF_SUCCESS);
    std::optional<RTCString> strError = loadExtPackDescriptorFromFile(hFile, pDesc, nullptr);
    RTVfsFileRelease(hFile);
    return strError;
}

TEST(ExtPackDescriptor, EachRuleAndItsText)
{
    std::string const strRoot = "<QuillstoneExtensionPack version=\"1.0\">";
    std::string const strName = "<Name>Good Pack</Name>";
    std::string const strDesc = "<Description>For tests.</Description>";
    std::string const strVer = "<Version>1.0</Version>";
    const struct
    {
        std::string strText;
        const char *pszError;
    } aCases[] = {
        {"<?xml version=\"1.0\"?><Other version=\"1.0\"/>", "No QuillstoneExtensionPack element"},
        {descriptorFromParts("<QuillstoneExtensionPack>"), "Missing format version"},
        {descriptorFromParts("<QuillstoneExtensionPack version=\"1.1\">"), "Unsupported format version: 1.1"},
        {descriptorFromParts(strRoot, ""), "The 'Name' element is missing"},
        {descriptorFromParts(strRoot, "<Name>Good_Pack</Name>"), "Invalid name: Good_Pack"},
        {descriptorFromParts(strRoot, "<Name/>"), "Invalid name: "},
        {descriptorFromParts(strRoot, strName, ""), "The 'Description' element is missing"},
        {descriptorFromParts(strRoot, strName, "<Description></Description>"), "The 'Description' element is empty"},
        {descriptorFromParts(strRoot, strName, "<Description>a\tb</Description>"), "The 'Description' must not contain control characters"},
        {descriptorFromParts(strRoot, strName, strDesc, ""), "The 'Version' element is missing"},
        {descriptorFromParts(strRoot, strName, strDesc, "<Version/>"), "The 'Version' element is empty"},
        {descriptorFromParts(strRoot, strName, strDesc, "<Version>1.0-beta</Version>"), "Invalid version string: 1.0-beta"},
        {descriptorFromParts(strRoot, strName, strDesc, strVer, ""), "The 'MainModule' element is missing"},
        {descriptorFromParts(strRoot, strName, strDesc, strVer, "<MainModule/>"), "The 'MainModule' element is empty"},
        {descriptorFromParts(strRoot, strName, strDesc, strVer, "<MainModule>a.so</MainModule>"), "Invalid main module string: a.so"},
        {descriptorFromParts(strRoot, strName, strDesc, strVer, "<MainModule>m</MainModule>", "<QRDEModule>x/y</QRDEModule>"),
         "Invalid QRDE module string: x/y"},
        // The first failure in the reader's order wins: the name before the version.
        {descriptorFromParts(strRoot, "<Name>x</Name>", strDesc, "<Version>bad</Version>"), "Invalid name: x"},
    };
    for (const auto &c : aCases)
    {
        ExtPackDesc Desc;
        std::optional<RTCString> strError = loadFromText(c.strText, &Desc);
        ASSERT_TRUE(strError.has_value()) << c.pszError;
        EXPECT_STREQ(strError->c_str(), c.pszError);
        EXPECT_TRUE(Desc.name.isEmpty()) << c.pszError;
    }
}

TEST(ExtPackDescriptor, OptionalElementsAndTheRecord)
{
    ExtPackDesc Desc;
    ASSERT_FALSE(loadFromText(descriptorFromParts(), &Desc).has_value());
    EXPECT_STREQ(Desc.name.c_str(), "Good Pack");
    EXPECT_STREQ(Desc.description.c_str(), "For tests.");
    EXPECT_STREQ(Desc.version.c_str(), "4.1.0r38065");
    EXPECT_EQ(Desc.revision, 38065u);
    EXPECT_STREQ(Desc.mainModule.c_str(), "GoodMain");
    EXPECT_STREQ(Desc.qrdeModule.c_str(), "");
    EXPECT_EQ(Desc.plugInCount, 0u);
    EXPECT_EQ(Desc.plugIns, nullptr);
    EXPECT_FALSE(Desc.showLicense);

    // An empty remote-display module is none; an empty "ShowLicense" sets the flag; a revision
    // that is no number is 0.
    ASSERT_FALSE(loadFromText(descriptorFromParts("<QuillstoneExtensionPack version=\"1.0\">", "<Name>Good Pack</Name>",
                                             "<Description>For tests.</Description>",
                                             "<Version revision=\"many\">1.0</Version>", "<MainModule>M</MainModule>",
                                             "<QRDEModule></QRDEModule><ShowLicense/>"),
                              &Desc).has_value());
    EXPECT_STREQ(Desc.qrdeModule.c_str(), "");
    EXPECT_TRUE(Desc.showLicense);
    EXPECT_EQ(Desc.revision, 0u);
    ASSERT_FALSE(loadFromText(descriptorFromParts("<QuillstoneExtensionPack version=\"1.0\">", "<Name>Good Pack</Name>",
                                             "<Description>For tests.</Description>", "<Version>1.0</Version>",
                                             "<MainModule>M</MainModule>", "<QRDEModule>Qrde-1</QRDEModule>"),
                              &Desc).has_value());
    EXPECT_STREQ(Desc.qrdeModule.c_str(), "Qrde-1");

    // A failed read leaves the record as it was.
    xml::Document Doc;
    std::string const strBad = descriptorFromParts("<QuillstoneExtensionPack version=\"1.0\">", "<Name>Other Pack</Name>",
                                              "<Description>x</Description>", "<Version>1.</Version>");
    xml::XmlMemParser().read(strBad.data(), strBad.size(), "ExtPack.xml", Doc);
    std::optional<RTCString> strError = readExtPackDescriptor(Doc, &Desc);
    ASSERT_TRUE(strError.has_value());
    EXPECT_STREQ(strError->c_str(), "Invalid version string: 1.");
    EXPECT_STREQ(Desc.name.c_str(), "Good Pack");
    EXPECT_STREQ(Desc.qrdeModule.c_str(), "Qrde-1");

    Desc.reset();
    EXPECT_TRUE(Desc.name.isEmpty());
    EXPECT_EQ(Desc.revision, 0u);
}

TEST(ExtPackDescriptor, MemberInMemory)
{
    ExtPackDesc Desc;
    // The parser's own text for a syntax error, and no DOCTYPE (so no entities) at all.
    std::optional<RTCString> strError = loadFromText("<QuillstoneExtensionPack", &Desc);
    ASSERT_TRUE(strError.has_value());
    EXPECT_NE(std::string(strError->c_str()).find("ExtPack.xml"), std::string::npos) << strError->c_str();
    strError = loadFromText("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"Good Pack\">]>"
                            + descriptorFromParts().substr(22), &Desc);
    ASSERT_TRUE(strError.has_value());
    EXPECT_NE(std::string(strError->c_str()).find("DOCTYPE"), std::string::npos) << strError->c_str();

    // The size limit: 1 MiB still goes to the parser, one byte more does not.
    std::string strPadded = descriptorFromParts();
    strPadded.insert(strPadded.size() - 1, 1024 * 1024 - strPadded.size(), ' ');
    ASSERT_EQ(strPadded.size(), 1024u * 1024u);
    EXPECT_FALSE(loadFromText(strPadded, &Desc).has_value());
    strError = loadFromText(strPadded + " ", &Desc);
    ASSERT_TRUE(strError.has_value());
    EXPECT_STREQ(strError->c_str(), "The XML file is too large (1 048 577 bytes)");

    // The file's information, for change detection.
    RTVFSFILE hFile = NIL_RTVFSFILE;
    std::string const strText = descriptorFromParts();
    ASSERT_EQ(RTVfsFileFromBuffer(RTFILE_O_READ, strText.data(), strText.size(), &hFile), VINF_SUCCESS);
    RTVfsFileSeek(hFile, 0, RTFILE_SEEK_END, nullptr);     // read from the start whatever the position
    RTFSOBJINFO Info;
    EXPECT_FALSE(loadExtPackDescriptorFromFile(hFile, &Desc, &Info).has_value());
    EXPECT_EQ(Info.cbObject, static_cast<int64_t>(strText.size()));
    RTVfsFileRelease(hFile);
}

TEST(ExtPackDescriptor, InstalledPackFolder)
{
    char szDir[] = "/tmp/quilextpack-test-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::string const strDir = szDir;
    std::string const strXml = strDir + "/ExtPack.xml";
    std::string const strReal = strDir + "/real.xml";

    ExtPackDesc Desc;
    std::optional<RTCString> strError = loadExtPackDescriptor(szDir, &Desc, nullptr);
    ASSERT_TRUE(strError.has_value());
    EXPECT_STREQ(strError->c_str(), "RTPathQueryInfoEx failed with VERR_FILE_NOT_FOUND");

    FILE *pFile = std::fopen(strReal.c_str(), "w");
    std::fputs(descriptorFromParts().c_str(), pFile);
    std::fclose(pFile);

    // A symbolic link is refused even when it points at a good descriptor.
    ASSERT_EQ(symlink(strReal.c_str(), strXml.c_str()), 0);
    strError = loadExtPackDescriptor(szDir, &Desc, nullptr);
    ASSERT_TRUE(strError.has_value());
    EXPECT_STREQ(strError->c_str(), "The XML file is symlinked, that is not allowed");
    unlink(strXml.c_str());

    ASSERT_EQ(mkdir(strXml.c_str(), 0700), 0);
    RTFSOBJINFO Info;
    strError = loadExtPackDescriptor(szDir, &Desc, &Info);
    ASSERT_TRUE(strError.has_value());
    char szExpected[64];
    std::snprintf(szExpected, sizeof(szExpected), "The XML file is not a file (fMode=%#x)", Info.Attr.fMode);
    EXPECT_STREQ(strError->c_str(), szExpected);
    EXPECT_TRUE(RTFS_IS_DIRECTORY(Info.Attr.fMode));
    rmdir(strXml.c_str());

    ASSERT_EQ(rename(strReal.c_str(), strXml.c_str()), 0);
    EXPECT_FALSE(loadExtPackDescriptor(szDir, &Desc, &Info).has_value());
    EXPECT_STREQ(Desc.name.c_str(), "Good Pack");
    EXPECT_TRUE(RTFS_IS_FILE(Info.Attr.fMode));

    // A syntax error in the folder's file gives the parser's text.
    pFile = std::fopen(strXml.c_str(), "w");
    std::fputs("<QuillstoneExtensionPack", pFile);
    std::fclose(pFile);
    strError = loadExtPackDescriptor(szDir, &Desc, nullptr);
    ASSERT_TRUE(strError.has_value());
    EXPECT_TRUE(Desc.name.isEmpty());
    unlink(strXml.c_str());
    rmdir(szDir);
}

} // namespace
