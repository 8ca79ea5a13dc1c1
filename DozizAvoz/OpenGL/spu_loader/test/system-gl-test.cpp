// The system OpenGL loader against platform libraries made for it and against Debian's. The
// loader keeps the opened library for the process, so each case runs in a fresh one.
#include "cr_glloader.h"

#include "fresh-process.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace sysgltest {

// Runs the system OpenGL loader against prepared libraries and reads back the interface, the
// named-function table and the debug output. Core entries are written first and the extension rows
// are appended where they end, so both read as one table. The environment has to be set before the
// load, because the loader reads CR_SYSTEM_GL_PATH in that call. The loader is not told the
// table's size: 340 core entries, 354 rows and the end entry need 695 places, which fit in this
// room.
constexpr int kRoom = 1000;

/** The named functions of a table up to its end entry. */
std::vector<SPUNamedFunctionTable> entries(const SPUNamedFunctionTable *pTable)
{
    // The entries are copied but their names are not: they still point to the strings the loader
    // duplicated.
    std::vector<SPUNamedFunctionTable> a;
    for (; pTable->name; ++pTable)
        a.push_back(*pTable);
    return a;
}

SPUSlotFunction find(const std::vector<SPUNamedFunctionTable> &a, const std::string &name)
{
    for (auto const &e : a)
        if (name == e.name)
            return e.fn;
    // A missing name gives null, which would differ from the function a check expects.
    return nullptr;
}

TEST(SystemGL, TheLibraryNamesEveryCoreCallAndEveryRowGetsAFunction)
{
    // The extension load starts at s_aTable + cCore and so overwrites the end entry of the core
    // part; otherwise a walk would stop after 340 names. RTLD_NOLOAD returns a handle only for a
    // library that is already loaded, which proves that the loader opened the one in the folder
    // named. Its handle then gives the addresses the interface and table are compared with.
    CR_EXPECT_FRESH({
        setenv("CR_SYSTEM_GL_PATH", QUIL_TESTGL_FULL, 1);
        setenv("QUIL_TESTGL_PROCS", "glUniform1fARB,glVertexAttrib1dNV,glVertexAttrib1f,glActiveTextureARB", 1);
        CRSystemGLInterface iface{};
        auto const pfnMarker = reinterpret_cast<SPUSlotFunction>(&crUnloadOpenGL);
        iface.pfnReserved = pfnMarker;
        static SPUNamedFunctionTable s_aTable[kRoom];
        int const cCore = crLoadOpenGL(&iface, s_aTable);
        crtest::check(cCore == 340, "340 core entries, not " + std::to_string(cCore));
        int const cExt = crLoadOpenGLExtensions(&iface, s_aTable + cCore);
        crtest::check(cExt == 354, "354 extension entries, not " + std::to_string(cExt));

        // The library is the one the variable names; its exports fill the interface.
        void *hLib = dlopen(QUIL_TESTGL_FULL "/libGL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        crtest::check(hLib != nullptr, "the library in CR_SYSTEM_GL_PATH is loaded");
        crtest::check(reinterpret_cast<void *>(iface.wglGetProcAddress) == dlsym(hLib, "glXGetProcAddressARB"),
                      "the lookup is glXGetProcAddressARB");
        crtest::check(reinterpret_cast<void *>(iface.wglMakeCurrent) == dlsym(hLib, "glXMakeCurrent"),
                      "make-current is glXMakeCurrent");
        crtest::check(!iface.wglCreateContext && !iface.wglSetPixelFormat, "entries the library lacks stay null");
        crtest::check(iface.pfnReserved == pfnMarker, "the reserved field is left alone");

        auto const a = entries(s_aTable);
        std::set<std::string> names;
        for (auto const &e : a)
        {
            // The set drops repeated names, so 694 distinct names for 340 + 354 entries mean that
            // none occurs twice.
            names.insert(e.name);
            crtest::check(e.fn != nullptr, std::string("a function for ") + e.name);
        }
        crtest::check(names.size() == 694, "every slot once");
        crtest::check(std::string(a.front().name) == "Accum" && std::string(a[339].name) == "Viewport",
                      "core names in order, without their prefix");
        crtest::check(reinterpret_cast<void *>(find(a, "Accum")) == dlsym(hLib, "glAccum"), "core calls by export");

        auto const gpa = [&](const char *psz) { return iface.wglGetProcAddress(psz); };
        crtest::check(find(a, "ActiveTextureARB") == gpa("glActiveTextureARB"), "a row's own name first");
        crtest::check(find(a, "Uniform1f") == gpa("glUniform1fARB"), "Uniform1f as its ARB name");
        crtest::check(find(a, "VertexAttrib1dARB") == gpa("glVertexAttrib1dNV"), "VertexAttrib1dARB as its NV name");
        crtest::check(find(a, "VertexAttrib1fARB") == gpa("glVertexAttrib1f"), "VertexAttrib1fARB without suffix");

        // The stack's own rows get placeholders that answer the neutral result.
        auto const pfnCreate = reinterpret_cast<GLint(APIENTRY *)(const char *, GLint, GLint)>(find(a, "CreateContext"));
        auto const pfnWindow = reinterpret_cast<GLint(APIENTRY *)(const char *, GLint)>(find(a, "WindowCreate"));
        auto const pfnShow = reinterpret_cast<void(APIENTRY *)(GLint, GLint)>(find(a, "WindowShow"));
        crtest::check(pfnCreate("x", 1, 0) == 0 && pfnWindow("y", 1) == 0, "creation placeholders answer 0");
        pfnShow(1, 1);

        CRSystemGLInterface only{};
        crtest::check(crLoadOpenGL(&only, nullptr) == 1, "without a table only the interface");
        crUnloadOpenGL();
    });
}

TEST(SystemGL, EachMissingCoreNameCountsOneLessWithItsDebugLine)
{
    // Two core calls are missing, glAccum and glViewport, so 340 becomes 338. A missing call
    // leaves no hole: the following entries move up, and the count says where the extension rows
    // go. Those stay at 354, because a row without a function is still entered with its
    // placeholder.
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        setenv("CR_SYSTEM_GL_PATH", QUIL_TESTGL_MISSING, 1);
        CRSystemGLInterface iface{};
        static SPUNamedFunctionTable s_aTable[kRoom];
        int cCore = 0;
        std::string const text = crtest::captureStderr([&] { cCore = crLoadOpenGL(&iface, s_aTable); });
        crtest::check(cCore == 338, "338 core entries, not " + std::to_string(cCore));
        crtest::check(text.find("glLoader: NULL function glAccum") != std::string::npos
                          && text.find("glLoader: NULL function glViewport") != std::string::npos,
                      text);
        crtest::check(text.find("Found it in " QUIL_TESTGL_MISSING ".") != std::string::npos, text);
        crtest::check(crLoadOpenGLExtensions(&iface, s_aTable + cCore) == 354, "354 rows whatever the library offers");
    });
}

TEST(SystemGL, WithoutALookupEveryRowIsItsPlaceholder)
{
    // The zeroed interface has no lookup function, and no library is loaded before the call: the
    // extension load uses only the interface it is given. It warns and then enters each row with
    // its placeholder, so no entry may be null.
    CR_EXPECT_FRESH({
        CRSystemGLInterface iface{};
        static SPUNamedFunctionTable s_aTable[kRoom];
        int cExt = 0;
        std::string const text = crtest::captureStderr([&] { cExt = crLoadOpenGLExtensions(&iface, s_aTable); });
        crtest::check(cExt == 354, "354 rows");
        crtest::check(text.find("Unable to find wglGetProcAddress() in system GL library") != std::string::npos, text);
        for (auto const &e : entries(s_aTable))
            crtest::check(e.fn != nullptr, std::string("placeholder for ") + e.name);
    });
}

// An empty value is treated like an unset one when the library is opened, but not in the message:
// the pointer is not null, so the empty text is printed and gives "Found it in ." instead of
// "default path".
TEST(SystemGL, PathForms)
{
    // Empty: the dynamic loader's own search finds Debian's library; the value is shown as it is.
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        setenv("CR_SYSTEM_GL_PATH", "", 1);
        CRSystemGLInterface iface{};
        static SPUNamedFunctionTable s_aTable[kRoom];
        int cCore = 0;
        std::string const text = crtest::captureStderr([&] { cCore = crLoadOpenGL(&iface, s_aTable); });
        crtest::check(cCore > 0, "Debian's library exports core calls");
        crtest::check(text.find("Found it in .") != std::string::npos, text);
        crtest::check(iface.wglGetProcAddress != nullptr, "Debian's library has glXGetProcAddressARB");
    });
    // Both values end in the same error. For the long one, 8100 characters, the slash and the 11
    // bytes of the library name with its terminator make 8112, more than 8096, so no library is
    // opened at all. The longest folder that fits has 8084 characters.
    struct
    {
        const char *pszWhat;
        std::string value;
    } const aFatal[] = {
        { "a folder without the library", "/nonexistent-quil-folder" },
        { "a value too long for the path", std::string(8100, 'a') },
    };
    for (auto const &c : aFatal)
    {
        // Set in the test process itself, from which the process of the exit assertion takes it
        // over.
        setenv("CR_SYSTEM_GL_PATH", c.value.c_str(), 1);
        CRSystemGLInterface iface{};
        // A null table is enough here, since the load must end with exit code 1 before it gets to
        // the table.
        EXPECT_EXIT(crLoadOpenGL(&iface, nullptr), testing::ExitedWithCode(1), "Unable to find system OpenGL!")
            << c.pszWhat;
    }
    // Takes back what the loop set in this process, so that later tests do not inherit the
    // overlong folder.
    unsetenv("CR_SYSTEM_GL_PATH");
}

} // namespace sysgltest
