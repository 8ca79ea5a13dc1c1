// The stream-unit loader with the pass-through and error units and the fixture units "test"
// and "recorder": chains, failures, the units' tables, and each library's export list.
#include "cr_spu.h"
#include "units/unit-state.h"

#include "fresh-process.h"

#include <dlfcn.h>
#include <set>
#include <string>
#include <vector>

namespace {

const char *const kDir = QUIL_GL_LIBRARY_DIR;

std::string libraryPath(const std::string &unit)
{
    return std::string(kDir) + "/QuilOGL" + unit + "spu.so";
}

template <typename T>
T *unitExport(const SPU *spu, const char *symbol)
{
    auto *pfn = reinterpret_cast<T *(*)()>(dlsym(spu->library->handle, symbol));
    crtest::check(pfn != nullptr, std::string("export ") + symbol);
    return pfn();
}

template <typename Fn>
SPUSlotFunction slot(Fn fn)
{
    return reinterpret_cast<SPUSlotFunction>(fn);
}

/** Loads the fixture chain "test", "recorder" (ids 0 and 1). */
SPU *loadFixtureChain(void *server)
{
    const int aIds[] = {0, 1};
    const char *const apszNames[] = {"test", "recorder"};
    return crSPULoadChain(2, aIds, apszNames, kDir, server);
}

bool isLoaded(const std::string &unit)
{
    void *h = dlopen(libraryPath(unit).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

class SPUChain : public testing::Test
{
protected:
    void SetUp() override { crtest::useFreshProcesses(); }
};

TEST_F(SPUChain, FixtureChainLinksUnitsTablesAndCopyLists)
{
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        int iServer = 0;
        SPU *head = nullptr;
        std::string const log = crtest::captureStderr([&] { head = loadFixtureChain(&iServer); });
        crtest::check(head != nullptr, "chain loaded");
        SPU *recorder = unitExport<TestUnitState>(head, "testUnitState")->child;

        // Super links: test -> passthrough -> error, recorder -> error, two error records.
        SPU *passthrough = head->super_unit;
        crtest::check(std::string(head->name) == "test" && head->id == 0 && head->flags == 5, "head");
        crtest::check(std::string(passthrough->name) == "passthrough" && passthrough->id == 0, "passthrough");
        crtest::check(std::string(passthrough->super_unit_name) == "error", "named error for none");
        SPU *error0 = passthrough->super_unit;
        SPU *error1 = recorder->super_unit;
        crtest::check(std::string(error0->name) == "error" && !error0->super_unit && error0->id == 0, "error of 0");
        crtest::check(std::string(recorder->name) == "rec" && recorder->id == 1, "recorder");
        crtest::check(std::string(error1->name) == "error" && !error1->super_unit && error1->id == 1, "error of 1");
        crtest::check(error0 != error1 && error0->library != error1->library, "two error records");

        // The head's super table is the recorder's own functions, with no forwarder between.
        SPUSlotFunction const recColor3f = crSPUFindFunction(recorder->functions->table, "Color3f");
        crtest::check(slot(head->dispatch_table.Color3f) == recColor3f, "same Color3f pointer");
        crtest::check(slot(head->dispatch_table.Accum) != slot(recorder->dispatch_table.Accum), "own Accum");
        head->dispatch_table.Color3f(0.25f, 0.5f, 0.75f);
        RecorderState *rs = unitExport<RecorderState>(recorder, "recorderState");
        crtest::check(rs->colorCalls == 1 && rs->color[2] == 0.75f, "call reached the recorder");
        crtest::check(head->dispatch_table.CreateContext("dpy", 0, 0) == 42 && rs->displayName == "dpy",
                      "CreateContext result");

        // Every loaded table: server stored, no copied-from link, mark 0.
        for (SPU *spu : {head, passthrough, error0, recorder, error1})
            crtest::check(spu->dispatch_table.serverRef == &iServer && !spu->dispatch_table.copiedFrom &&
                              spu->dispatch_table.changeMark == 0, std::string("fields of ") + spu->name);
        crtest::check(unitExport<TestUnitState>(head, "testUnitState")->selfTable == &head->dispatch_table, "self");

        // The recorder's copy list: the loader's nodes newest first, then its own self copy.
        SPUDispatchTable *selfCopy = unitExport<SPUDispatchTable>(recorder, "recorderSelfCopy");
        std::vector<SPUDispatchTable *> listed;
        for (SPUCopyListNode *p = recorder->dispatch_table.copyListHead; p; p = p->next)
            listed.push_back(p->table);
        crtest::check(listed == std::vector<SPUDispatchTable *>{&error0->dispatch_table, &passthrough->dispatch_table,
                                                               &head->dispatch_table, selfCopy},
                      "copy list order");
        crtest::check(!head->dispatch_table.copyListHead && !error1->dispatch_table.copyListHead,
                      "no nodes elsewhere");

        // A change of the recorder's table reaches the head's.
        SPUSlotFunction const newColor = slot(head->dispatch_table.Accum);
        crSPUChangeInterface(&recorder->dispatch_table, recColor3f, newColor);
        crtest::check(slot(head->dispatch_table.Color3f) == newColor && slot(selfCopy->Color3f) == newColor,
                      "change reached test and the self copy");

        // The option array as the unit delivered it, defaults applied in order.
        crSPUSetDefaultParams(head, head->options);
        crtest::check(unitExport<TestUnitState>(head, "testUnitState")->settings == "mode=safe;count=1;", "options");
        crtest::check(crSPUGetEnumIndex(head->options, "mode", "fast") == 0, "enum option");

        // Requested names at start-up, the units' own names at clean-up.
        crtest::check(log.find("Initializing recorder SPU") != std::string::npos, "init line: " + log);
        crtest::check(log.find("Initializing error SPU") < log.find("Initializing recorder SPU") &&
                          log.find("Initializing passthrough SPU") < log.find("Initializing test SPU"),
                      "built from the back: " + log);
        std::string const unload = crtest::captureStderr([&] { crSPUUnloadChain(recorder); crSPUUnloadChain(head); });
        crtest::check(unload.find("Cleaning up SPU rec\n") != std::string::npos &&
                          unload.find("Cleaning up SPU recorder") == std::string::npos, "clean-up line: " + unload);
        crtest::check(!isLoaded("test") && !isLoaded("passthrough") && !isLoaded("error"), "libraries closed");
    });
}

void callBeginThroughTheHead()
{
    SPU *head = loadFixtureChain(nullptr);
    head->dispatch_table.Begin(GL_TRIANGLES);
}

TEST_F(SPUChain, UnservedCallEndsInTheErrorUnit)
{
    EXPECT_EXIT({ crtest::clearReportEnvironment(); callBeginThroughTheHead(); }, testing::ExitedWithCode(1),
                "^OpenGL Error: ERROR SPU: Unsupported function glBegin called!\n$");
}

TEST_F(SPUChain, SingleUnitChainByBareName)
{
    CR_EXPECT_FRESH({
        // No directory: the utility library's run path finds the units beside it.
        const int aIds[] = {7};
        const char *const apszNames[] = {"recorder"};
        SPU *spu = crSPULoadChain(1, aIds, apszNames, nullptr, nullptr);
        crtest::check(spu && spu->id == 7 && spu->super_unit && spu->super_unit->id == 7, "loaded");
        crtest::check(std::string(spu->library->name) == "QuilOGLrecorderspu.so", spu->library->name);
        // Only the unit's own self copy is listed.
        SPUCopyListNode *p = spu->dispatch_table.copyListHead;
        crtest::check(p && p->table == unitExport<SPUDispatchTable>(spu, "recorderSelfCopy") && !p->next, "list");
    });
}

TEST_F(SPUChain, UnitsNamedErrorGetNoSuperUnit)
{
    CR_EXPECT_FRESH({
        SPU *spu = crSPULoad(nullptr, 0, "fakeerror", kDir, nullptr);
        crtest::check(spu && std::string(spu->name) == "error" && !spu->super_unit, "no super for error");
        crtest::check(!isLoaded("passthrough"), "its named super is not loaded");
    });
}

void loadOne(const char *name)
{
    crSPULoad(nullptr, 0, name, kDir, nullptr);
}

void loadPassthroughLast()
{
    const int aIds[] = {0};
    const char *const apszNames[] = {"passthrough"};
    crSPULoadChain(1, aIds, apszNames, kDir, nullptr);
}

void loadEmptyChain()
{
    crSPULoadChain(0, nullptr, nullptr, kDir, nullptr);
}

void loadNamelessUnit()
{
    crSPULoad(nullptr, 0, nullptr, kDir, nullptr);
}

void loadOverlongName()
{
    std::string const name(8092, 'x');
    crSPULoad(nullptr, 0, name.c_str(), nullptr, nullptr);
}

TEST_F(SPUChain, FatalLoaderFailures)
{
    struct Case
    {
        const char *what;
        void (*load)();
        const char *message;
    };
    const Case cases[] = {
        {"passthrough last", loadPassthroughLast,
         "OpenGL Error: You can't load the passthrough SPU as the last SPU in a chain!\n$"},
        {"no entry point", [] { loadOne("noentry"); },
         "OpenGL Error: Couldn't load the SPU entry point \"SPULoad\" from SPU \"noentry\"!\n$"},
        {"entry point fails", [] { loadOne("refuse"); },
         "OpenGL Error: I found the SPU \"refuse\", but loading it failed!\n$"},
        {"no library", [] { loadOne("missing"); },
         "OpenGL Error: DLL Loader couldn't find/open .*/QuilOGLmissingspu.so\n$"},
        {"count 0", loadEmptyChain,
         "Assertion failed: count > 0, file DozizAvoz/OpenGL/spu_loader/spuload, line [0-9]+\n$"},
        {"no name", loadNamelessUnit,
         "Assertion failed: name != NULL, file DozizAvoz/OpenGL/spu_loader/spuload, line [0-9]+\n$"},
        {"name too long", loadOverlongName, "OpenGL Error: The library name of SPU \"x{64}\" does not fit in 8092 bytes!\n$"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT({ crtest::clearReportEnvironment(); c.load(); }, testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(SPUChain, FailedInitUnloadsTheUnitAndItsSuperUnits)
{
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        const int aIds[] = {0, 1};
        const char *const apszNames[] = {"test", "failinit"};
        SPU *head = reinterpret_cast<SPU *>(1);
        std::string const log = crtest::captureStderr([&] { head = crSPULoadChain(2, aIds, apszNames, kDir, nullptr); });
        crtest::check(head == nullptr, "no chain");
        for (const char *line : {"Failed to init failinit SPU\n", "Cleaning up SPU failinit\n",
                                 "cleanup of broken unit failinit ran\n", "Cleaning up SPU error\n"})
            crtest::check(log.find(line) != std::string::npos, std::string(line) + " in " + log);
        crtest::check(!isLoaded("failinit") && !isLoaded("error") && !isLoaded("test"), "nothing left loaded");
    });
}

TEST_F(SPUChain, FailedSuperUnitFailsTheUnitThatNamedIt)
{
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "1", 1);
        SPU *spu = reinterpret_cast<SPU *>(1);
        std::string const log = crtest::captureStderr([&] { spu = crSPULoad(nullptr, 3, "needsfail", kDir, nullptr); });
        crtest::check(spu == nullptr, "no unit");
        crtest::check(log.find("Failed to init failinit SPU") < log.find("Failed to init needsfail SPU") &&
                          log.find("Failed to init needsfail SPU") != std::string::npos, log);
        // needsfail never started, so only failinit's clean-up runs.
        crtest::check(log.find("cleanup of broken unit needsfail") == std::string::npos, log);
        crtest::check(log.find("Initializing needsfail SPU") == std::string::npos, log);
        crtest::check(!isLoaded("needsfail") && !isLoaded("failinit") && !isLoaded("error"), "all closed");
    });
}

TEST_F(SPUChain, PassthroughListsItsChildsFunctionsPerInit)
{
    CR_EXPECT_FRESH({
        SPU *recorder = crSPULoad(nullptr, 0, "recorder", kDir, nullptr);
        SPU *p1 = crSPULoad(recorder, 0, "passthrough", kDir, nullptr);
        const SPUNamedFunctionTable *table = p1->functions->table;
        for (int k = 0; k < SPU_SLOT_COUNT; k++)
        {
            crtest::check(table[k].name && std::string(table[k].name) == g_apszSPUSlotNames[k], "name order");
            crtest::check(table[k].fn == crSPUGetSlot(&recorder->dispatch_table, k), "child's function");
        }
        crtest::check(!table[SPU_SLOT_COUNT].name && !table[SPU_SLOT_COUNT].fn, "end marker");

        // A second instance with another child: its own entries in the same table, and the
        // first instance's dispatch table keeps what it took. A null child entry is listed as null.
        SPU other{};
        for (int k = 0; k < SPU_SLOT_COUNT; k++)
            crSPUSetSlot(&other.dispatch_table, k, crSPUGetSlot(&recorder->dispatch_table, SPU_SLOT_Color3f));
        other.dispatch_table.Begin = nullptr;
        SPU *p2 = crSPULoad(&other, 0, "passthrough", kDir, nullptr);
        crtest::check(p2->functions->table == table && std::string(table[0].name) == "Accum", "rebuilt in place");
        crtest::check(table[SPU_SLOT_Begin].fn == nullptr && !p2->dispatch_table.Begin, "null copied as null");
        crtest::check(slot(p2->dispatch_table.Accum) == slot(other.dispatch_table.Accum), "new child");
        crtest::check(slot(p1->dispatch_table.Accum) == slot(recorder->dispatch_table.Accum), "first keeps its own");
    });
}

TEST_F(SPUChain, ErrorUnitTableAndInit)
{
    CR_EXPECT_FRESH({
        SPU *error = crSPULoad(nullptr, 0, "error", kDir, nullptr);
        crtest::check(error && !error->super_unit && error->flags == 0 && !error->options->name, "loaded alone");
        const SPUNamedFunctionTable *table = error->functions->table;
        for (int k = 0; k < SPU_SLOT_COUNT; k++)
            crtest::check(table[k].name && std::string(table[k].name) == g_apszSPUSlotNames[k] &&
                              table[k].fn == crSPUGetSlot(&error->dispatch_table, k), g_apszSPUSlotNames[k]);
        crtest::check(!table[SPU_SLOT_COUNT].name && !table[SPU_SLOT_COUNT].fn, "end marker");
        crtest::check(error->init(1, nullptr, nullptr, 0, 1) == error->functions, "init again: same record");
    });
}

// One slot function of each shape: each reports its own slot and never returns.
SPU *loadError()
{
    return crSPULoad(nullptr, 0, "error", kDir, nullptr);
}

TEST_F(SPUChain, ErrorUnitSlotsReportTheirCall)
{
    struct Case
    {
        void (*call)();
        const char *message;
    };
    static GLint s_aiData[4];
    const Case cases[] = {
        {[] { loadError()->dispatch_table.Accum(GL_ACCUM, 1.0f); }, "glAccum"},
        {[] { (void)loadError()->dispatch_table.IsEnabled(GL_BLEND); }, "glIsEnabled"},
        {[] { (void)loadError()->dispatch_table.GetString(GL_VENDOR); }, "glGetString"},
        {[] { loadError()->dispatch_table.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_BYTE, s_aiData); },
         "glTexImage2D"},
        {[] { (void)loadError()->dispatch_table.QuilPackGetInjectID(); }, "glQuilPackGetInjectID"},
        {[] { loadError()->dispatch_table.ZPixCR(1, 2, 3, 4, 5, 6, 7, s_aiData); }, "glZPixCR"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT({ crtest::clearReportEnvironment(); c.call(); }, testing::ExitedWithCode(1),
                    std::string("^OpenGL Error: ERROR SPU: Unsupported function ") + c.message + " called!\n$");
    }
}

TEST(SPULibraries, EachExportsExactlyItsList)
{
    std::vector<std::string> const feedback = {"crSPUChangeDispatch", "crSPUChangeInterface", "crSPUCopyDispatchTable",
                                               "crSPUFindFunction", "crSPUGetEnumIndex", "crSPUInitDispatch",
                                               "crSPUInitDispatchNops", "crSPUInitDispatchTable", "crSPUSetDefaultParams"};
    std::vector<std::string> const pack = {"crSPUCopyDispatchTable", "crSPUGetEnumIndex", "crSPUInitDispatchTable",
                                           "crSPUSetDefaultParams"};
    struct Case
    {
        std::string library;
        std::vector<std::string> exports;
    };
    auto with = [](std::vector<std::string> list, std::initializer_list<const char *> more) {
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    const Case cases[] = {
        {libraryPath("passthrough"), {"SPULoad"}},
        {libraryPath("error"), {"SPULoad"}},
        {libraryPath("test"), with(feedback, {"SPULoad", "testUnitState"})},
        {libraryPath("recorder"), with(pack, {"SPULoad", "recorderState", "recorderSelfCopy"})},
    };
    // Every name that some 3D library exports, and internals that none may.
    std::set<std::string> probes(feedback.begin(), feedback.end());
    for (const char *psz : {"SPULoad", "crSPULoad", "crSPULoadChain", "crSPUUnloadChain", "crSPUDispatchNop",
                            "crSPUFillUnitDispatch", "crSPUFindInUnitChain", "errorspu_functions",
                            "passthroughspu_BuildTable", "passthroughspu_FillEntry", "testUnitState",
                            "recorderState", "recorderSelfCopy"})
        probes.insert(psz);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.library);
        void *h = dlopen(c.library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        std::set<std::string> const expected(c.exports.begin(), c.exports.end());
        for (const std::string &name : probes)
            EXPECT_EQ(dlsym(h, name.c_str()) != nullptr, expected.count(name) == 1) << name;
        dlclose(h);
    }
}

} // namespace
