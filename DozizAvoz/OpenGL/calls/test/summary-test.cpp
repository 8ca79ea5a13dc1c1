// The call description as the generator read it: counts, slot order, opcode numbering and the
// encoder rows, taken from the generated summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Summary
{
    std::map<std::string, int> totals;
    std::vector<std::string> slots;            // by slot number
    std::set<std::string> ownSlots;
    std::set<std::string> fixedSlots;
    std::map<std::string, std::string> results; // slot -> result type
    std::vector<std::string> opcodes;          // main opcodes by number
    std::vector<std::string> subs;             // sub-opcodes by number
    std::map<std::string, std::set<int>> reserved;
    struct Row { std::string call, form; int number, length, fields, calls; std::string frame; };
    std::vector<Row> rows;
    struct Query { std::string name, value, kind, guard, unit, source; int count; };
    std::vector<Query> queries;
    struct Cap { std::string name, form; unsigned value; int count, answered; };
    std::vector<Cap> caps;
};

const Summary &summary()
{
    static const Summary s = [] {
        Summary r;
        std::ifstream in(QUIL_GL_SUMMARY);
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "totals")
            {
                std::string key;
                int value;
                while (words >> key >> value)
                    r.totals[key] = value;
            }
            else if (kind == "slot")
            {
                int number, fixed, params;
                std::string name, origin, result;
                words >> number >> name >> origin >> fixed >> result >> params;
                EXPECT_EQ(number, (int)r.slots.size());
                r.slots.push_back(name);
                if (origin == "own")
                    r.ownSlots.insert(name);
                if (fixed)
                    r.fixedSlots.insert(name);
                r.results[name] = result;
            }
            else if (kind == "opcode" || kind == "sub")
            {
                int number;
                std::string name, extra;
                words >> number >> name >> extra;
                auto &list = kind == "opcode" ? r.opcodes : r.subs;
                EXPECT_EQ(number, (int)list.size());
                list.push_back(name);
                if (kind == "sub" && extra != "-")
                    r.reserved[extra].insert(number);
            }
            else if (kind == "row")
            {
                Summary::Row row;
                words >> row.call >> row.form >> row.number >> row.length >> row.fields >> row.frame >> row.calls;
                r.rows.push_back(row);
            }
            else if (kind == "query")
            {
                Summary::Query q;
                words >> q.name >> q.value >> q.count >> q.kind >> q.guard >> q.unit >> q.source;
                r.queries.push_back(q);
            }
            else if (kind == "cap")
            {
                Summary::Cap c;
                std::string value;
                words >> c.name >> value >> c.count >> c.form >> c.answered;
                c.value = static_cast<unsigned>(std::stoul(value, nullptr, 16));
                r.caps.push_back(c);
            }
        }
        return r;
    }();
    return s;
}

TEST(CallDescription, Totals)
{
    const auto &t = summary().totals;
    EXPECT_EQ(t.at("slots"), 694);
    EXPECT_EQ(t.at("registry"), 664);
    EXPECT_EQ(t.at("own"), 30);
    EXPECT_EQ(t.at("results"), 29);
    EXPECT_EQ(t.at("boolean"), 15);
    EXPECT_EQ(t.at("opcodes"), 247);
    EXPECT_EQ(t.at("extended"), 247);
    EXPECT_EQ(t.at("subs"), 304);
    EXPECT_EQ(t.at("rows"), 420);
    EXPECT_EQ(t.at("calls"), 514);
}

TEST(CallDescription, SlotsStandInByteOrderButForTheNineFixedNames)
{
    const auto &s = summary();
    ASSERT_EQ(s.slots.size(), 694u);
    const std::map<int, std::string> fixed = {
        {33, "VonnetParameterfCR"}, {34, "VonnetParameteriCR"}, {35, "VonnetParametervCR"},
        {190, "GetVonnetParametervCR"}, {586, "QuilPackAttachThread"}, {587, "QuilPackDetachThread"},
        {588, "QuilPackGetInjectID"}, {589, "QuilPackSetInjectID"}, {590, "QuilPackSetInjectThread"}};
    std::vector<std::string> ordered;
    for (int i = 0; i < 694; i++)
    {
        if (fixed.count(i))
            EXPECT_EQ(s.slots[i], fixed.at(i));
        else
            ordered.push_back(s.slots[i]);
    }
    EXPECT_EQ(s.fixedSlots.size(), 9u);
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
    EXPECT_EQ(std::adjacent_find(ordered.begin(), ordered.end()), ordered.end());

    // Upper case sorts before lower case.
    auto at = [&](const char *name) { return std::find(s.slots.begin(), s.slots.end(), name) - s.slots.begin(); };
    EXPECT_LT(at("FogCoordPointerEXT"), at("FogCoorddEXT"));
    EXPECT_LT(at("IndexPointer"), at("Indexd"));
    EXPECT_LT(at("GenTextures"), at("GenerateMipmapEXT"));
    EXPECT_LT(at("VertexAttrib4NusvARB"), at("VertexAttrib4bvARB"));
    EXPECT_EQ(at("Accum"), 0);
    EXPECT_EQ(at("ZPixCR"), 693);
}

TEST(CallDescription, OwnSlotsAndResults)
{
    const auto &s = summary();
    const std::set<std::string> own = {
        "BarrierCreateCR", "BarrierDestroyCR", "BarrierExecCR", "BoundsInfoCR", "VonnetParameterfCR",
        "VonnetParameteriCR", "VonnetParametervCR", "CreateContext", "DestroyContext", "GetVonnetParametervCR",
        "GetUniformsLocations", "MakeCurrent", "SemaphoreCreateCR", "SemaphoreDestroyCR", "SemaphorePCR",
        "SemaphoreVCR", "SwapBuffers", "QuilPackAttachThread", "QuilPackDetachThread", "QuilPackGetInjectID",
        "QuilPackSetInjectID", "QuilPackSetInjectThread", "WindowCreate", "WindowDestroy", "WindowPosition",
        "WindowShow", "WindowSize", "WindowVisibleRegion", "Writeback", "ZPixCR"};
    EXPECT_EQ(s.ownSlots, own);

    std::set<std::string> booleans, others;
    for (const auto &[name, result] : s.results)
        if (result == "GLboolean")
            booleans.insert(name);
        else if (result != "void")
            others.insert(name);
    EXPECT_EQ(booleans, (std::set<std::string>{"AreProgramsResidentNV", "AreTexturesResident", "IsBufferARB",
                                               "IsEnabled", "IsFenceNV", "IsFramebufferEXT", "IsList", "IsProgram",
                                               "IsProgramARB", "IsQueryARB", "IsRenderbufferEXT", "IsShader",
                                               "IsTexture", "TestFenceNV", "UnmapBufferARB"}));
    EXPECT_EQ(others, (std::set<std::string>{"CheckFramebufferStatusEXT", "CreateContext", "CreateProgram",
                                             "CreateShader", "GenLists", "GetAttribLocation", "GetError",
                                             "GetHandleARB", "GetString", "GetUniformLocation", "MapBufferARB",
                                             "RenderMode", "QuilPackGetInjectID", "WindowCreate"}));
    EXPECT_EQ(s.results.at("QuilPackGetInjectID"), "GLuint");
    EXPECT_EQ(s.results.at("CreateContext"), "GLint");
}

TEST(CallDescription, MainOpcodesFollowTheirNames)
{
    const auto &ops = summary().opcodes;
    ASSERT_EQ(ops.size(), 247u);
    EXPECT_TRUE(std::is_sorted(ops.begin(), ops.end()));
    const std::map<int, std::string> telling = {{0, "AlphaFunc"}, {2, "Begin"}, {6, "BoundsInfoCR"}, {47, "End"},
                                                {67, "IndexMask"}, {68, "Indexd"}, {155, "ReadPixels"},
                                                {237, "VertexAttrib4NusvARB"}, {238, "VertexAttrib4bvARB"},
                                                {246, "Viewport"}};
    for (const auto &[number, name] : telling)
        EXPECT_EQ(ops[number], name) << number;
}

TEST(CallDescription, SubOpcodesAndTheirReservedSets)
{
    const auto &s = summary();
    ASSERT_EQ(s.subs.size(), 304u);
    const std::map<int, std::string> telling = {{0, "Accum"}, {24, "VonnetParameterfCR"}, {97, "GetBufferParameterivARB"},
                                                {99, "GetVonnetParametervCR"}, {208, "ProgramEnvParameter4dARB"},
                                                {247, "TrackMatrixNV"}, {302, "Writeback"}, {303, "ZPixCR"}};
    for (const auto &[number, name] : telling)
        EXPECT_EQ(s.subs[number], name) << number;
    EXPECT_EQ(s.reserved.at("vector"), (std::set<int>{209, 211, 213, 215, 217, 219, 221, 223, 283, 285, 287, 289,
                                                      291, 293, 295, 297}));
    EXPECT_EQ(s.reserved.at("local"), (std::set<int>{97, 129, 180}));
    EXPECT_EQ(s.reserved.at("unencoded"), (std::set<int>{232, 276}));
}

TEST(CallDescription, EncoderRowsKeepTheirPacketShapes)
{
    const auto &s = summary();
    std::map<std::string, const Summary::Row *> rows;
    for (const auto &row : s.rows)
    {
        rows[row.call] = &row;
        EXPECT_EQ(row.length % 4, 0) << row.call;
        EXPECT_GE(row.length, row.form == "ext" ? 8 : 4) << row.call;
        EXPECT_LE(row.length, 48) << row.call;
    }
    // Rows the packet descriptions single out: (form, number, length, fields, frame, calls in the row).
    struct Case { const char *call, *form; int number, length, fields; const char *frame; int calls; };
    const Case cases[] = {
        {"Accum", "ext", 0, 16, 2, "S", 1},
        {"AlphaFunc", "main", 0, 8, 2, "S", 1},
        {"CheckFramebufferStatusEXT", "ext", 23, 28, 3, "S", 1},
        {"Color3ub", "main", 16, 4, 3, "C", 2},
        {"Finish", "main", 57, 4, 1, "S", 1},
        {"FlushVertexArrayRangeNV", "ext", 75, 8, 0, "S", 1},
        {"GetBufferParameterivARB", "ext", 97, 32, 4, "S", 1},
        {"ProgramEnvParameter4dARB", "ext", 208, 48, 6, "S", 2},
        {"Translated", "main", 208, 24, 3, "C", 1},
        {"Translatef", "main", 209, 12, 3, "C", 1},
        {"Vertex2dv", "main", 210, 16, 2, "S", 1},
        {"VertexAttrib1dARB", "main", 222, 12, 2, "S", 1},
        {"WindowPos2dvARB", "ext", 282, 24, 2, "S", 1},
        {"Writeback", "ext", 302, 16, 1, "S", 1},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(rows.count(c.call));
        const auto &row = *rows.at(c.call);
        EXPECT_EQ(row.form, c.form);
        EXPECT_EQ(row.number, c.number);
        EXPECT_EQ(row.length, c.length);
        EXPECT_EQ(row.fields, c.fields);
        EXPECT_EQ(row.frame, c.frame);
        EXPECT_EQ(row.calls, c.calls);
    }
    // Calls the packer core encodes by hand have no row.
    for (const char *call : {"Begin", "Bitmap", "BufferDataARB", "CallLists", "VonnetParametervCR", "End"})
        EXPECT_FALSE(rows.count(call)) << call;
}

TEST(CallDescription, TheStateQueryTable)
{
    const auto &queries = summary().queries;
    std::set<std::string> values;
    int guarded = 0;
    std::map<std::string, int> units;
    for (const auto &q : queries)
    {
        values.insert(q.value);
        guarded += q.guard != "-";
        units[q.unit]++;
        EXPECT_TRUE(std::set<int>({ 1, 2, 3, 4, 16 }).count(q.count)) << q.name;
    }
    EXPECT_EQ(queries.size(), 331u);
    EXPECT_EQ(values.size(), 331u);
    EXPECT_EQ(guarded, 64);
    EXPECT_EQ(units["active"], 20);
    EXPECT_EQ(units["client"], 5);
    // Pnames the table leaves out on purpose.
    for (const char *name : { "GL_CLIENT_ATTRIB_STACK_DEPTH", "GL_CLIP_PLANE6", "GL_FEEDBACK_BUFFER_POINTER" })
        for (const auto &q : queries)
            EXPECT_NE(q.name, name);
}

TEST(CallDescription, TheCapabilityTable)
{
    std::set<unsigned> enabled;
    size_t covered = 0;
    for (const auto &c : summary().caps)
    {
        if (c.form != "enable")
            continue;
        for (int i = 0; i < c.count; i++)
            enabled.insert(c.value + static_cast<unsigned>(i));
        covered += static_cast<size_t>(c.count);
    }
    EXPECT_EQ(enabled.size(), covered); // every value once
    EXPECT_TRUE(enabled.count(0x19262));  // the unclipped raster position
    EXPECT_FALSE(enabled.count(0x0B52));  // two-sided lighting is no capability
}

} // namespace
