// Shading-language objects: shader lifetimes across attachments and links, attribute bindings,
// the uniform block from the host, and the switch that re-creates a context's objects.
#include "state-fixture.h"

#include "cr_hash.h"

#include <cstdint>
#include <cstring>

namespace glsl_test {

using crtest::StateTest;

/** A uniform block as the host sends it: count, then location, name length and name. */
std::vector<uint8_t> uniformBlock(uint32_t count, std::initializer_list<std::pair<int32_t, const char *>> entries)
{
    std::vector<uint8_t> block;
    auto put = [&](uint32_t v) {
        uint8_t bytes[4];
        memcpy(bytes, &v, 4);
        block.insert(block.end(), bytes, bytes + 4);
    };
    put(count);
    for (const auto &[location, name] : entries)
    {
        put(static_cast<uint32_t>(location));
        put(static_cast<uint32_t>(strlen(name)));
        block.insert(block.end(), name, name + strlen(name));
    }
    return block;
}

TEST_F(StateTest, ShadersLiveWhileAProgramOrASnapshotHoldsThem)
{
    crStateCreateShader(1, GL_VERTEX_SHADER);
    crStateCreateProgram(10);
    crStateCreateProgram(11);
    crStateAttachShader(10, 1);
    crStateAttachShader(10, 1); // already attached: no second reference
    crStateAttachShader(11, 1);
    EXPECT_EQ(crStateGetShaderObj(1)->refCount, 2u);

    crStateDeleteShader(1);
    EXPECT_EQ(crStateGetShaderHWID(1), 1u);
    crStateDetachShader(10, 1);
    EXPECT_EQ(crStateGetShaderHWID(1), 1u);
    crStateDetachShader(11, 1);
    EXPECT_EQ(crStateGetShaderHWID(1), 0u);

    // Not flagged deleted: a count of 0 keeps it.
    crStateCreateShader(2, GL_FRAGMENT_SHADER);
    crStateAttachShader(10, 2);
    crStateDetachShader(10, 2);
    EXPECT_EQ(crStateGetShaderHWID(2), 2u);
    std::string const warned = crtest::captureStderr([] { crStateDetachShader(10, 2); });
    EXPECT_NE(warned.find("Shader 2 isn't attached to program 10"), std::string::npos) << warned;

    // A link snapshot holds a copy with the host's source; the shader lives until it goes.
    installRecorder();
    crStateAttachShader(10, 2);
    crStateLinkProgram(10);
    CRGLSLProgramObject *program = crStateGetProgramObj(10);
    auto *copy = static_cast<CRGLSLShaderObject *>(crHashtableSearch(program->activeState.attachedShaders, 2));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->source, crtest::g_hostShaderSource);
    crStateDeleteShader(2);
    crStateDetachShader(10, 2);
    EXPECT_EQ(crStateGetShaderHWID(2), 2u);
    crStateLinkProgram(10);
    EXPECT_EQ(crStateGetShaderHWID(2), 0u);

    // Deleting a program releases its snapshot as well.
    crStateCreateShader(3, GL_VERTEX_SHADER);
    crStateAttachShader(11, 3);
    crStateLinkProgram(11);
    crStateDeleteShader(3);
    crStateDetachShader(11, 3);
    EXPECT_EQ(crStateGetShaderHWID(3), 3u);
    crStateDeleteProgram(11);
    EXPECT_EQ(crStateGetShaderHWID(3), 0u);
    EXPECT_EQ(crStateGetProgramHWID(11), 0u);
}

TEST_F(StateTest, ProgramsAttributeBindingsAndHostIds)
{
    crStateCreateProgram(20);
    crStateBindAttribLocation(20, 3, "position");
    crStateBindAttribLocation(20, 4, "normal");
    crStateBindAttribLocation(20, 5, "position");
    CRGLSLProgramObject *program = crStateGetProgramObj(20);
    ASSERT_EQ(program->currentState.cAttribs, 2u);
    EXPECT_EQ(program->currentState.pAttribs[0].index, 5u);
    std::string warned = crtest::captureStderr([] { crStateBindAttribLocation(20, 16, "colour"); });
    EXPECT_NE(warned.find("crStateBindAttribLocation: Index too big 16"), std::string::npos) << warned;
    EXPECT_EQ(program->currentState.cAttribs, 2u);

    EXPECT_EQ(crStateGLSLShaderHWIDtoID(4242), 4242u);
    program->hwid = 900;
    EXPECT_EQ(crStateGLSLProgramHWIDtoID(900), 20u);

    crStateUseProgram(20);
    warned = crtest::captureStderr([] { crStateCreateProgram(20); });
    EXPECT_NE(warned.find("Program object 20 already exists!"), std::string::npos) << warned;
    CRGLSLProgramObject *fresh = crStateGetProgramObj(20);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->currentState.cAttribs, 0u);
    EXPECT_EQ(fresh->hwid, 20u);
    EXPECT_EQ(ctx->glsl.activeProgram, nullptr);

    EXPECT_EQ(crStateGetUniformSize(GL_FLOAT_MAT2), 8);
    EXPECT_EQ(crStateGetUniformSize(GL_FLOAT_MAT3x2), 12);
    EXPECT_EQ(crStateGetUniformSize(GL_SAMPLER_2D_RECT_SHADOW_ARB), 1);
    warned = crtest::captureStderr([] { EXPECT_EQ(crStateGetUniformSize(GL_DOUBLE), 16); });
    EXPECT_NE(warned.find("crStateGetUniformSize: unknown uniform type 0x140a"), std::string::npos);
    EXPECT_TRUE(crStateIsIntUniform(GL_BOOL_VEC3));
    EXPECT_FALSE(crStateIsIntUniform(GL_FLOAT_VEC3));
}

TEST_F(StateTest, TheUniformBlockFillsTheCacheOnce)
{
    crStateCreateProgram(30);
    EXPECT_FALSE(crStateIsProgramUniformsCached(30));
    std::string warned = crtest::captureStderr([] { EXPECT_EQ(crStateGetUniformLocation(30, "tint"), -1); });
    EXPECT_NE(warned.find("crStateGetUniformLocation called for uncached uniforms"), std::string::npos);

    std::vector<uint8_t> empty = uniformBlock(0, {});
    crStateGLSLProgramCacheUniforms(30, static_cast<GLsizei>(empty.size()), empty.data());
    EXPECT_TRUE(crStateIsProgramUniformsCached(30));
    EXPECT_EQ(crStateGetUniformLocation(30, "tint"), -1);

    std::vector<uint8_t> block = uniformBlock(2, { { 4, "tint" }, { 9, "light[0].position" } });
    warned = crtest::captureStderr([&] {
        crStateGLSLProgramCacheUniforms(30, static_cast<GLsizei>(block.size()), block.data());
    });
    EXPECT_NE(warned.find("crStateGLSLProgramCacheUniforms: this shouldn't happen!"), std::string::npos);
    EXPECT_EQ(crStateGetUniformLocation(30, "tint"), 4);
    EXPECT_EQ(crStateGetUniformLocation(30, "light[0].position"), 9);
    EXPECT_EQ(crStateGetUniformLocation(30, "Tint"), -1);
    EXPECT_EQ(crStateGetUniformLocation(30, "tin"), -1);

    // A link empties the cache: the next query asks the host again.
    crStateLinkProgram(30);
    EXPECT_FALSE(crStateIsProgramUniformsCached(30));

    // Bytes after the last entry are reported and ignored; the entries are good.
    std::vector<uint8_t> longer = uniformBlock(1, { { 2, "tint" } });
    longer.resize(longer.size() + 3);
    warned = crtest::captureStderr([&] {
        crStateGLSLProgramCacheUniforms(30, static_cast<GLsizei>(longer.size()), longer.data());
    });
    EXPECT_NE(warned.find("crStateGLSLProgramCacheUniforms: 3 bytes after the last uniform ignored"),
              std::string::npos);
    EXPECT_EQ(crStateGetUniformLocation(30, "tint"), 2);
}

TEST_F(StateTest, ShortOrLyingBlocksWarnAndCacheNothing)
{
    std::vector<uint8_t> const full = uniformBlock(2, { { 4, "tint" }, { 9, "glow" } });
    struct Case
    {
        const char *what;
        std::vector<uint8_t> block;
        GLsizei cb;
        const char *warning;
    };
    std::vector<uint8_t> const lying = uniformBlock(0x40000000, { { 1, "a" } });
    const Case cases[] = {
        { "count only", uniformBlock(1, {}), 4, "out of data reading uniform 0" },
        { "inside the second name", full, static_cast<GLsizei>(full.size()) - 1, "out of data reading uniform's name 1" },
        { "inside the second header", full, 4 + 8 + 4 + 5, "out of data reading uniform 1" },
        { "three bytes", full, 3, "data too short" },
        { "a negative size", full, -4, "data too short" },
        { "a count far beyond the block", lying, static_cast<GLsizei>(lying.size()), "out of data reading uniform 1" },
        { "a name length beyond the block", uniformBlock(1, { { 1, "" } }), 12, nullptr },
    };
    for (const Case &c : cases)
    {
        crStateCreateProgram(40);
        std::vector<uint8_t> block = c.block;
        if (!c.warning)
        {
            // The length field claims four gigabytes less one.
            uint32_t const huge = 0xFFFFFFFFu;
            memcpy(block.data() + 8, &huge, 4);
        }
        std::string const warned = crtest::captureStderr([&] {
            crStateGLSLProgramCacheUniforms(40, c.cb, block.data());
        });
        std::string const expected = std::string("crStateGLSLProgramCacheUniforms: ")
                                   + (c.warning ? c.warning : "out of data reading uniform's name 0");
        EXPECT_NE(warned.find(expected), std::string::npos) << c.what << ": " << warned;
        EXPECT_FALSE(crStateIsProgramUniformsCached(40)) << c.what;
        crStateDeleteProgram(40);
    }
}

TEST_F(StateTest, TheSwitchRecreatesObjectsWhenAskedAndBindsTheActiveProgram)
{
    installRecorder();
    CRContext *other = newContext();
    crStateCreateShader(1, GL_VERTEX_SHADER);
    crStateCompileShader(1);
    crStateCreateProgram(5);
    crStateAttachShader(5, 1);
    crStateBindAttribLocation(5, 2, "uv");
    crStateLinkProgram(5);
    crStateUseProgram(5);
    crtest::takeRecorded();

    crStateGLSLSwitch(other, ctx);
    EXPECT_EQ(crtest::takeRecorded(), std::vector<std::string>{ "UseProgram(5)" });

    ctx->glsl.resyncNeeded = GL_TRUE;
    crStateGLSLSwitch(ctx, ctx);
    EXPECT_FALSE(ctx->glsl.resyncNeeded);
    EXPECT_EQ(crtest::takeRecorded(),
              (std::vector<std::string>{ "CreateShader(0x8b31)", "CreateProgram()",
                                         "ShaderSource(701, 1, \"void main() {}\")", "CompileShader(701)",
                                         "AttachShader(702, 701)", "BindAttribLocation(702, 2, uv)",
                                         "LinkProgram(702)", "UseProgram(702)", "DetachShader(702, 701)",
                                         "AttachShader(702, 701)" }));
    EXPECT_EQ(crStateGetProgramHWID(5), 702u);
    EXPECT_EQ(crStateGLSLProgramHWIDtoID(702), 5u);
}

} // namespace glsl_test
