// The file API's refusals and the last error they leave.
#include <win/fileapi.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

struct FileApiDir
{
    std::string strPath;
    FileApiDir()
    {
        char szTemplate[] = "/tmp/quilwin-fileapi-XXXXXX";
        const char *psz = mkdtemp(szTemplate);
        strPath = psz ? psz : "";
    }
    ~FileApiDir() { rmdir(strPath.c_str()); }
};

TEST(FileApi, RefusalsSetTheLastError)
{
    FileApiDir Dir;
    std::string const strFile = Dir.strPath + "/f";
    using namespace win;

    EXPECT_EQ(CreateFileA(strFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileA(strFile.c_str(), GENERIC_WRITE, 0, nullptr, 1 /* create new */, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateFileA((strFile + "/below-a-file").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE hFile = CreateFileA(strFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    LARGE_INTEGER off, offNew;
    off.QuadPart = -1;
    EXPECT_FALSE(SetFilePointerEx(hFile, off, &offNew, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_FALSE(SetFilePointerEx(hFile, off, &offNew, 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD cb = 99;
    char ab[4];
    EXPECT_TRUE(ReadFile(hFile, ab, sizeof(ab), &cb, nullptr));
    EXPECT_EQ(cb, 0u);
    EXPECT_TRUE(CloseHandle(hFile));

    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WriteFile(nullptr, "x", 1, &cb, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // The last error belongs to the thread.
    SetLastError(1234);
    std::thread([] { win::SetLastError(5); }).join();
    EXPECT_EQ(GetLastError(), 1234u);

    EXPECT_TRUE(DeleteFileA(strFile.c_str()));
    EXPECT_FALSE(DeleteFileA(strFile.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace
