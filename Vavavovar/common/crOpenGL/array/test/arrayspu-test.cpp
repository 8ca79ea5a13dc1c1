// The vertex-array unit in the chain "array", "trace": what the child sees of array drawing.
#include "cr_spu.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace arrayspu_test {

const char *const kDir = QUIL_GL_LIBRARY_DIR;

/** The chain is loaded once; every test draws in a context of its own. */
class ArrayUnit : public testing::Test
{
protected:
    static SPU *s_head;
    static std::string *s_log;
    GLint m_context = 0;

    static void SetUpTestSuite()
    {
        const int aIds[] = {0, 1};
        const char *const apszNames[] = {"array", "trace"};
        s_head = crSPULoadChain(2, aIds, apszNames, kDir, nullptr);
        ASSERT_NE(s_head, nullptr);
        void *hTrace = dlopen((std::string(kDir) + "/QuilOGLtracespu.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(hTrace, nullptr);
        s_log = reinterpret_cast<std::string *(*)()>(dlsym(hTrace, "traceUnitLog"))();
    }

    void SetUp() override
    {
        m_context = gl().CreateContext("", 0, 0);
        gl().MakeCurrent(1, 0, m_context);
    }

    void TearDown() override
    {
        gl().MakeCurrent(0, 0, 0);
        gl().DestroyContext(m_context);
    }

    static SPUDispatchTable &gl() { return s_head->dispatch_table; }

    static GLenum lastError()
    {
        auto pfn = reinterpret_cast<GLenum (*)()>(dlsym(s_head->library->handle, "crStateGetError"));
        return pfn ? pfn() : GL_INVALID_ENUM;
    }

    /** What the child saw of draw. */
    template <typename Fn>
    static std::string childSees(Fn draw)
    {
        s_log->clear();
        draw();
        return *s_log;
    }
};

SPU *ArrayUnit::s_head;
std::string *ArrayUnit::s_log;

// Eight positions and colours: element k is (k, 0, 0) in colour (k, 1, 0).
const GLfloat kPositions[8][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}};
const GLfloat kColours[8][3] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {7, 1, 0}};

void enablePositionsAndColours(SPUDispatchTable &g)
{
    g.VertexPointer(3, GL_FLOAT, 0, kPositions);
    g.ColorPointer(3, GL_FLOAT, 0, kColours);
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.EnableClientState(GL_COLOR_ARRAY);
}

TEST_F(ArrayUnit, DrawArraysAndDrawElementsExpandColourBeforeVertex)
{
    enablePositionsAndColours(gl());
    EXPECT_EQ(childSees([] { gl().DrawArrays(GL_TRIANGLES, 5, 3); }),
              "Begin 4\nColor3fv 5 1 0\nVertex3fv 5 0 0\nColor3fv 6 1 0\nVertex3fv 6 0 0\n"
              "Color3fv 7 1 0\nVertex3fv 7 0 0\nEnd\n");
    EXPECT_EQ(childSees([] { gl().DrawArrays(GL_POINTS, 0, 0); }), "Begin 0\nEnd\n");

    const GLushort aIndices[] = {2, 0, 1};
    gl().DisableClientState(GL_COLOR_ARRAY);
    EXPECT_EQ(childSees([&] { gl().DrawElements(GL_LINE_STRIP, 3, GL_UNSIGNED_SHORT, aIndices); }),
              "Begin 3\nVertex3fv 2 0 0\nVertex3fv 0 0 0\nVertex3fv 1 0 0\nEnd\n");
    EXPECT_EQ(childSees([&] { gl().DrawRangeElements(GL_POINTS, 0, 2, 1, GL_UNSIGNED_SHORT, aIndices); }),
              "Begin 0\nVertex3fv 2 0 0\nEnd\n");
}

TEST_F(ArrayUnit, IndicesAndVerticesFromRetainedBuffersAreBounded)
{
    enablePositionsAndColours(gl());
    gl().DisableClientState(GL_COLOR_ARRAY);
    GLuint buffer = 0;
    gl().GenBuffersARB(1, &buffer);
    gl().BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, buffer);
    const GLubyte aIndices[] = {0, 0, 6, 3};
    gl().BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, sizeof(aIndices), aIndices, GL_STATIC_DRAW_ARB);
    EXPECT_EQ(childSees([] { gl().DrawElements(GL_LINES, 2, GL_UNSIGNED_BYTE, reinterpret_cast<void *>(2)); }),
              "Begin 1\nVertex3fv 6 0 0\nVertex3fv 3 0 0\nEnd\n");
    // Three indices from offset 2 would read past the four bytes: refused, nothing sent.
    EXPECT_EQ(childSees([] { gl().DrawElements(GL_LINES, 3, GL_UNSIGNED_BYTE, reinterpret_cast<void *>(2)); }), "");
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_OPERATION));
    gl().BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);

    // Positions in an array buffer of two vertices: element 2 lies past its copy.
    gl().BindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
    gl().BufferDataARB(GL_ARRAY_BUFFER_ARB, sizeof(GLfloat) * 6, kPositions[3], GL_STATIC_DRAW_ARB);
    gl().VertexPointer(3, GL_FLOAT, 0, nullptr);
    EXPECT_EQ(childSees([] { gl().DrawArrays(GL_POINTS, 1, 1); }), "Begin 0\nVertex3fv 4 0 0\nEnd\n");
    EXPECT_EQ(childSees([] { gl().DrawArrays(GL_POINTS, 1, 2); }), "");
    EXPECT_EQ(lastError(), static_cast<GLenum>(GL_INVALID_OPERATION));
}

TEST_F(ArrayUnit, GenericAttributesStandInForConventionalArrays)
{
    enablePositionsAndColours(gl());
    const GLfloat aAttrib3[2][4] = {{0.5f, 0.25f, 0, 1}, {1, 1, 1, 1}};
    const GLint aAttrib1[2] = {7, -3};
    gl().VertexAttribPointerARB(3, 4, GL_FLOAT, GL_FALSE, 0, aAttrib3);
    gl().VertexAttribPointerARB(1, 2, GL_INT, GL_FALSE, 0, aAttrib1);
    auto enableAttrib = [](GLuint a) { gl().EnableVertexAttribArrayARB(a); };
    enableAttrib(3);
    enableAttrib(1);

    // With the vertex program on, attribute 3 replaces the colour array, in attribute order.
    gl().Enable(GL_VERTEX_PROGRAM_ARB);
    EXPECT_EQ(childSees([] { gl().ArrayElement(0); }),
              "VertexAttrib2fARB 1 7 -3\nVertexAttrib4fvARB 3 0.5 0.25 0 1\nVertex3fv 0 0 0\n");
    // UseProgram(0) turns it off again: the colour array is back, the attributes are silent.
    gl().UseProgram(0);
    EXPECT_EQ(childSees([] { gl().ArrayElement(1); }), "Color3fv 1 1 0\nVertex3fv 1 0 0\n");

    // Attribute 0 gives the position whatever the vertex program says.
    gl().VertexAttribPointerARB(0, 3, GL_FLOAT, GL_FALSE, 0, kColours);
    enableAttrib(0);
    EXPECT_EQ(childSees([] { gl().ArrayElement(2); }), "Color3fv 2 1 0\nVertexAttrib3fvARB 0 2 1 0\n");
}

TEST_F(ArrayUnit, ColourTypesAndSizes)
{
    const GLubyte aColours[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const GLshort aPositions[2][3] = {{1, 2, 3}, {4, 5, 6}};
    gl().VertexPointer(3, GL_SHORT, 0, aPositions);
    gl().ColorPointer(4, GL_UNSIGNED_BYTE, 0, aColours);
    gl().EnableClientState(GL_VERTEX_ARRAY);
    gl().EnableClientState(GL_COLOR_ARRAY);
    EXPECT_EQ(childSees([] { gl().ArrayElement(1); }), "Color4ubv 5 6 7 8\nVertex3sv 4 5 6\n");
}

} // namespace arrayspu_test
