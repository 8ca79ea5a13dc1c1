// The libraries that carry the tracker export exactly its entry points, and each has a copy
// of its own.
#include "cr_glstate.h"

#include "fresh-process.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

// Keeps the lines that start with crState and skips the rest, so the list may hold blank lines or
// remarks. If the file can't be opened the set is simply empty, and the callers have to notice
// that.
std::set<std::string> listedNames()
{
    std::set<std::string> names;
    std::ifstream list(QUIL_STATE_SOURCE_DIR "/state_exports.txt");
    for (std::string line; std::getline(list, line);)
        if (line.rfind("crState", 0) == 0)
            names.insert(line);
    return names;
}

/** Every crState function the public headers declare. */
std::set<std::string> declaredNames()
{
    std::set<std::string> names;
    // A match must begin with a letter in the first column, which leaves out indented lines,
    // comment lines and preprocessor lines. The name has to be followed directly by its bracket,
    // and each line yields at most one name, so a declaration must keep its return type and name
    // on one line.
    std::regex const declaration(R"(^[A-Za-z].*\b(crState\w+)\()");
    for (const char *header : { "cr_glstate.h", "state/cr_buffer.h", "state/cr_bufferobject.h", "state/cr_client.h",
                                "state/cr_current.h", "state/cr_limits.h", "state/cr_texture.h",
                                "state/cr_framebuffer.h", "state/cr_program.h", "state/cr_lighting.h", "state/cr_glsl.h",
                                "state/cr_transform.h", "state/cr_viewport.h", "state/cr_stencil.h",
                                "state/cr_polygon.h", "state/cr_pixel.h", "state/cr_occlude.h", "state/cr_lists.h",
                                "state/cr_evaluators.h", "state/cr_point.h", "state/cr_line.h",
                                "state/cr_multisample.h", "state/cr_hint.h", "state/cr_fog.h",
                                "state/cr_regcombiner.h", "state/cr_attrib.h" })
    {
        std::ifstream file(std::string(QUIL_STATE_SOURCE_DIR "/include/") + header);
        // A header that was moved or renamed would otherwise add no names without a sound, and
        // show up only as a puzzling difference between the two sets.
        EXPECT_TRUE(file.good()) << header;
        std::smatch m;
        for (std::string line; std::getline(file, line);)
            if (std::regex_search(line, m, declaration))
                names.insert(m[1]);
    }
    return names;
}

TEST(StateExports, TheListNamesEveryDeclaredEntryPoint)
{
    std::set<std::string> const listed = listedNames();
    // Two empty sets would compare equal, so the size check keeps the next comparison from passing
    // on nothing.
    EXPECT_GT(listed.size(), 100u);
    // Equality works both ways: a declared function missing from the list fails, and so does a
    // listed name that no header declares.
    EXPECT_EQ(listed, declaredNames());
}

TEST(StateExports, EveryCarryingLibraryExportsTheListAndKeepsItsOwnState)
{
    crtest::useFreshProcesses();
    // RTLD_LOCAL keeps each library's symbols out of the global scope, and every lookup goes
    // through its own handle. Both copies are then initialised separately and each hands out slot
    // 1. A shared counter would give the second context another number. The program's own tracker
    // is never initialised here, so its current context must still be null.
    CR_EXPECT_FRESH({
        void *pack = dlopen(QUIL_STATE_PROBE_PACK, RTLD_NOW | RTLD_LOCAL);
        void *array = dlopen(QUIL_STATE_PROBE_ARRAY, RTLD_NOW | RTLD_LOCAL);
        crtest::check(pack && array, std::string("loaded: ") + (dlerror() ? "no" : "yes"));
        for (const std::string &name : listedNames())
            crtest::check(dlsym(pack, name.c_str()) && dlsym(array, name.c_str()), name + " exported");
        crtest::check(!dlsym(pack, "_ZN7crstate10g_stateBitsE"), "the module state stays inside");

        // Each copy numbers its own slots and keeps its own current context.
        using Init = void (*)();
        using Create = CRContext *(*)(const CRLimitsState *, GLint, CRContext *);
        using Current = CRContext *(*)();
        for (void *lib : { pack, array })
            reinterpret_cast<Init>(dlsym(lib, "crStateInit"))();
        CRContext *inPack = reinterpret_cast<Create>(dlsym(pack, "crStateCreateContext"))(nullptr, CR_RGB_BIT, nullptr);
        CRContext *inArray =
            reinterpret_cast<Create>(dlsym(array, "crStateCreateContext"))(nullptr, CR_RGB_BIT, nullptr);
        crtest::check(inPack->id == 1 && inArray->id == 1, "slot 1 in both copies");
        crtest::check(reinterpret_cast<Current>(dlsym(pack, "crStateGetCurrent"))()
                          != reinterpret_cast<Current>(dlsym(array, "crStateGetCurrent"))(),
                      "two default contexts");
        crtest::check(crStateGetCurrent() == nullptr, "the program's own copy untouched");
    });
}

} // namespace
