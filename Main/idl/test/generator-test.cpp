// The generator run on small descriptions: what it makes of a good one, and that it refuses
// each kind of gap or inconsistency with a message that names the place.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace
{

namespace fs = std::filesystem;

class TempDir
{
public:
    TempDir()
    {
        std::string templ = (fs::temp_directory_path() / "quilapi-gen-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = templ;
    }
    ~TempDir() { fs::remove_all(m_path); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quoted(const fs::path &path) { return "'" + path.string() + "'"; }

struct GenResult
{
    int rcExit = -1;
    std::string errors;
    std::string summary; // empty when nothing was rendered
    std::string header;
};

GenResult generate(const std::string &description)
{
    TempDir dir;
    {
        std::ofstream(dir.path() / "api.qidl") << description;
    }
    const fs::path out = dir.path() / "out";
    const std::string command = quoted(QUIL_PYTHON) + " " + quoted(QUIL_API_GENERATOR) + " --out " + quoted(out)
                              + " --templates " + quoted(QUIL_API_TEMPLATES)
                              + " --render QuilAPISummary.txt --render QuilAPI.h "
                              + quoted(dir.path() / "api.qidl") + " >/dev/null 2>" + quoted(dir.path() / "errors");
    const int status = std::system(command.c_str());
    GenResult result;
    result.rcExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = readFile(dir.path() / "errors");
    if (fs::exists(out / "QuilAPISummary.txt"))
        result.summary = readFile(out / "QuilAPISummary.txt");
    if (fs::exists(out / "QuilAPI.h"))
        result.header = readFile(out / "QuilAPI.h");
    return result;
}

const char g_szBase[] =
    "interface IBase : IDispatch\n"
    "uuid 11111111-1111-4111-8111-111111111111\n"
    "{\n"
    "    readonly attribute long Count get aCount;\n"
    "    method Ping(in wstring aText, retval boolean aResult);\n"
    "}\n";

// The smallest event family: the type enumeration, IEvent and IVetoEvent.
const char g_szEvents[] =
    "enum QuilEventType { Invalid = 0; OnThing = 32; OnOther = 33; }\n"
    "interface IEvent : IDispatch\n"
    "uuid 33333333-3333-4333-8333-333333333333\n"
    "{ readonly attribute QuilEventType Type get aType; }\n"
    "interface IVetoEvent : IEvent\n"
    "uuid 44444444-4444-4444-8444-444444444444\n"
    "{ method AddVeto(in wstring aReason); }\n";

TEST(ApiGeneratorTest, GoodDescription)
{
    const GenResult result = generate(
        std::string(g_szBase) + g_szEvents +
        "enum Kind { One = 1; Two = [chosen] 0x2; }\n"
        "// Members of a derived interface follow its base's.\n"
        "interface IDerived : IBase\n"
        "uuid 22222222-2222-4222-8222-222222222222\n"
        "{\n"
        "    attribute ulong Limit get [chosen] aLimit put [chosen] aLimit;\n"
        "    method Mix(in sequence<long> aList, in Kind aKind, in IOther aOther, out IBase aPeer,\n"
        "               retval wstring aName);\n"
        "}\n"
        "interface IThingEvent : IVetoEvent\n"
        "uuid 55555555-5555-4555-8555-555555555555\n"
        "event OnThing waitable\n"
        "{ }\n"
        "platform interface IErrorInfo : IUnknown\n"
        "uuid 1cf2b120-547d-101b-8e65-08002b2bd119\n"
        "{ method GetGUID(out guid aGuid); }\n"
        "forward interface IOther;\n");
    ASSERT_EQ(result.rcExit, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    const std::string &s = result.summary;
    EXPECT_NE(s.find("\ntotals 6 8 1\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\ninterface IBase IDispatch 2 2 11111111-1111-4111-8111-111111111111 described\n"),
              std::string::npos) << s;
    EXPECT_NE(s.find("\ninterface IDerived IBase 3 5 "), std::string::npos) << s;
    EXPECT_NE(s.find("\nslot IDerived 7 get Count IBase\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\nslot IDerived 9 get Limit IDerived\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\nslot IDerived 10 put Limit IDerived\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\nslot IDerived 11 method Mix IDerived\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\ninterface IErrorInfo IUnknown 1 1 1cf2b120-547d-101b-8e65-08002b2bd119 platform\n"),
              std::string::npos) << s;
    EXPECT_NE(s.find("\nslot IErrorInfo 3 method GetGUID IErrorInfo\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\nevent IThingEvent 32 OnThing 1\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\nvalue Kind Two 2\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\npending IOther\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\nchosen Kind.Two value 0x2\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\nchosen IDerived.put_Limit in aLimit\n"), std::string::npos) << s;

    const std::string &h = result.header;
    EXPECT_NE(h.find("    Kind_Two = 0x2,\n"), std::string::npos) << h;
    EXPECT_NE(h.find("struct IOther;\n"), std::string::npos) << h;
    EXPECT_NE(h.find("inline constexpr IID IID_IDerived = {0x22222222, 0x2222, 0x4222, "
                     "{0x82, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}};"),
              std::string::npos) << h;
    EXPECT_NE(h.find("struct IDerived : IBase\n"), std::string::npos) << h;
    EXPECT_NE(h.find("virtual HRESULT put_Limit(ULONG aLimit) = 0; // slot 10\n"), std::string::npos) << h;
    EXPECT_NE(h.find("virtual HRESULT Mix(SAFEARRAY *aList, Kind aKind, IOther *aOther, IBase **aPeer, "
                     "BSTR *aName) = 0; // slot 11\n"),
              std::string::npos) << h;
    // The platform declares its own interfaces.
    EXPECT_EQ(h.find("struct IErrorInfo"), std::string::npos) << h;
    EXPECT_EQ(h.find("IID_IErrorInfo"), std::string::npos) << h;
    // Bases come before derived interfaces whatever the order of the text.
    EXPECT_LT(h.find("struct IBase : IDispatch"), h.find("struct IDerived : IBase"));
}

TEST(ApiGeneratorTest, ClassesInternalInterfacesAndAddresses)
{
    const GenResult result = generate(
        std::string(g_szBase) +
        "internal interface IControl : IDispatch\n"
        "uuid 22222222-2222-4222-8222-222222222222\n"
        "{\n"
        "    method Draw(in octetptr aAddress, out octetptr aCopy);\n"
        "    method Find(in sequence<long> aList, retval IBase aFound);\n"
        "}\n"
        "coclass Thing\n"
        "uuid 33333333-3333-4333-8333-333333333333\n"
        "{ interface IBase; interface IControl; }\n"
        "appid ThingServer uuid 44444444-4444-4444-8444-444444444444;\n"
        "library ThingLib uuid 55555555-5555-4555-8555-555555555555;\n");
    ASSERT_EQ(result.rcExit, 0) << result.errors;
    const std::string &s = result.summary;
    EXPECT_NE(s.find("\ninterface IControl IDispatch 2 2 22222222-2222-4222-8222-222222222222 internal\n"),
              std::string::npos) << s;
    EXPECT_NE(s.find("\nshape IBase 7 scalar 0\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\nshape IControl 7 none 0\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\nshape IControl 8 interface 1\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\ncoclass Thing 33333333-3333-4333-8333-333333333333 IBase IControl\n"),
              std::string::npos) << s;

    const std::string &h = result.header;
    EXPECT_NE(h.find("virtual HRESULT Draw(BYTE *aAddress, BYTE **aCopy) = 0; // slot 7\n"),
              std::string::npos) << h;
    EXPECT_NE(h.find("inline constexpr CLSID CLSID_Thing = {0x33333333, 0x3333, 0x4333, "
                     "{0x83, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33}};"),
              std::string::npos) << h;
    EXPECT_NE(h.find("inline constexpr GUID APPID_ThingServer = {0x44444444, 0x4444, 0x4444, "
                     "{0x84, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};"),
              std::string::npos) << h;
    EXPECT_NE(h.find("inline constexpr GUID LIBID_ThingLib = {0x55555555,"), std::string::npos) << h;
}

TEST(ApiGeneratorTest, RefusesGapsAndInconsistencies)
{
    struct Case
    {
        const char *pszWhat;
        std::string description;
        const char *pszMessage;
    } const aCases[] = {
        {"blank getter name",
         "interface IX : IDispatch\nuuid 11111111-1111-4111-8111-111111111111\n"
         "{ readonly attribute long Count get ?; }\n",
         "api.qidl:3: IX.get_Count: retval parameter name left blank"},
        {"blank parameter name",
         std::string(g_szBase) + "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ method M(in long [chosen] ?); }\n",
         "IX.M: in parameter name left blank"},
        {"blank enumeration value",
         std::string(g_szBase) + "enum E { A = ?; }\n", "E.A: value left blank"},
        {"blank uuid",
         "interface IX : IDispatch\nuuid ?\n{ }\n", "api.qidl:2: IX: uuid left blank"},
        {"missing uuid", "interface IX : IDispatch\n{ }\n", "api.qidl:1: IX has no uuid"},
        {"undeclared type",
         std::string(g_szBase) + "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ method M(in IMissing aThing); }\n",
         "type IMissing is not declared"},
        {"undeclared element type",
         std::string(g_szBase) + "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ readonly attribute sequence<Colour> Colours get aColours; }\n",
         "type Colour is not declared"},
        {"enumeration without values", std::string(g_szBase) + "enum E { }\n",
         "enumeration E has no values"},
        {"value outside 32 bits", std::string(g_szBase) + "enum E { A = 0x100000000; }\n",
         "E.A: 0x100000000 is not a 32-bit value"},
        // C++ would read 010 as octal.
        {"value with a leading zero", "enum E {\n A = 1;\n B = 010; }\n",
         "api.qidl:3: E.B: 010 is not a decimal or 0x hexadecimal number"},
        {"value without hexadecimal digits", "enum E {\n A = 0x; }\n",
         "api.qidl:2: E.A: 0x is not a decimal or 0x hexadecimal number"},
        {"method and attribute of one name",
         "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{\n    readonly attribute long Count get aCount;\n    method Count(); }\n",
         "api.qidl:5: IX.Count: Count is also an attribute of IX"},
        {"attribute named like a base method",
         std::string(g_szBase) + "interface IX : IBase\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ attribute long Ping get aPing put aPing; }\n",
         "api.qidl:9: IX.get_Ping: Ping is also a method of IBase"},
        {"shared uuid",
         std::string(g_szBase) + "interface IX : IDispatch\nuuid 11111111-1111-4111-8111-111111111111\n{ }\n",
         "IX has the uuid of IBase"},
        {"overload",
         std::string(g_szBase) + "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ method M(); method M(in long aValue); }\n",
         "IX.M: declared twice (no overloads)"},
        {"hiding a base member",
         std::string(g_szBase) + "interface IX : IBase\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ method Ping(); }\n",
         "IX.Ping: also declared by IBase"},
        {"hiding a root member",
         "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n{ method Invoke(); }\n",
         "IX.Invoke: also declared by IDispatch"},
        {"base still pending",
         "forward interface IPending;\ninterface IX : IPending\nuuid 22222222-2222-4222-8222-222222222222\n{ }\n",
         "IX: base IPending has no members yet"},
        {"undeclared base", "interface IX : IMissing\nuuid 22222222-2222-4222-8222-222222222222\n{ }\n",
         "IX: base IMissing is not declared"},
        {"declared twice", std::string(g_szBase) + "forward interface IBase;\n", "IBase is declared twice"},
        {"retval not last",
         std::string(g_szBase) + "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ method M(retval long aResult, in long aValue); }\n",
         "IX.M: the retval parameter must come last"},
        {"repeated parameter",
         std::string(g_szBase) + "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ method M(in long aValue, out long aValue); }\n",
         "IX.M: parameter aValue given twice"},
        {"readonly attribute with a setter",
         "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ readonly attribute long N get aN put aN; }\n",
         "readonly attribute N has a setter"},
        {"writable attribute without a setter",
         "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ attribute long N get aN; }\n",
         "attribute N is not readonly but has no setter"},
        {"event type not in the enumeration",
         std::string(g_szEvents) + "interface IX : IEvent\nuuid 22222222-2222-4222-8222-222222222222\n"
         "event OnNothing\n{ }\n",
         "event type OnNothing is not a member of QuilEventType"},
        {"event type used twice",
         std::string(g_szEvents) + "interface IX : IEvent\nuuid 22222222-2222-4222-8222-222222222222\n"
         "event OnOther\n{ }\ninterface IY : IEvent\nuuid 55555555-5555-4555-8555-555555555555\n"
         "event OnOther\n{ }\n",
         "event type OnOther is also IX's"},
        {"vetoable event not waitable",
         std::string(g_szEvents) + "interface IX : IVetoEvent\nuuid 22222222-2222-4222-8222-222222222222\n"
         "event OnThing\n{ }\n",
         "IX: a vetoable event must be waitable"},
        {"event type on a non-event",
         std::string(g_szEvents) + "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "event OnThing waitable\n{ }\n",
         "IX: has an event type but does not derive from IEvent"},
        {"syntax error",
         "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n{\n    method M(in long);\n}\n",
         "api.qidl:4: expected a parameter name, found ')'"},
        {"class of an undeclared interface",
         std::string(g_szBase) + "coclass C\nuuid 22222222-2222-4222-8222-222222222222\n{ interface IMissing; }\n",
         "C: interface IMissing is not declared"},
        {"class of a pending interface",
         "forward interface IPending;\ncoclass C\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ interface IPending; }\n",
         "C: interface IPending has no members yet"},
        {"class without interfaces",
         "coclass C\nuuid 22222222-2222-4222-8222-222222222222\n{ }\n", "class C implements no interface"},
        {"class id blank", std::string(g_szBase) + "coclass C\nuuid ?\n{ interface IBase; }\n",
         "C: uuid left blank"},
        {"class id of an interface",
         std::string(g_szBase) + "coclass C\nuuid 11111111-1111-4111-8111-111111111111\n{ interface IBase; }\n",
         "C has the uuid of IBase"},
        {"app id of an interface",
         std::string(g_szBase) + "appid A uuid 11111111-1111-4111-8111-111111111111;\n",
         "A has the uuid of IBase"},
        {"class interface listed twice",
         std::string(g_szBase) + "coclass C\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ interface IBase; interface IBase; }\n",
         "C: interface IBase is listed twice"},
        {"unknown mark",
         "interface IX : IDispatch\nuuid 22222222-2222-4222-8222-222222222222\n"
         "{ method M(in long [guessed] aValue); }\n",
         "api.qidl:3: the only mark is [chosen]"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        const GenResult result = generate(c.description);
        EXPECT_EQ(result.rcExit, 1);
        EXPECT_NE(result.errors.find(c.pszMessage), std::string::npos) << result.errors;
        EXPECT_EQ(result.summary, "") << "nothing is rendered from a refused description";
    }
}

TEST(ApiGeneratorTest, UnreadableEventTypeIsReportedOnce)
{
    const GenResult result = generate(
        "enum QuilEventType { Invalid = 0; OnThing = 032; }\n"
        "interface IEvent : IDispatch\nuuid 33333333-3333-4333-8333-333333333333\n{ }\n"
        "interface IThingEvent : IEvent\nuuid 55555555-5555-4555-8555-555555555555\nevent OnThing\n{ }\n");
    EXPECT_EQ(result.rcExit, 1);
    EXPECT_NE(result.errors.find("api.qidl:1: QuilEventType.OnThing: 032 is not a decimal or 0x hexadecimal number\n"),
              std::string::npos) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
}

TEST(ApiGeneratorTest, ReportsEveryProblemAtOnce)
{
    const GenResult result = generate(
        "interface IX : IDispatch\nuuid ?\n{ readonly attribute long A get ?; method M(in IMissing aThing); }\n");
    EXPECT_EQ(result.rcExit, 1);
    EXPECT_NE(result.errors.find("uuid left blank"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("IX.get_A: retval parameter name left blank"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("type IMissing is not declared"), std::string::npos) << result.errors;
}

} // namespace

TEST(ApiGeneratorTest, SplitOutputsShareTheClassesOut)
{
    TempDir dir;
    {
        std::ofstream(dir.path() / "api.qidl")
            << g_szBase << "interface ISecond : IBase\nuuid 22222222-2222-4222-8222-222222222222\n{ }\n";
    }
    const fs::path out = dir.path() / "out";
    const std::string command = quoted(QUIL_PYTHON) + " " + quoted(QUIL_API_GENERATOR) + " --out " + quoted(out)
                              + " --templates " + quoted(QUIL_API_TEMPLATES)
                              + " --render-split QuilGuiWrappers.cpp:3 " + quoted(dir.path() / "api.qidl");
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string all;
    for (int i = 1; i <= 3; ++i)
    {
        const fs::path part = out / ("QuilGuiWrappers-" + std::to_string(i) + ".cpp");
        ASSERT_TRUE(fs::exists(part)) << part;
        all += readFile(part);
    }
    // Every class's bodies once, the base's members repeated in the derived class.
    for (const char *psz : {"LONG CBase::GetCount() const", "BOOL CBase::Ping(const QString &aText) const",
                            "LONG CSecond::GetCount() const", "BOOL CSecond::Ping(const QString &aText) const"})
    {
        const size_t off = all.find(psz);
        EXPECT_NE(off, std::string::npos) << psz;
        EXPECT_EQ(all.find(psz, off + 1), std::string::npos) << psz;
    }
}
