// Limits, extension flags, the version cap and the strings the tracker answers itself.
#include "state-fixture.h"

#include "cr_mem.h"

using crtest::StateTest;

namespace {

// Runs the merge on any number of host strings and returns the result as a std::string, so that
// callers have nothing to free. The vector is taken by value because the cast below needs a
// pointer to non-const elements.
std::string merged(std::vector<const char *> hostStrings)
{
    auto **ppsz = reinterpret_cast<const GLubyte **>(hostStrings.data());
    GLubyte *psz =
        crStateMergeExtensions(static_cast<GLuint>(hostStrings.size()), hostStrings.empty() ? nullptr : ppsz);
    // The text is copied before crFree releases the tracker's buffer; psz must not be used after
    // that.
    std::string text = reinterpret_cast<char *>(psz);
    crFree(psz);
    return text;
}

// Building a std::string from a null pointer is undefined, so null becomes "(null)" and a missing
// answer shows up as an ordinary mismatch.
std::string text(const GLubyte *psz)
{
    return psz ? reinterpret_cast<const char *>(psz) : "(null)";
}

// The names the merge appends whatever the host strings hold. Results are compared whole, so the
// order and the space after the last name count.
const char kStreamList[] =
    "GL_CR_state_parameter GL_CR_cursor_position GL_CR_bounding_box GL_CR_print_string GL_CR_tilesort_info "
    "GL_CR_synchronization GL_CR_head_spu_name GL_CR_performance_info GL_CR_window_size GL_CR_tile_info "
    "GL_CR_saveframe GL_CR_readback_barrier_size GL_CR_server_id_sharing GL_CR_server_matrix ";

TEST(StateStrings, VersionIsCappedAt21)
{
    // 2.1 has no exact binary form, hence the comparison with a float tolerance. The three inputs
    // lie above, below and at the cap.
    EXPECT_FLOAT_EQ(crStateComputeVersion(3.0f), 2.1f);
    EXPECT_FLOAT_EQ(crStateComputeVersion(1.5f), 1.5f);
    EXPECT_FLOAT_EQ(crStateComputeVersion(2.1f), 2.1f);
}

TEST(StateStrings, MergeKeepsTheBuiltInNamesEveryHostStringHas)
{
    // With no host string nothing is filtered out, so this is the full built-in list. A search
    // with rfind from position 0 can match only at the start, which makes it a prefix test.
    std::string const all = merged({});
    EXPECT_EQ(all.rfind("GL_EXT_texture_compression_s3tc GL_EXT_draw_range_elements ", 0), 0u);
    EXPECT_NE(all.find("GL_EXT_stencil_two_side GL_CR_state_parameter "), std::string::npos); // directly
    // GL_NV_fence is in the host string but not in the result: the merge keeps built-in names and
    // adds none from the host.
    EXPECT_EQ(merged({ "GL_NV_fence GL_ARB_multitexture" }), std::string("GL_ARB_multitexture ") + kStreamList);
    // GL_ARB_multitexture drops out because the second host string has only GL_ARB_multitexture_x,
    // and names match as whole words. GL_EXT_fog_coord is in both, at different places, and stays.
    EXPECT_EQ(merged({ "GL_ARB_multitexture GL_EXT_fog_coord", "GL_EXT_fog_coord GL_ARB_multitexture_x" }),
              std::string("GL_EXT_fog_coord ") + kStreamList);
}

TEST_F(StateTest, ExtensionFlagsFollowTheContextsList)
{
    // The built-in list sets everything but three.
    const CRExtensionState &e = ctx->extensions;
    EXPECT_TRUE(e.ARB_vertex_buffer_object && e.NV_texture_rectangle && e.EXT_secondary_color && e.any_program);
    EXPECT_FALSE(e.ARB_imaging || e.EXT_separate_specular_color || e.EXT_texture_from_pixmap);
    // The built-in list gives 256; the lists in the loop below bring it down to 96.
    EXPECT_EQ(ctx->limits.vertexProgramMaxEnvParams, 256);

    struct Case
    {
        const char *list;
        // A pointer to member lets one loop check a different flag for each row.
        GLboolean CRExtensionState::*flag;
        bool set;
    };
    // The rows expecting false matter as much as the others: GL_ARB_shadow is only a prefix of
    // GL_ARB_shadow_ambient and must not match there. Other rows set a flag through a name from
    // another vendor, or an any_ flag through one of the programs it covers.
    const Case cases[] = {
        { "GL_ARB_shadow_ambient", &CRExtensionState::ARB_shadow_ambient, true },
        { "GL_ARB_shadow_ambient", &CRExtensionState::ARB_shadow, false },
        { "GL_EXT_texture_rectangle", &CRExtensionState::NV_texture_rectangle, true },
        { "GL_SGIS_texture_edge_clamp GL_X", &CRExtensionState::EXT_texture_edge_clamp, true },
        { "GL_ARB_shadowX GL_ARB_shadow", &CRExtensionState::ARB_shadow, true }, // a later whole word
        { "GL_NV_vertex_program", &CRExtensionState::NV_vertex_program1_1, false },
        { "GL_NV_vertex_program", &CRExtensionState::any_vertex_program, true },
        { "GL_NV_vertex_program", &CRExtensionState::any_program, true },
        { "GL_ARB_fragment_program", &CRExtensionState::any_vertex_program, false },
        { "GLX_EXT_texture_from_pixmap", &CRExtensionState::EXT_texture_from_pixmap, true },
    };
    for (const Case &c : cases)
    {
        // Each call replaces the flags of the one before. The row for GL_ARB_fragment_program
        // relies on this, as the row before it has set any_vertex_program.
        crStateSetExtensionString(ctx, reinterpret_cast<const GLubyte *>(c.list));
        EXPECT_EQ(ctx->extensions.*c.flag, c.set ? GL_TRUE : GL_FALSE) << c.list;
        // GL_NV_vertex_program is a prefix of GL_NV_vertex_program2, so this also shows that the
        // shorter name does not raise the limit.
        EXPECT_EQ(ctx->limits.vertexProgramMaxEnvParams, 96) << "without GL_NV_vertex_program2";
    }
}

TEST_F(StateTest, GetStringAnswersTheBuiltInStrings)
{
    EXPECT_EQ(text(crStateGetString(GL_VENDOR)), "Gantry");
    EXPECT_EQ(text(crStateGetString(GL_RENDERER)), "Vonnet");
    EXPECT_EQ(text(crStateGetString(GL_VERSION)), "2.1 Vonnet 1.9");

    const GLubyte *ext = crStateGetString(GL_EXTENSIONS);
    // Compares pointers, not text: a second query must return the same buffer, so ext is still
    // good to read below.
    EXPECT_EQ(crStateGetString(GL_EXTENSIONS), ext);
    std::string const all = text(ext);
    EXPECT_EQ(all.rfind("GL_EXT_texture_compression_s3tc ", 0), 0u);
    // The last name and its space are 20 characters. A list shorter than that would make substr
    // throw instead of failing the comparison.
    EXPECT_EQ(all.substr(all.size() - 20), "GL_CR_server_matrix ");
    // Two spaces here, where the merged string has one between the same two names.
    EXPECT_NE(all.find("GL_EXT_stencil_two_side  GL_CR_state_parameter "), std::string::npos);
    // Read before the failing queries below, so that their error cannot hide one from the valid
    // names.
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_NO_ERROR));

    EXPECT_EQ(crStateGetString(GL_PROGRAM_ERROR_STRING_ARB), nullptr);
    EXPECT_EQ(crStateGetString(0x1F04), nullptr);
    // The error is read once after both null answers, so it holds for the pair and not for one of
    // them.
    EXPECT_EQ(crStateGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
}

TEST(StateStrings, GetStringWithoutAContextRecordsNothing)
{
    // This is a plain TEST because the StateTest fixture provides a context, and the case needs
    // there to be none.
    crtest::useFreshProcesses();
    CR_EXPECT_FRESH({
        crtest::check(crStateGetString(GL_VENDOR) == nullptr, "no context, no answer");
        crtest::check(crStateGetString(0x1F04) == nullptr, "nor for a bad name");
    });
}

TEST_F(StateTest, LimitsPrintWritesEveryField)
{
    // The lambda captures this to reach the fixture's ctx, and the dump is compared as text from
    // standard error.
    std::string const dump = crtest::captureStderr([this] { crStateLimitsPrint(&ctx->limits); });
    EXPECT_EQ(dump.rfind("----------- OpenGL limits ----------------\nGL_MAX_TEXTURE_UNITS = 8\n", 0), 0u);
    EXPECT_NE(dump.find("GL_MAX_VIEWPORT_DIMS = 16384 16384\n"), std::string::npos);
    EXPECT_NE(dump.find("GL_ALIASED_POINT_SIZE_RANGE = 1.000000 .. 64.000000\n"), std::string::npos);
    EXPECT_NE(dump.find("GL_EXTENSIONS = GL_EXT_texture_compression_s3tc "), std::string::npos);
    // The closing rule is 42 dashes and a newline, 43 characters, so nothing may be printed after
    // it.
    EXPECT_EQ(dump.substr(dump.size() - 43), "------------------------------------------\n");
}

} // namespace
