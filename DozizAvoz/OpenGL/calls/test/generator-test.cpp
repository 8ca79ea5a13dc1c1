// The generator run on small descriptions over a small registry: it renders a good one and
// refuses each kind of inconsistency with a message that names the file and line.
#include <gtest/gtest.h>

#include <sys/wait.h>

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
        std::string templ = (fs::temp_directory_path() / "quilogl-gen-XXXXXX").string();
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

const char g_szRegistry[] = R"(<registry>
<types><type>typedef unsigned int <name>GLenum</name>;</type>
<type>typedef float <name>GLfloat</name>;</type>
<type>typedef unsigned char <name>GLboolean</name>;</type>
<type>typedef int <name>GLsizei</name>;</type></types>
<enums><enum value="0x0100" name="GL_ACCUM"/><enum value="0x0100" name="GL_ACCUM" api="gles2"/></enums>
<commands>
<command><proto>void <name>glAccum</name></proto><param><ptype>GLenum</ptype> <name>op</name></param><param><ptype>GLfloat</ptype> <name>value</name></param></command>
<command><proto>void <name>glColor3f</name></proto><param><ptype>GLfloat</ptype> <name>red</name></param><param><ptype>GLfloat</ptype> <name>green</name></param><param><ptype>GLfloat</ptype> <name>blue</name></param></command>
<command><proto>void <name>glColor3fv</name></proto><param>const <ptype>GLfloat</ptype> *<name>v</name></param></command>
<command><proto>void <name>glFinish</name></proto></command>
<command><proto><ptype>GLboolean</ptype> <name>glIsList</name></proto><param><ptype>GLenum</ptype> <name>list</name></param></command>
</commands></registry>
)";

// Slots, opcodes and rows that agree with each other and with the registry above.
const char g_szSlots[] = "Accum\nColor3f\nColor3fv\nFinish\nIsList\nown Writeback void (GLint * flag)\n";
const char g_szOpcodes[] = "opcode 0 Color3f\nopcode 1 Finish\nextended 2\nsub 0 Accum\nsub 1 IsList\nsub 2 Writeback\n";
const char g_szRows[] =
    "Accum | ext 0 | 16 | 8 u32 op; 12 f32 value | S\n"
    "Color3f / Color3fv | CR_COLOR3F_OPCODE 0 | 12 | 0 f32 red (v[0]); 4 f32 green (v[1]); 8 f32 blue (v[2]) | C V P:color.f3 | null=v\n"
    "Finish | CR_FINISH_OPCODE 1 | 4 | 0 u32 0xDEADBEEF (constant) | S | swap=filler-as-is\n"
    "IsList | ext 1 | 28 | 8 u32 list; 12 ptr return_value; 20 ptr writeback | S Q\n"
    "Writeback | ext 2 | 16 | 8 ptr flag | S\n";

struct GenResult
{
    int rcExit = -1;
    std::string errors;
    std::string summary;
    std::string glHeader;
};

GenResult generate(const std::string &slots, const std::string &opcodes, const std::string &rows)
{
    TempDir dir;
    std::ofstream(dir.path() / "gl.xml") << g_szRegistry;
    std::ofstream(dir.path() / "slots.gld") << slots;
    std::ofstream(dir.path() / "opcodes.gld") << opcodes;
    std::ofstream(dir.path() / "encoders.gld") << rows;
    const fs::path out = dir.path() / "out";
    const std::string command = quoted(QUIL_PYTHON) + " " + quoted(QUIL_GL_GENERATOR) + " --registry "
                              + quoted(dir.path() / "gl.xml") + " --out " + quoted(out) + " --templates "
                              + quoted(QUIL_GL_TEMPLATES) + " --render GLCallSummary.txt --render gl/cr_gl.h "
                              + quoted(dir.path() / "slots.gld") + " " + quoted(dir.path() / "opcodes.gld") + " "
                              + quoted(dir.path() / "encoders.gld") + " >/dev/null 2>" + quoted(dir.path() / "errors");
    const int status = std::system(command.c_str());
    GenResult result;
    result.rcExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = readFile(dir.path() / "errors");
    if (fs::exists(out / "GLCallSummary.txt"))
        result.summary = readFile(out / "GLCallSummary.txt");
    if (fs::exists(out / "gl" / "cr_gl.h"))
        result.glHeader = readFile(out / "gl" / "cr_gl.h");
    return result;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::logic_error("fixture lacks " + from);
    return text.replace(at, from.size(), to);
}

TEST(GlGenerator, RendersAGoodDescription)
{
    const GenResult r = generate(g_szSlots, g_szOpcodes, g_szRows);
    ASSERT_EQ(r.rcExit, 0) << r.errors;
    EXPECT_NE(r.summary.find("totals slots 6 registry 5 own 1 results 1 boolean 1 opcodes 2 extended 2 subs 3 "
                             "rows 5 calls 6"),
              std::string::npos)
        << r.summary;
    EXPECT_NE(r.summary.find("slot 5 Writeback own 0 void 1"), std::string::npos);
    // Types and enumerants of the desktop API only, each once; no prototypes.
    EXPECT_NE(r.glHeader.find("typedef unsigned int GLenum;"), std::string::npos);
    EXPECT_EQ(r.glHeader.find("#define GL_ACCUM 0x0100"), r.glHeader.rfind("#define GL_ACCUM"));
    EXPECT_EQ(r.glHeader.find("glAccum"), std::string::npos);
}

TEST(GlGenerator, RefusesInconsistencies)
{
    struct Case { const char *what; std::string slots, opcodes, rows, message; };
    const Case cases[] = {
        {"slot out of order", replaced(g_szSlots, "Accum\nColor3f\n", "Color3f\nAccum\n"), g_szOpcodes, g_szRows,
         "slots.gld:2: slot Accum is out of byte order"},
        {"unknown registry call", g_szSlots + std::string("Zoom\n"), g_szOpcodes, g_szRows,
         "slots.gld:7: glZoom is not in the registry"},
        {"own slot the registry knows", replaced(g_szSlots, "Finish\n", "own Finish void ()\n"), g_szOpcodes,
         g_szRows, "slots.gld:4: glFinish is in the registry"},
        {"opcode gap", g_szSlots, replaced(g_szOpcodes, "opcode 1 Finish", "opcode 2 Finish"), g_szRows,
         "opcodes.gld:2: opcode 2 stands where 1 belongs"},
        {"opcodes out of name order", g_szSlots,
         replaced(g_szOpcodes, "opcode 0 Color3f\nopcode 1 Finish", "opcode 0 Finish\nopcode 1 Color3f"),
         replaced(replaced(g_szRows, "CR_COLOR3F_OPCODE 0", "CR_COLOR3F_OPCODE 1"), "CR_FINISH_OPCODE 1",
                  "CR_FINISH_OPCODE 0"),
         "opcodes.gld:2: opcode Color3f is out of byte order"},
        {"row number not the list's", g_szSlots, g_szOpcodes, replaced(g_szRows, "ext 0 | 16", "ext 1 | 16"),
         "encoders.gld:1: Accum is ext 0, not 1"},
        {"length not a multiple of 4", g_szSlots, g_szOpcodes, replaced(g_szRows, "ext 0 | 16", "ext 0 | 18"),
         "encoders.gld:1: length 18 is not a multiple of 4"},
        {"overlapping fields", g_szSlots, g_szOpcodes, replaced(g_szRows, "12 f32 value", "10 f32 value"),
         "encoders.gld:1: field value at 10 overlaps what ends at 12"},
        {"length too long for the fields", g_szSlots, g_szOpcodes, replaced(g_szRows, "ext 0 | 16", "ext 0 | 20"),
         "encoders.gld:1: the fields end at 16, which a length of 20 does not fit"},
        {"name not the registry's", g_szSlots, g_szOpcodes, replaced(g_szRows, "12 f32 value", "12 f32 val"),
         "encoders.gld:1: field val is Accum's value"},
        {"wire type not the registry's", g_szSlots, g_szOpcodes, replaced(g_szRows, "12 f32 value", "12 i32 value"),
         "encoders.gld:1: field value travels as f32, not i32"},
        {"query without writeback", g_szSlots, g_szOpcodes,
         replaced(g_szRows, "28 | 8 u32 list; 12 ptr return_value; 20 ptr writeback", "20 | 8 u32 list; 12 ptr return_value"),
         "encoders.gld:4: a query ends in its result and writeback pointers"},
        {"vector element out of order", g_szSlots, g_szOpcodes, replaced(g_szRows, "green (v[1])", "green (v[2])"),
         "encoders.gld:2: v[2] is out of order"},
        {"vector form without null test", g_szSlots, g_szOpcodes, replaced(g_szRows, " | null=v", ""),
         "encoders.gld:2: a vector form names the arrays it tests for NULL"},
        {"call without a slot", g_szSlots, g_szOpcodes, g_szRows + std::string("Zoom | ext 2 | 8 | - | S\n"),
         "encoders.gld:6: Zoom is no slot"},
        {"procedure table entry that is not a plain entry point", g_szSlots, g_szOpcodes,
         g_szRows + std::string("icd Accum\n"),
         "encoders.gld:6: icd Accum is no plain entry point with a slot, or comes twice"},
        {"rename nobody uses", g_szSlots, g_szOpcodes, "rename Accum opp oper\n" + std::string(g_szRows),
         "encoders.gld:1: rename of Accum's opp is used by no row"},
        {"query twice", g_szSlots, g_szOpcodes,
         g_szRows + std::string("query GL_ACCUM 1 flag buffer.blend\nquery GL_ACCUM 1 flag buffer.dither\n"),
         "encoders.gld:7: GL_ACCUM repeats GL_ACCUM"},
        {"query of five values", g_szSlots, g_szOpcodes, g_szRows + std::string("query GL_ACCUM 5 float fog.color\n"),
         "encoders.gld:6: GL_ACCUM writes 5 values"},
        {"query of no enumerant", g_szSlots, g_szOpcodes, g_szRows + std::string("query GL_ZOOM 1 flag fog.enable\n"),
         "encoders.gld:6: GL_ZOOM is no enumerant of the registry"},
        {"query members for the wrong count", g_szSlots, g_szOpcodes,
         g_szRows + std::string("query GL_ACCUM 4 float a.x,a.y\n"), "encoders.gld:6: GL_ACCUM names 2 members for 4"},
        {"capability value twice", g_szSlots, g_szOpcodes,
         g_szRows + std::string("cap GL_A 0x10 count=4 flag=a.b[i]\ncap GL_B 0x13 flag=a.c\n"),
         "encoders.gld:7: 0x13 is also GL_A"},
        {"capability value of another enumerant", g_szSlots, g_szOpcodes,
         g_szRows + std::string("cap GL_ACCUM 0x101 flag=a.b\n"), "encoders.gld:6: GL_ACCUM is 0x100, not 0x101"},
        {"round trip without a query row", g_szSlots, g_szOpcodes, g_szRows + std::string("roundtrip Accum none\n"),
         "encoders.gld:6: Accum has no query row; mark it handwritten"},
        {"round trip with an unknown conversion", g_szSlots, g_szOpcodes,
         g_szRows + std::string("roundtrip IsList swap16:4\n"), "encoders.gld:6: unknown conversion 'swap16'"},
        {"round trip swapping without a count", g_szSlots, g_szOpcodes,
         g_szRows + std::string("roundtrip IsList swap32\n"), "encoders.gld:6: swap32 and swap64 take a count"},
        {"an answer count for a result", g_szSlots, g_szOpcodes,
         g_szRows + std::string("roundtrip IsList none answer=3\n"), "encoders.gld:6: IsList answers its result, one value"},
        {"an answer line without its override", g_szSlots, g_szOpcodes, g_szRows + std::string("answer IsList 1\n"),
         "encoders.gld:6: IsList is no query row of an override"},
        {"value count changing", g_szSlots, g_szOpcodes,
         g_szRows + std::string("numvalues 1 0x0B01\nnumvalues 2 0x0B01\n"),
         "encoders.gld:7: 0xB01 counts 2 here and 1 before"},
        {"local pname twice", g_szSlots, g_szOpcodes,
         g_szRows + std::string("pixelstore 0x0CF5\nlocalquery 0x0CF5\n"), "0xCF5 repeat"},
        {"override of no slot", g_szSlots, g_szOpcodes, g_szRows + std::string("override Zoom packspu_Zoom\n"),
         "encoders.gld:6: Zoom is no slot"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        const GenResult r = generate(c.slots, c.opcodes, c.rows);
        EXPECT_EQ(r.rcExit, 1);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        EXPECT_TRUE(r.summary.empty());
    }
}

TEST(GlGenerator, RefusesAMissingRegistry)
{
    TempDir dir;
    std::ofstream(dir.path() / "slots.gld") << g_szSlots;
    const std::string command = quoted(QUIL_PYTHON) + " " + quoted(QUIL_GL_GENERATOR) + " --registry "
                              + quoted(dir.path() / "none.xml") + " " + quoted(dir.path() / "slots.gld")
                              + " >/dev/null 2>" + quoted(dir.path() / "errors");
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_NE(readFile(dir.path() / "errors").find("cannot read the registry"), std::string::npos);
}

} // namespace
