// The machine registry in process: registering and finding machines, the global file's
// entries, broken entries at start, a failed save and the creation and opening of machines.
#include "file-text.h"
#include "registry-fixture.h"

#include <server/machine/machine.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>
#include <rt/uuid.h>
#include <xml/xml-test-hooks.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using MachineRegistryTest = RegistryTest;

/**
 * Each machine registered on a thread of its own, all at once; each thread looks at the global
 * file as soon as its call returns (rafSaved: whether the file held the machine by then).
 */
void registerOnThreadsOfTheirOwn(IQuillstone *pRoot, const std::string &strGlobalFile,
                                 const std::vector<ComPtr<IMachine>> &apMachines, std::vector<HRESULT> &rahrc,
                                 std::vector<char> &rafSaved)
{
    // Both vectors get their full size before a thread starts, so each thread writes only its own
    // element and nothing is reallocated meanwhile. E_FAIL and 0 stand for a result that was never
    // stored, so a call that was not made cannot pass for a success.
    rahrc.assign(apMachines.size(), E_FAIL);
    rafSaved.assign(apMachines.size(), 0);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The rest is captured by reference, which holds because every thread is joined before the
    // function returns.
    for (size_t i = 0; i < apMachines.size(); ++i)
        threads.emplace_back([&, i] {
            rahrc[i] = pRoot->RegisterMachine(apMachines[i]);
            com::Bstr bstrId;
            apMachines[i]->get_Id(bstrId.asOutParam());
            // The file is read on the registering thread, right after its own call. Reading it
            // after the joins would let a later save hide a call that returned too early.
            rafSaved[i] = readText(strGlobalFile).find(str(bstrId)) != std::string::npos;
        });
    // Callers read the result vectors without a lock; the joins are what makes that correct.
    for (std::thread &thread : threads)
        thread.join();
}

TEST_F(MachineRegistryTest, RegisteredMachineIsSavedListedAndFound)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMachine> pMachine = createMachine("Alpha");
    ASSERT_TRUE(pMachine);
    // The id is taken before the registration, so the later checks show that registering keeps the
    // id the machine was created with.
    std::string const strId = idOf(pMachine);
    com::Bstr bstrPath;
    ASSERT_EQ(pMachine->get_SettingsFilePath(bstrPath.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrPath), (m_base / "Quillstone VMs/Alpha/Alpha.quil").string());
    EXPECT_FALSE(fs::exists(str(bstrPath))); // written by the registration

    auto pListener = TestListener::create();
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(m_pRoot->get_EventSource(pSource.asOutParam()), S_OK);
    // The listener has to be in place before RegisterMachine, or the event could pass before
    // anyone counts it.
    ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({QuilEventType_OnMachineRegistered}), TRUE), S_OK);

    ASSERT_EQ(m_pRoot->RegisterMachine(pMachine), S_OK) << lastErrorText();
    EXPECT_TRUE(fs::exists(str(bstrPath)));
    std::string const strGlobal = readText(settingsFile());
    EXPECT_NE(strGlobal.find("MachineEntry"), std::string::npos);
    EXPECT_NE(strGlobal.find(strId), std::string::npos);
    // The event may arrive after the call has returned, so this polls for at most 500 x 10 ms = 5
    // seconds and stops at the first one. The count of exactly 1 below also catches an event that
    // is sent twice.
    for (int i = 0; i < 500 && pListener->count(QuilEventType_OnMachineRegistered) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pListener->count(QuilEventType_OnMachineRegistered), 1);

    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    ASSERT_EQ(aMachines.size(), 1u);
    EXPECT_EQ(idOf(aMachines[0]), strId);

    // Four keys lead to the same machine: its name, its UUID without and with braces, and the full
    // path of its settings file.
    for (std::string const &strKey : {std::string("Alpha"), strId, "{" + strId + "}", str(bstrPath)})
    {
        ComPtr<IMachine> pFound;
        EXPECT_EQ(find(strKey, pFound), S_OK) << strKey;
        // Comparing the pointers shows that the lookup hands out the registered object itself and
        // not a second one with equal data.
        EXPECT_EQ(static_cast<IMachine *>(pFound), static_cast<IMachine *>(pMachine)) << strKey;
    }
    ComPtr<IMachine> pFound;
    // Names and paths compare case-sensitively; a UUID of no machine is not tried as a name.
    for (std::string const &strKey : {std::string("alpha"), str(bstrPath).replace(str(bstrPath).size() - 10, 5, "ALPHA")})
    {
        EXPECT_EQ(find(strKey, pFound), QUIL_E_OBJECT_NOT_FOUND);
        EXPECT_EQ(lastErrorText(), "Could not find a registered machine named '" + strKey + "'");
    }
    EXPECT_EQ(find("Foobar", pFound), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find a registered machine named 'Foobar'");
    EXPECT_EQ(pFound, nullptr);
    // A well-formed UUID that belongs to no machine. The error speaks of a UUID and not of a name,
    // which tells the two kinds of lookup apart.
    std::string const strOther = "0a1b2c3d-0000-4000-8000-000000000001";
    EXPECT_EQ(find(strOther, pFound), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find a registered machine with UUID {" + strOther + "}");

    // The same object a second time is refused by its id, and the message gives the settings path
    // of the machine that already holds it.
    EXPECT_EQ(m_pRoot->RegisterMachine(pMachine), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Registered machine with UUID {" + strId + "} ('" + str(bstrPath) + "') already exists");

    // The next server reads the machine back from the global file.
    ASSERT_EQ(openRoot(), S_OK);
    ASSERT_EQ(find("Alpha", pFound), S_OK) << lastErrorText();
    // The ids are compared, not the pointers, because the new start builds its own machine object
    // from the file.
    EXPECT_EQ(idOf(pFound), strId);
}

TEST_F(MachineRegistryTest, ArgumentsAndEmptyRegistry)
{
    ASSERT_EQ(openRoot(), S_OK);
    // A null output pointer gives E_POINTER and leaves no error text, whereas the refused input
    // arguments below each name the argument.
    EXPECT_EQ(m_pRoot->get_Machines(nullptr), E_POINTER);
    EXPECT_EQ(lastErrorText(), "");
    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    EXPECT_EQ(aMachines.size(), 0u);
    ComPtr<IMachine> p;
    EXPECT_EQ(m_pRoot->FindMachine(com::Bstr("").raw(), p.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aNameOrId is empty or NULL");
    EXPECT_EQ(m_pRoot->RegisterMachine(nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aMachine is NULL");
    EXPECT_EQ(m_pRoot->CreateMachine(nullptr, com::Bstr("").raw(), nullptr, nullptr, FALSE, p.asOutParam()),
              E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty or NULL");
    // The address 0x10 is not null, so a plain null check would let it through. The call has to
    // refuse it before it writes a result there.
    EXPECT_EQ(m_pRoot->CreateMachine(nullptr, com::Bstr("x").raw(), nullptr, nullptr, FALSE,
                                     reinterpret_cast<IMachine **>(uintptr_t(0x10))),
              E_POINTER);
    // With position 0, rfind can match only at the very start, so this is a prefix test. What
    // follows the parenthesis is left out of the comparison.
    EXPECT_EQ(lastErrorText().rfind("Output argument aMachine points to invalid memory location (", 0), 0u);
    EXPECT_EQ(m_pRoot->OpenMachine(com::Bstr("").raw(), p.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aSettingsFile is empty or NULL");
}

TEST_F(MachineRegistryTest, CreateMachineIdsTypesAndFiles)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMachine> p;
    com::Bstr bstr;
    // An id that is no UUID gives a fresh one; no type gives the unknown type.
    ASSERT_EQ(m_pRoot->CreateMachine(nullptr, com::Bstr("A").raw(), nullptr, com::Bstr("not-a-uuid").raw(), FALSE,
                                     p.asOutParam()),
              S_OK);
    // 36 characters are 32 hex digits and 4 hyphens, so the id comes without braces.
    EXPECT_EQ(idOf(p).size(), 36u);
    ASSERT_EQ(p->get_OSTypeId(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "Other");
    std::string const strId = "11111111-2222-4333-8444-555555555555";
    ASSERT_EQ(m_pRoot->CreateMachine(nullptr, com::Bstr("B").raw(), com::Bstr("WindowsXP_64").raw(),
                                     com::Bstr(strId.c_str()).raw(), FALSE, p.asOutParam()),
              S_OK);
    // A valid id is taken over as given, unlike the one above.
    EXPECT_EQ(idOf(p), strId);
    ASSERT_EQ(p->get_OSTypeId(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "WindowsXP_64");
    // GetGuestOSType finds any case, CreateMachine only the exact id.
    EXPECT_EQ(m_pRoot->CreateMachine(nullptr, com::Bstr("C").raw(), com::Bstr("windowsxp_64").raw(), nullptr, FALSE,
                                     p.asOutParam()),
              QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Guest OS type 'windowsxp_64' is invalid");

    std::string const strFile = (m_base / "vms/D/D.quil").string();
    // The file has to be there before the call. Its id is also that of machine B, which does no
    // harm as B was never registered and the calls below ask for a fresh id.
    writeMachineFile(strFile, com::Guid(strId.c_str()), "D");
    EXPECT_EQ(m_pRoot->CreateMachine(com::Bstr(strFile.c_str()).raw(), com::Bstr("D").raw(), nullptr, nullptr, FALSE,
                                     p.asOutParam()),
              QUIL_E_FILE_ERROR);
    EXPECT_EQ(lastErrorText(), "Machine settings file '" + strFile + "' already exists");
    // The same call with the flag set to TRUE now succeeds on the path that was refused just
    // before.
    ASSERT_EQ(m_pRoot->CreateMachine(com::Bstr(strFile.c_str()).raw(), com::Bstr("D").raw(), nullptr, nullptr, TRUE,
                                     p.asOutParam()),
              S_OK);
    EXPECT_FALSE(fs::exists(strFile)); // deleted at once, written by the first save
}

TEST_F(MachineRegistryTest, OpenMachineRefusesARegisteredIdAndRegistersOtherwise)
{
    std::string const strFile = (m_base / "vms/E/E.quil").string();
    com::Guid const id("22222222-2222-4333-8444-555555555555");
    // The file is written before the server starts but stands in no global file, so the start does
    // not register it and the first OpenMachine finds its id free.
    writeMachineFile(strFile, id, "E");
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMachine> p;
    ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr(strFile.c_str()).raw(), p.asOutParam()), S_OK) << lastErrorText();
    com::Bstr bstr;
    ASSERT_EQ(p->get_Name(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "E");
    // Opening alone does not register. Only from here on does the id count as taken, which is what
    // the second OpenMachine runs into.
    ASSERT_EQ(m_pRoot->RegisterMachine(p), S_OK) << lastErrorText();
    ComPtr<IMachine> p2;
    // The check goes by the id read from the file. A separate pointer is used so that the null
    // check below cannot be confused by the machine opened first.
    EXPECT_EQ(m_pRoot->OpenMachine(com::Bstr(strFile.c_str()).raw(), p2.asOutParam()), E_FAIL);
    EXPECT_EQ(lastErrorText(),
              "Trying to open a VM config '" + strFile + "' which has the same UUID as an existing virtual machine");
    EXPECT_EQ(p2, nullptr);
}

// A settings write that an ended server cut short, while the machine was not registered, left
// its "-tmp" beside the file (the next start looks only in registered machines' folders): the
// registration removes it, and nothing else.
TEST_F(MachineRegistryTest, RegisteringAMachineRemovesTheCutWriteOfItsSettingsFile)
{
    std::string const strFile = (m_base / "vms/T/T.quil").string();
    writeMachineFile(strFile, com::Guid("55555555-2222-4333-8444-555555555555"), "T");
    // The leftover is deliberately cut off in the middle of a tag, beside a whole settings file.
    // The machine must load from the whole one.
    std::ofstream(strFile + "-tmp") << "<cut";
    // A file of another name in the same folder shows that the cleanup goes by the exact "-tmp"
    // name and does not empty the folder.
    std::ofstream(m_base / "vms/T/notes.txt") << "the user's";
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMachine> p;
    ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr(strFile.c_str()).raw(), p.asOutParam()), S_OK) << lastErrorText();
    // Opening must leave the leftover alone; together with the check after RegisterMachine this
    // pins the removal to the registration.
    EXPECT_TRUE(fs::exists(strFile + "-tmp")) << "opened, not registered yet";
    ASSERT_EQ(m_pRoot->RegisterMachine(p), S_OK) << lastErrorText();
    EXPECT_FALSE(fs::exists(strFile + "-tmp"));
    EXPECT_TRUE(fs::exists(strFile));
    EXPECT_TRUE(fs::exists(m_base / "vms/T/notes.txt"));
}

TEST_F(MachineRegistryTest, MissingMachineFileLeavesItRegisteredAndInaccessible)
{
    com::Guid const idGone("33333333-2222-4333-8444-555555555555");
    com::Guid const idOk("44444444-2222-4333-8444-555555555555");
    std::string const strGone = (m_base / "vms/Gone/Gone.quil").string();
    std::string const strOk = (m_base / "vms/Ok/Ok.quil").string();
    writeMachineFile(strOk, idOk, "Ok");
    // Only the second machine's file exists. The missing one comes first, so the start also has to
    // carry on past it to reach the good one.
    writeGlobalFile({{idGone, strGone.c_str()}, {idOk, strOk.c_str()}});
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();

    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    ASSERT_EQ(aMachines.size(), 2u);
    // Starting from TRUE means that the FALSE checked below must have been written by the call.
    BOOL fAccessible = TRUE;
    ASSERT_EQ(aMachines[0]->get_Accessible(&fAccessible), S_OK);
    EXPECT_FALSE(fAccessible);
    ComPtr<IQuillstoneErrorInfo> pError;
    ASSERT_EQ(aMachines[0]->get_AccessError(pError.asOutParam()), S_OK);
    ASSERT_TRUE(pError);
    com::Bstr bstr;
    // The name would come from the settings file that could not be read, so it is refused. The
    // path stands in the global file's entry and is still answered below.
    EXPECT_EQ(aMachines[0]->get_Name(bstr.asOutParam()), E_ACCESSDENIED);
    lastErrorText();
    ASSERT_EQ(aMachines[0]->get_SettingsFilePath(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), strGone);

    ComPtr<IMachine> p;
    EXPECT_EQ(find(idGone.toString().c_str(), p), S_OK); // by UUID: found
    EXPECT_EQ(find(strGone, p), QUIL_E_OBJECT_NOT_FOUND); // by path or name: not
    lastErrorText();
    EXPECT_EQ(find("Ok", p), S_OK);

    // A second object with the inaccessible machine's id is refused.
    writeMachineFile((m_base / "vms/Copy/Copy.quil").string(), com::Guid(), "Copy");
    // Creating a machine with the taken id succeeds; the conflict is found only when it is to be
    // registered.
    ASSERT_EQ(m_pRoot->CreateMachine(com::Bstr((m_base / "vms/New/New.quil").c_str()).raw(), com::Bstr("New").raw(),
                                     nullptr, com::Bstr(idGone.toString()).raw(), FALSE, p.asOutParam()),
              S_OK);
    EXPECT_EQ(m_pRoot->RegisterMachine(p), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Registered machine with UUID {" + std::string(idGone.toString().c_str()) + "} ('"
                                   + strGone + "') already exists");

    // The entry survives a save.
    ASSERT_EQ(m_pRoot->SetExtraData(com::Bstr("k").raw(), com::Bstr("v").raw()), S_OK);
    EXPECT_NE(readText(settingsFile()).find(idGone.toString().c_str()), std::string::npos);
}

TEST_F(MachineRegistryTest, ManyRegisteredMachinesLoadInTheirOrderAndTheBrokenOnesStayInaccessible)
{
    // Enough machines for the start to read their files on several threads.
    constexpr int kcMachines = 96;
    std::list<settings::MachineRegistryEntry> llEntries;
    // Remembers which machines were broken on purpose, under the index that they must have again
    // in the loaded list.
    std::vector<bool> afBroken(kcMachines, false);
    for (int i = 0; i < kcMachines; ++i)
    {
        // Ids of their own: the kind in the first group, the machine's number in the last.
        auto const idOf = [](int i, int iKind) {
            char sz[40];
            std::snprintf(sz, sizeof(sz), "%08x-2222-4333-8444-%012x", unsigned(iKind), unsigned(i));
            return com::Guid(sz);
        };
        com::Guid const id = idOf(i, 1);
        std::string const strName = "M" + std::to_string(i);
        std::string const strFile = (m_base / "vms" / strName / (strName + ".quil")).string();
        // The remainders 7, 17 and 27 spread three kinds of damage over the list: 7, 37 and 67
        // have no file, 17, 47 and 77 a wrong id, and 27, 57 and 87 unreadable text. That makes 9
        // broken machines of 96, each with good neighbours.
        if (i % 30 == 7)
            afBroken[i] = true; // no file at all
        else if (i % 30 == 17)
        {
            afBroken[i] = true; // the file of another id
            // The file is valid in itself but holds idOf(i, 2), while the entry below names
            // idOf(i, 1). A machine must not load under an id that its file does not confirm.
            writeMachineFile(strFile, idOf(i, 2), strName.c_str());
        }
        else if (i % 30 == 27)
        {
            afBroken[i] = true; // not a settings file
            // The stream does not create folders, so without this the file would be missing and
            // the case would turn into the first kind.
            fs::create_directories(fs::path(strFile).parent_path());
            std::ofstream(strFile) << "<Quillstone";
        }
        else
            writeMachineFile(strFile, id, strName.c_str());
        // The entry is added for broken machines as well, so position i in the global file is
        // always machine i.
        llEntries.push_back({id, strFile.c_str()});
    }
    writeGlobalFile(llEntries);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();

    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    ASSERT_EQ(aMachines.size(), size_t(kcMachines));
    // The files may be read in any order, but the list has to follow the entries. Index i is
    // therefore checked against the damage noted for i and the name "M" + i.
    for (int i = 0; i < kcMachines; ++i)
    {
        BOOL fAccessible = !afBroken[i];
        ASSERT_EQ(aMachines[i]->get_Accessible(&fAccessible), S_OK);
        EXPECT_EQ(fAccessible, afBroken[i] ? FALSE : TRUE) << i;
        if (afBroken[i])
        {
            ComPtr<IQuillstoneErrorInfo> pError;
            ASSERT_EQ(aMachines[i]->get_AccessError(pError.asOutParam()), S_OK);
            EXPECT_TRUE(pError) << i;
            continue;
        }
        com::Bstr bstrName;
        ASSERT_EQ(aMachines[i]->get_Name(bstrName.asOutParam()), S_OK);
        EXPECT_EQ(str(bstrName), "M" + std::to_string(i));
    }
}

TEST_F(MachineRegistryTest, DuplicateIdInTheGlobalFileFailsTheStart)
{
    com::Guid const id("55555555-2222-4333-8444-555555555555");
    std::string const strA = (m_base / "vms/A/A.quil").string();
    writeMachineFile(strA, id, "A");
    // The second entry repeats the id with another path, whose file is never written. A missing
    // file alone would not fail the start, so the error can only come from the repeated id, and it
    // names the first entry's path.
    writeGlobalFile({{id, strA.c_str()}, {id, (m_base / "vms/B/B.quil").c_str()}});
    EXPECT_EQ(openRoot(), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Registered machine with UUID {" + std::string(id.toString().c_str()) + "} ('" + strA
                                   + "') already exists");
}

TEST_F(MachineRegistryTest, FailedSaveUndoesTheRegistration)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMachine> pMachine = createMachine("Beta");
    // A folder where the file goes fails every write, also for root.
    fs::remove(settingsFile());
    fs::create_directories(settingsFile());
    EXPECT_TRUE(FAILED(m_pRoot->RegisterMachine(pMachine)));
    lastErrorText();
    com::SafeIfaceArray<IMachine> aMachines;
    // The call reported a failure, so the machine must be gone from the list in memory as well and
    // not only be absent from the file.
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    EXPECT_EQ(aMachines.size(), 0u);
    // remove() takes away a folder only if it is empty and throws otherwise, so the failed save
    // must not have left anything inside.
    fs::remove(settingsFile());
    // The same object is registered again: the undo must leave it in a state in which it can be
    // registered, not merely take it off the list.
    EXPECT_EQ(m_pRoot->RegisterMachine(pMachine), S_OK) << lastErrorText();
    EXPECT_NE(readText(settingsFile()).find(idOf(pMachine)), std::string::npos);
}

TEST_F(MachineRegistryTest, RegistrationsFromManyThreadsShareSavesAndEachReturnsOnceItIsSaved)
{
    ASSERT_EQ(openRoot(), S_OK);
    constexpr size_t kcThreads = 8;
    // The machines are created one after the other beforehand, so that the threads compete in
    // RegisterMachine alone.
    std::vector<ComPtr<IMachine>> apMachines;
    for (size_t i = 0; i < kcThreads; ++i)
        apMachines.push_back(createMachine(("Many" + std::to_string(i)).c_str()));
    // Both rounds use the same machine objects. The helper resets the two result vectors on each
    // run, so nothing of the failed round shows in the second.
    auto const registerAll = [&](std::vector<HRESULT> &rahrc, std::vector<char> &rafSaved) {
        registerOnThreadsOfTheirOwn(m_pRoot, settingsFile(), apMachines, rahrc, rafSaved);
    };
    std::vector<HRESULT> ahrc;
    std::vector<char> afSaved; // not vector<bool>: each thread writes its own element

    // A save that fails fails every registration it held, and none stays listed.
    fs::remove(settingsFile());
    fs::create_directories(settingsFile());
    registerAll(ahrc, afSaved);
    for (size_t i = 0; i < kcThreads; ++i)
        EXPECT_TRUE(FAILED(ahrc[i])) << i;
    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    EXPECT_EQ(aMachines.size(), 0u);

    fs::remove(settingsFile());
    // With the folder out of the way, the machines that were just refused must all be accepted, so
    // the failed shared save has to be undone for each of them.
    registerAll(ahrc, afSaved);
    for (size_t i = 0; i < kcThreads; ++i)
    {
        EXPECT_EQ(ahrc[i], S_OK) << i;
        EXPECT_TRUE(afSaved[i]) << "registration " << i << " returned before the file held it";
    }
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    EXPECT_EQ(aMachines.size(), kcThreads);
}

// Registrations under way at the same time share the record of what they make and the save that
// holds them: one of them that cannot write its first settings file leaves the others their
// save, and no record stays once they all returned.
TEST_F(MachineRegistryTest, RegistrationsThatFailAmongOthersLeaveThemTheirSaveAndNoRecord)
{
    ASSERT_EQ(openRoot(), S_OK);
    constexpr size_t kcThreads = 12;
    // True for 1, 4, 7 and 10, so 4 of the 12 registrations fail and 8 must succeed, with the
    // failing ones scattered among the others.
    auto const fFails = [](size_t i) { return i % 3 == 1; };
    std::vector<ComPtr<IMachine>> apMachines;
    for (size_t i = 0; i < kcThreads; ++i)
    {
        apMachines.push_back(createMachine(("Shared" + std::to_string(i)).c_str()));
        com::Bstr bstrFile;
        ASSERT_EQ(apMachines.back()->get_SettingsFilePath(bstrFile.asOutParam()), S_OK);
        if (fFails(i))
        {
            // A file where the machine's folder goes.
            fs::path const folder = fs::path(str(bstrFile)).parent_path();
            // Only the folder above is created. The machine's own folder name is then taken by a
            // plain file, so the folder cannot be made and the settings file cannot be written.
            fs::create_directories(folder.parent_path());
            std::ofstream(folder) << "in the way";
        }
    }
    std::vector<HRESULT> ahrc;
    std::vector<char> afSaved;
    registerOnThreadsOfTheirOwn(m_pRoot, settingsFile(), apMachines, ahrc, afSaved);
    size_t cFailing = 0;
    for (size_t i = 0; i < kcThreads; ++i)
        if (fFails(i))
        {
            ++cFailing;
            EXPECT_TRUE(FAILED(ahrc[i])) << i;
            // The global file may already have been saved for the others by now; the id of the
            // failed machine must not have slipped into it.
            EXPECT_FALSE(afSaved[i]) << i;
        }
        else
        {
            EXPECT_EQ(ahrc[i], S_OK) << i;
            EXPECT_TRUE(afSaved[i]) << "registration " << i << " returned before the file held it";
        }
    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    // 12 - 4 = 8 machines stay listed.
    EXPECT_EQ(aMachines.size(), kcThreads - cFailing);
    std::error_code ec;
    // If the folder does not exist, ec is set and the loop does not run, which counts as no record
    // left. The error code also keeps the iteration from throwing.
    for (fs::directory_iterator it(m_home / "Unfinished", ec), itEnd; !ec && it != itEnd; it.increment(ec))
        ADD_FAILURE() << "a record stayed: " << it->path();
}

// The registrations' saves write the global file outside the root object's lock: a save of
// another change that lands meanwhile must neither be overwritten by an older document nor
// return before the file holds it.
TEST_F(MachineRegistryTest, RegistrationsAndOtherGlobalSavesAtOnceLoseNothing)
{
    ASSERT_EQ(openRoot(), S_OK);
    constexpr size_t kcThreads = 8;
    constexpr size_t kcPerThread = 6;
    constexpr size_t kcKeys = 40;
    std::vector<ComPtr<IMachine>> apMachines;
    // 8 x 6 = 48 machines, shared out in fixed blocks so that no machine is registered by two
    // threads.
    for (size_t i = 0; i < kcThreads * kcPerThread; ++i)
        apMachines.push_back(createMachine(("Mixed" + std::to_string(i)).c_str()));
    std::vector<HRESULT> ahrc(apMachines.size(), E_FAIL);
    std::vector<char> afSaved(apMachines.size(), 0);
    std::vector<HRESULT> ahrcKeys(kcKeys, E_FAIL);
    std::vector<char> afKeySaved(kcKeys, 0);
    std::vector<std::thread> threads;
    for (size_t iThread = 0; iThread < kcThreads; ++iThread)
        threads.emplace_back([&, iThread] {
            // Thread 2, for example, takes the indices 12 to 17. The blocks do not overlap, so the
            // result vectors need no lock.
            for (size_t i = iThread * kcPerThread; i < (iThread + 1) * kcPerThread; ++i)
            {
                ahrc[i] = m_pRoot->RegisterMachine(apMachines[i]);
                afSaved[i] = readText(settingsFile()).find(idOf(apMachines[i])) != std::string::npos;
            }
        });
    // A ninth thread changes extra data 40 times while the others register, so both kinds of save
    // keep meeting at the same file.
    threads.emplace_back([&] {
        for (size_t i = 0; i < kcKeys; ++i)
        {
            std::string const strKey = "Mixed/Key" + std::to_string(i);
            ahrcKeys[i] = m_pRoot->SetExtraData(com::Bstr(strKey.c_str()).raw(), com::Bstr("v").raw());
            // The closing quote belongs to the search: without it "Mixed/Key1" would also be found
            // inside "Mixed/Key10" and a lost key could go unnoticed.
            afKeySaved[i] = readText(settingsFile()).find(strKey + "\"") != std::string::npos;
        }
    });
    for (std::thread &thread : threads)
        thread.join();
    // Read once all threads are done. An entry that was there when its call returned but is
    // missing here was overwritten by an older document, which the checks inside the threads
    // cannot see.
    std::string const strFinal = readText(settingsFile());
    for (size_t i = 0; i < apMachines.size(); ++i)
    {
        EXPECT_EQ(ahrc[i], S_OK) << i;
        EXPECT_TRUE(afSaved[i]) << "registration " << i << " returned before the file held it";
        EXPECT_NE(strFinal.find(idOf(apMachines[i])), std::string::npos) << "registration " << i << " lost";
    }
    for (size_t i = 0; i < kcKeys; ++i)
    {
        EXPECT_EQ(ahrcKeys[i], S_OK) << i;
        EXPECT_TRUE(afKeySaved[i]) << "key " << i << " returned before the file held it";
        EXPECT_NE(strFinal.find("Mixed/Key" + std::to_string(i) + "\""), std::string::npos) << "key " << i << " lost";
    }
}

TEST_F(MachineRegistryTest, AFirstSaveThatDiesLeavesNoFileToBlockTheNameAgain)
{
    ASSERT_EQ(openRoot(), S_OK);
    std::string const strFile = (m_base / "vms/Gamma/Gamma.quil").string();
    ComPtr<IMachine> pMachine = createMachine("Gamma", strFile.c_str());
    // The process "dies" at the last step of the machine file's first write.
    xml::testing::g_pfnSafeWriteFault = [](xml::testing::SafeWriteStep enmStep) {
        return enmStep == xml::testing::SafeWriteStep::BeforeRename ? VERR_WRITE_ERROR : VINF_SUCCESS;
    };
    EXPECT_TRUE(FAILED(m_pRoot->RegisterMachine(pMachine)));
    // The hook is global to the process and has to be cleared before the next write, or the second
    // registration below would fail as well.
    xml::testing::g_pfnSafeWriteFault = nullptr;
    lastErrorText();
    EXPECT_FALSE(fs::exists(strFile)); // neither whole nor empty
    ComPtr<IMachine> pAgain;
    // The flag to replace an existing file is FALSE, so this call would be refused if the failed
    // write had left anything under the file's name.
    EXPECT_EQ(m_pRoot->CreateMachine(com::Bstr(strFile.c_str()).raw(), com::Bstr("Gamma").raw(), nullptr, nullptr, FALSE,
                                     pAgain.asOutParam()),
              S_OK)
        << lastErrorText();
    ASSERT_EQ(m_pRoot->RegisterMachine(pAgain), S_OK) << lastErrorText();
    // Masking with perms::all keeps the nine read, write and execute bits. Of these only the
    // owner's read and write may be set, that is mode 0600.
    EXPECT_EQ(fs::status(strFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MachineRegistryTest, SameNameFindsTheFirstRegistered)
{
    ASSERT_EQ(openRoot(), S_OK);
    // Two machines may share a name as long as their ids and files differ; the folders 1 and 2
    // keep the files apart.
    ComPtr<IMachine> p1 = createMachine("Twin", (m_base / "1/Twin.quil").c_str());
    ComPtr<IMachine> p2 = createMachine("Twin", (m_base / "2/Twin.quil").c_str());
    ASSERT_EQ(m_pRoot->RegisterMachine(p1), S_OK);
    ASSERT_EQ(m_pRoot->RegisterMachine(p2), S_OK);
    ComPtr<IMachine> p;
    ASSERT_EQ(find("Twin", p), S_OK);
    // Lookup by name goes by the order of registration, so p2 can be reached only by its id or its
    // path.
    EXPECT_EQ(idOf(p), idOf(p1));

    // A name that reads as a UUID is looked up as a UUID only.
    std::string const strUuidName = "0a1b2c3d-0000-4000-8000-000000000009";
    // The registration accepts such a name, but the machine has an id of its own, so a search for
    // the name looks for a UUID that nobody has.
    ASSERT_EQ(m_pRoot->RegisterMachine(createMachine(strUuidName.c_str(), (m_base / "3/u.quil").c_str())), S_OK);
    EXPECT_EQ(find(strUuidName, p), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find a registered machine with UUID {" + strUuidName + "}");
}

TEST_F(MachineRegistryTest, RecordFormLandsInTheDefaultFolderUnderItsNewName)
{
    ASSERT_EQ(openRoot(), S_OK);
    // The null path makes a record that exists only in memory, with no settings file behind it.
    settings::MachineConfigFile record(nullptr);
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    // The record gets a valid id of its own so that the check below can show that the new machine
    // does not take it over.
    record.uuid = com::Guid(uuid);
    record.userData.strName = "Exported";
    record.userData.strOsType = "Other";
    record.hardwareMachine.ulMemorySizeMB = 256;
    ComObjPtr<Machine> pMachine;
    ASSERT_EQ(pMachine.createObject(), S_OK);
    // The name passed here takes precedence over the record's "Exported", and the path is derived
    // from it: "Imported" gives Imported/Imported.quil in the default folder.
    ASSERT_EQ(pMachine->init(m_pRoot, com::Utf8Str("Imported"), record), S_OK) << lastErrorText();
    EXPECT_EQ(pMachine->getSettingsFileFull(), (m_base / "Quillstone VMs/Imported/Imported.quil").c_str());
    EXPECT_EQ(pMachine->getName(), "Imported");
    EXPECT_NE(pMachine->getId(), record.uuid);
    ASSERT_EQ(m_pRoot->RegisterMachine(pMachine), S_OK) << lastErrorText();
    com::Utf8Str const strFile = pMachine->getSettingsFileFull();
    // The settings are read back from the written file and not from the object, which shows that
    // the record's 256 MB reached the disk.
    EXPECT_EQ(settings::MachineConfigFile(&strFile).hardwareMachine.ulMemorySizeMB, 256u);
}

} // namespace

namespace {

TEST_F(MachineRegistryTest, AnUnregisteredMachineKeepsItsRootObject)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMachine> p = createMachine("Late");
    // The count is taken while the root is open and compared only with itself, so root objects
    // that live elsewhere in the process do not matter.
    int32_t const cRoots = Quillstone::liveObjects();
    closeRoot();
    EXPECT_EQ(Quillstone::liveObjects(), cRoots); // kept for the machine, whose uninit calls it
    // This must be the last reference to the machine: its end lets go of the root object, and the
    // count drops by exactly one.
    p.setNull();
    EXPECT_EQ(Quillstone::liveObjects(), cRoots - 1);
    lastErrorText();
}

} // namespace
