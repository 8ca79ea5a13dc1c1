// Limits, the extension flags of a context, and the strings the tracker answers itself.
#include "state_internal.h"

#include "cr_mem.h"
#include "cr_string.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

/** The extensions every context starts with, each followed by a space. */
const char kBuiltinExtensions[] =
    "GL_EXT_texture_compression_s3tc GL_EXT_draw_range_elements GL_EXT_framebuffer_object "
    "GL_EXT_compiled_vertex_array GL_ARB_depth_texture GL_ARB_fragment_program GL_ARB_multisample "
    "GL_ARB_multitexture GL_ARB_occlusion_query GL_ARB_point_parameters GL_ARB_point_sprite "
    "GL_ARB_shadow GL_ARB_shadow_ambient GL_ARB_texture_border_clamp GL_ARB_texture_compression "
    "GL_ARB_texture_cube_map GL_ARB_texture_env_add GL_ARB_texture_env_combine "
    "GL_EXT_texture_env_combine GL_ARB_texture_env_crossbar GL_ARB_texture_env_dot3 "
    "GL_EXT_texture_env_dot3 GL_ARB_texture_mirrored_repeat GL_ARB_texture_non_power_of_two "
    "GL_ARB_transpose_matrix GL_ARB_vertex_buffer_object GL_ARB_pixel_buffer_object "
    "GL_ARB_vertex_program GL_ARB_window_pos GL_EXT_blend_color GL_EXT_blend_minmax "
    "GL_EXT_blend_func_separate GL_EXT_clip_volume_hint GL_EXT_blend_logic_op GL_EXT_blend_subtract "
    "GL_EXT_texture_env_add GL_EXT_fog_coord GL_EXT_multi_draw_arrays GL_EXT_secondary_color "
    "GL_EXT_shadow_funcs GL_EXT_stencil_wrap GL_EXT_texture_cube_map GL_EXT_texture_edge_clamp "
    "GL_EXT_texture_filter_anisotropic GL_EXT_texture_lod_bias GL_EXT_texture_object "
    "GL_EXT_texture3D GL_IBM_rasterpos_clip GL_NV_fog_distance GL_NV_fragment_program "
    "GL_NV_register_combiners GL_NV_register_combiners2 GL_NV_texgen_reflection "
    "GL_NV_texture_rectangle GL_EXT_texture_rectangle GL_ARB_texture_rectangle GL_NV_vertex_program "
    "GL_NV_vertex_program1_1 GL_NV_vertex_program2 GL_SGIS_generate_mipmap "
    "GL_SGIS_texture_border_clamp GL_SGIS_texture_edge_clamp GL_ARB_shading_language_100 "
    "GL_ARB_shader_objects GL_ARB_vertex_shader GL_ARB_fragment_shader GL_EXT_texture_sRGB "
    "GL_EXT_framebuffer_blit GL_EXT_blend_equation_separate GL_EXT_stencil_two_side ";

/** The stream-processing extensions, appended to every merged list. */
const char kStreamExtensions[] =
    "GL_CR_state_parameter GL_CR_cursor_position GL_CR_bounding_box GL_CR_print_string "
    "GL_CR_tilesort_info GL_CR_synchronization GL_CR_head_spu_name GL_CR_performance_info "
    "GL_CR_window_size GL_CR_tile_info GL_CR_saveframe GL_CR_readback_barrier_size "
    "GL_CR_server_id_sharing GL_CR_server_matrix ";

// crStateExtensionsInit writes each flag through a byte pointer at its offset, one byte per flag.
// A wider GLboolean would leave the rest of the flag unwritten, so the build stops here instead.
static_assert(sizeof(GLboolean) == 1, "extension flags are single bytes");

/** A flag and the names that set it; the second is tried only when the first is absent. */
struct ExtensionName
{
    // Byte offset of the flag inside CRExtensionState, which lets one loop fill all the flags of
    // the table.
    size_t offFlag;
    const char *pszName;
    // Null when the flag has just one name; the loop tests for that before searching.
    const char *pszOther;
};

// The flag goes through offsetof, so a misspelt one fails to compile. The names are plain strings
// with no such check: a misspelt name just leaves its flag at GL_FALSE.
#define CR_EXT_FLAG(flag, ...) { offsetof(CRExtensionState, flag), __VA_ARGS__ }
// A new flag needs an entry here, and its name must also be in the context's list before it
// becomes GL_TRUE. The built-in list has no GL_ARB_imaging, for instance, so with that list the
// flag stays false. Order is free, as each entry sets a flag of its own. A list with only
// GL_SGIS_texture_border_clamp still sets ARB_texture_border_clamp, through the second name.
const ExtensionName kExtensionNames[] = {
    CR_EXT_FLAG(ARB_depth_texture, "GL_ARB_depth_texture", nullptr),
    CR_EXT_FLAG(ARB_fragment_program, "GL_ARB_fragment_program", nullptr),
    CR_EXT_FLAG(ARB_imaging, "GL_ARB_imaging", nullptr),
    CR_EXT_FLAG(ARB_multisample, "GL_ARB_multisample", nullptr),
    CR_EXT_FLAG(ARB_multitexture, "GL_ARB_multitexture", nullptr),
    CR_EXT_FLAG(ARB_occlusion_query, "GL_ARB_occlusion_query", nullptr),
    CR_EXT_FLAG(ARB_point_parameters, "GL_ARB_point_parameters", nullptr),
    CR_EXT_FLAG(ARB_point_sprite, "GL_ARB_point_sprite", nullptr),
    CR_EXT_FLAG(ARB_shadow, "GL_ARB_shadow", nullptr),
    CR_EXT_FLAG(ARB_shadow_ambient, "GL_ARB_shadow_ambient", nullptr),
    CR_EXT_FLAG(ARB_texture_border_clamp, "GL_ARB_texture_border_clamp", "GL_SGIS_texture_border_clamp"),
    CR_EXT_FLAG(ARB_texture_compression, "GL_ARB_texture_compression", nullptr),
    CR_EXT_FLAG(ARB_texture_cube_map, "GL_ARB_texture_cube_map", "GL_EXT_texture_cube_map"),
    CR_EXT_FLAG(ARB_texture_env_add, "GL_ARB_texture_env_add", nullptr),
    CR_EXT_FLAG(ARB_texture_env_combine, "GL_ARB_texture_env_combine", "GL_EXT_texture_env_combine"),
    CR_EXT_FLAG(ARB_texture_env_crossbar, "GL_ARB_texture_env_crossbar", nullptr),
    CR_EXT_FLAG(ARB_texture_env_dot3, "GL_ARB_texture_env_dot3", "GL_EXT_texture_env_dot3"),
    CR_EXT_FLAG(ARB_texture_mirrored_repeat, "GL_ARB_texture_mirrored_repeat", nullptr),
    CR_EXT_FLAG(ARB_texture_non_power_of_two, "GL_ARB_texture_non_power_of_two", nullptr),
    CR_EXT_FLAG(ARB_transpose_matrix, "GL_ARB_transpose_matrix", nullptr),
    CR_EXT_FLAG(ARB_vertex_buffer_object, "GL_ARB_vertex_buffer_object", nullptr),
    CR_EXT_FLAG(ARB_pixel_buffer_object, "GL_ARB_pixel_buffer_object", nullptr),
    CR_EXT_FLAG(ARB_vertex_program, "GL_ARB_vertex_program", nullptr),
    CR_EXT_FLAG(ARB_window_pos, "GL_ARB_window_pos", nullptr),
    CR_EXT_FLAG(EXT_blend_color, "GL_EXT_blend_color", nullptr),
    CR_EXT_FLAG(EXT_blend_logic_op, "GL_EXT_blend_logic_op", nullptr),
    CR_EXT_FLAG(EXT_blend_func_separate, "GL_EXT_blend_func_separate", nullptr),
    CR_EXT_FLAG(EXT_blend_minmax, "GL_EXT_blend_minmax", nullptr),
    CR_EXT_FLAG(EXT_blend_subtract, "GL_EXT_blend_subtract", nullptr),
    CR_EXT_FLAG(EXT_clip_volume_hint, "GL_EXT_clip_volume_hint", nullptr),
    CR_EXT_FLAG(EXT_fog_coord, "GL_EXT_fog_coord", nullptr),
    CR_EXT_FLAG(EXT_multi_draw_arrays, "GL_EXT_multi_draw_arrays", nullptr),
    CR_EXT_FLAG(EXT_secondary_color, "GL_EXT_secondary_color", nullptr),
    CR_EXT_FLAG(EXT_separate_specular_color, "GL_EXT_separate_specular_color", nullptr),
    CR_EXT_FLAG(EXT_shadow_funcs, "GL_EXT_shadow_funcs", nullptr),
    CR_EXT_FLAG(EXT_stencil_wrap, "GL_EXT_stencil_wrap", nullptr),
    CR_EXT_FLAG(EXT_texture_edge_clamp, "GL_EXT_texture_edge_clamp", "GL_SGIS_texture_edge_clamp"),
    CR_EXT_FLAG(EXT_texture_filter_anisotropic, "GL_EXT_texture_filter_anisotropic", nullptr),
    CR_EXT_FLAG(EXT_texture_lod_bias, "GL_EXT_texture_lod_bias", nullptr),
    CR_EXT_FLAG(EXT_texture3D, "GL_EXT_texture3D", nullptr),
    CR_EXT_FLAG(IBM_rasterpos_clip, "GL_IBM_rasterpos_clip", nullptr),
    CR_EXT_FLAG(NV_fog_distance, "GL_NV_fog_distance", nullptr),
    CR_EXT_FLAG(NV_fragment_program, "GL_NV_fragment_program", nullptr),
    CR_EXT_FLAG(NV_register_combiners, "GL_NV_register_combiners", nullptr),
    CR_EXT_FLAG(NV_register_combiners2, "GL_NV_register_combiners2", nullptr),
    CR_EXT_FLAG(NV_texgen_reflection, "GL_NV_texgen_reflection", nullptr),
    CR_EXT_FLAG(NV_texture_rectangle, "GL_NV_texture_rectangle", "GL_EXT_texture_rectangle"),
    CR_EXT_FLAG(NV_vertex_program, "GL_NV_vertex_program", nullptr),
    CR_EXT_FLAG(NV_vertex_program1_1, "GL_NV_vertex_program1_1", nullptr),
    CR_EXT_FLAG(NV_vertex_program2, "GL_NV_vertex_program2", nullptr),
    CR_EXT_FLAG(SGIS_generate_mipmap, "GL_SGIS_generate_mipmap", nullptr),
    CR_EXT_FLAG(EXT_texture_from_pixmap, "GLX_EXT_texture_from_pixmap", nullptr),
};
#undef CR_EXT_FLAG

/** Whole-word test: an occurrence counts when a space or the end follows it. */
bool namesExtension(const char *pszList, const char *pszName)
{
    size_t const cchName = strlen(pszName);
    // The search resumes after a rejected match, so a longer name does not hide a later exact one.
    // Looking for GL_ARB_shadow in "GL_ARB_shadow_ambient GL_ARB_shadow " first meets an
    // underscore, goes on, and accepts the second match because a space follows.
    for (const char *psz = strstr(pszList, pszName); psz; psz = strstr(psz + cchName, pszName))
        if (psz[cchName] == ' ' || psz[cchName] == '\0')
            return true;
    return false;
}

/** Built on the first request, never freed, shared by every context and thread. */
std::atomic<char *> g_pszExtensionAnswer;

} // namespace

// Fills in fixed default limits; nothing is asked of the host. The structure is overwritten whole,
// the extension pointer included, so one that already owns a string must pass through
// crStateLimitsDestroy first. Run this before crStateExtensionsInit, which reads the extension
// list and replaces one of the limits.
extern "C" void crStateLimitsInit(CRLimitsState *l)
{
    *l = CRLimitsState{};
    l->maxTextureUnits = CR_MAX_TEXTURE_UNITS;
    l->maxTextureSize = 8192;
    l->max3DTextureSize = 512;
    l->maxCubeMapTextureSize = 4096;
    l->maxLights = 8;
    l->maxClipPlanes = 8;
    l->maxProjectionStackDepth = 32;
    l->maxModelviewStackDepth = 32;
    l->maxTextureStackDepth = 10;
    l->maxColorStackDepth = 2;
    l->maxAttribStackDepth = 16;
    l->maxClientAttribStackDepth = 16;
    l->maxNameStackDepth = 64;
    l->maxElementsIndices = 16384;
    l->maxElementsVertices = 16384;
    l->maxEvalOrder = 8;
    l->maxListNesting = 64;
    l->maxPixelMapTable = 256;
    l->maxViewportDims[0] = l->maxViewportDims[1] = 16384;
    l->subpixelBits = 8;
    l->aliasedPointSizeRange[0] = 1.0f;
    l->aliasedPointSizeRange[1] = 64.0f;
    l->smoothPointSizeRange[0] = 1.0f;
    l->smoothPointSizeRange[1] = 64.0f;
    l->pointSizeGranularity = 0.5f;
    l->aliasedLineWidthRange[0] = 1.0f;
    l->aliasedLineWidthRange[1] = 64.0f;
    l->smoothLineWidthRange[0] = 1.0f;
    l->smoothLineWidthRange[1] = 64.0f;
    l->lineWidthGranularity = 0.5f;
    l->maxTextureLodBias = 8.0f;
    l->maxTextureAnisotropy = 8.0f;
    l->maxGeneralCombiners = 8;
    l->maxRectTextureSize = 4096;
    l->maxTextureCoords = 2;
    l->maxTextureImageUnits = 2;
    l->maxProgramMatrices = 4;
    l->maxProgramMatrixStackDepth = 8;
    // Equals the sum of the two partial limits below: 48 ALU plus 24 texture instructions make 72.
    l->fragmentProgramMaxInstructions = 72;
    l->fragmentProgramMaxLocalParams = 24;
    l->fragmentProgramMaxEnvParams = 256;
    l->fragmentProgramMaxTemps = 16;
    l->fragmentProgramMaxAttribs = 10;
    l->fragmentProgramMaxAddressRegs = 1;
    l->fragmentProgramMaxAluInstructions = 48;
    l->fragmentProgramMaxTexInstructions = 24;
    l->fragmentProgramMaxTexIndirections = 4;
    l->vertexProgramMaxInstructions = 128;
    l->vertexProgramMaxLocalParams = 96;
    // A starting value only: crStateExtensionsInit sets it to 256 or 96, depending on whether
    // GL_NV_vertex_program2 is listed.
    l->vertexProgramMaxEnvParams = 256;
    l->vertexProgramMaxTemps = 12;
    l->vertexProgramMaxAttribs = CR_MAX_VERTEX_ATTRIBS;
    l->vertexProgramMaxAddressRegs = 1;
    // A heap copy, because crStateLimitsDestroy and crStateSetExtensionString hand this pointer to
    // crFree, where the constant must never go.
    l->extensions = crStrdup(kBuiltinExtensions);
    l->rgbaMode = GL_TRUE;
}

extern "C" void crStateLimitsDestroy(CRLimitsState *limits)
{
    crFree(limits->extensions);
    // With the pointer cleared, crStateExtensionsInit takes the list as empty instead of reading
    // freed memory.
    limits->extensions = nullptr;
}

// Derives the flags from the text of the list, so it has to run again whenever limits->extensions
// changes, as crStateSetExtensionString does. It also writes back into limits, and returns the
// vertex-program limit it stored there.
extern "C" GLint crStateExtensionsInit(CRLimitsState *limits, CRExtensionState *extensions)
{
    *extensions = CRExtensionState{};
    // No string counts as an empty list: all the table's flags end up GL_FALSE and the limit below
    // becomes 96.
    const char *pszList = limits->extensions ? limits->extensions : "";
    for (const ExtensionName &ext : kExtensionNames)
    {
        bool const fPresent = namesExtension(pszList, ext.pszName)
                           || (ext.pszOther && namesExtension(pszList, ext.pszOther));
        reinterpret_cast<unsigned char *>(extensions)[ext.offFlag] = fPresent ? GL_TRUE : GL_FALSE;
    }
    // The list from crStateLimitsInit names GL_NV_vertex_program2 and gives 256; a replacement
    // without it lowers the limit to 96.
    limits->vertexProgramMaxEnvParams = extensions->NV_vertex_program2 ? 256 : 96;
    // These sum up flags set by the loop, so they must follow it, and any_program in turn needs
    // the two before it. A list with only GL_ARB_fragment_program sets any_fragment_program and
    // any_program, but not any_vertex_program.
    extensions->any_vertex_program = extensions->NV_vertex_program || extensions->ARB_vertex_program;
    extensions->any_fragment_program = extensions->NV_fragment_program || extensions->ARB_fragment_program;
    extensions->any_program = extensions->any_vertex_program || extensions->any_fragment_program;
    return limits->vertexProgramMaxEnvParams;
}

// Replaces the list and derives again what depends on it. The argument is copied, so the caller
// keeps its own buffer; it must not be the context's present string, which is freed before the
// copy is made. The GL_EXTENSIONS answer of crStateGetString does not change, since it is built
// from the constants.
extern "C" void crStateSetExtensionString(CRContext *ctx, const GLubyte *extensions)
{
    crFree(ctx->limits.extensions);
    ctx->limits.extensions = crStrdup(reinterpret_cast<const char *>(extensions));
    crStateExtensionsInit(&ctx->limits, &ctx->extensions);
}

extern "C" GLfloat crStateComputeVersion(GLfloat version)
{
    GLfloat const cap = crStrToFloat("2.1");
    // The smaller of the two: 1.5 stays 1.5, 3.0 becomes 2.1. A NaN compares false and so yields
    // the cap.
    return version < cap ? version : cap;
}

// Narrows the built-in list by each of the n lists in turn, then appends the stream-processing
// names, which take no part in the narrowing. With n equal to 0 the result is the two constant
// lists joined. The caller receives a string of its own and has to free it.
extern "C" GLubyte *crStateMergeExtensions(GLuint n, const GLubyte **extensions)
{
    char *pszMerged = crStrdup(kBuiltinExtensions);
    for (GLuint i = 0; i < n; i++)
    {
        // Each intersection is a new string, so the previous one is freed at every step and just
        // one is held between rounds.
        char *pszKept = crStrIntersect(pszMerged, reinterpret_cast<const char *>(extensions[i]));
        crFree(pszMerged);
        pszMerged = pszKept;
    }
    // No separator is passed: with n at 0, the space that ends the built-in list keeps the two
    // parts apart.
    char *pszResult = crStrjoin(pszMerged, kStreamExtensions);
    crFree(pszMerged);
    return reinterpret_cast<GLubyte *>(pszResult);
}

// Answers from constants and the current context without calling the host. The caller must not
// free what it gets; null can mean that there is no current context or that the name is not
// handled here.
extern "C" const GLubyte *crStateGetString(GLenum name)
{
    CRContext *g = crstate::currentContext();
    if (!g)
        return nullptr;
    switch (name)
    {
        case GL_VENDOR: return reinterpret_cast<const GLubyte *>("Gantry");
        case GL_RENDERER: return reinterpret_cast<const GLubyte *>("Vonnet");
        case GL_VERSION: return reinterpret_cast<const GLubyte *>("2.1 Vonnet 1.9");
        case GL_EXTENSIONS:
        {
            // The acquire load pairs with the release in the exchange below, so a thread that sees
            // the pointer also sees the finished text behind it.
            char *pszAnswer = g_pszExtensionAnswer.load(std::memory_order_acquire);
            if (!pszAnswer)
            {
                // Two first requests at once: one answer stands, the other is given back.
                char *pszNew = crStrjoin3(kBuiltinExtensions, " ", kStreamExtensions);
                // On failure the exchange puts the winner's pointer into pszAnswer, which this
                // thread then returns. The strong form matters: a weak one may fail with the
                // stored pointer still null, and null would then be returned.
                if (g_pszExtensionAnswer.compare_exchange_strong(pszAnswer, pszNew, std::memory_order_acq_rel))
                    pszAnswer = pszNew;
                else
                    crFree(pszNew);
            }
            return reinterpret_cast<const GLubyte *>(pszAnswer);
        }
        // Handed out without a copy, so it lasts no longer than the context keeps it.
        case GL_PROGRAM_ERROR_STRING_ARB: return g->program.errorString;
        default:
            CRSTATE_ERROR(GL_INVALID_ENUM, "calling glGetString() with invalid name");
            return nullptr;
    }
}

// Dumps a selection of the limits to stderr; the program limits, for example, are left out. Call
// it while the structure still owns its extension string: crStateLimitsDestroy sets the pointer to
// null, which the %s near the end cannot take.
extern "C" void crStateLimitsPrint(const CRLimitsState *l)
{
    fprintf(stderr, "----------- OpenGL limits ----------------\n");
    fprintf(stderr, "GL_MAX_TEXTURE_UNITS = %d\n", l->maxTextureUnits);
    fprintf(stderr, "GL_MAX_TEXTURE_SIZE = %d\n", l->maxTextureSize);
    fprintf(stderr, "GL_MAX_3D_TEXTURE_SIZE = %d\n", l->max3DTextureSize);
    fprintf(stderr, "GL_MAX_CUBE_MAP_TEXTURE_SIZE = %d\n", l->maxCubeMapTextureSize);
    fprintf(stderr, "GL_MAX_TEXTURE_ANISOTROPY = %f\n", l->maxTextureAnisotropy);
    fprintf(stderr, "GL_MAX_LIGHTS = %d\n", l->maxLights);
    fprintf(stderr, "GL_MAX_CLIP_PLANES = %d\n", l->maxClipPlanes);
    fprintf(stderr, "GL_MAX_PROJECTION_STACK_DEPTH = %d\n", l->maxProjectionStackDepth);
    fprintf(stderr, "GL_MAX_MODELVIEW_STACK_DEPTH = %d\n", l->maxModelviewStackDepth);
    fprintf(stderr, "GL_MAX_TEXTURE_STACK_DEPTH = %d\n", l->maxTextureStackDepth);
    fprintf(stderr, "GL_MAX_COLOR_STACK_DEPTH = %d\n", l->maxColorStackDepth);
    fprintf(stderr, "GL_MAX_ATTRIB_STACK_DEPTH = %d\n", l->maxAttribStackDepth);
    fprintf(stderr, "GL_MAX_NAME_STACK_DEPTH = %d\n", l->maxNameStackDepth);
    fprintf(stderr, "GL_MAX_ELEMENTS_INDICES = %d\n", l->maxElementsIndices);
    fprintf(stderr, "GL_MAX_ELEMENTS_VERTICES = %d\n", l->maxElementsVertices);
    fprintf(stderr, "GL_MAX_EVAL_ORDER = %d\n", l->maxEvalOrder);
    fprintf(stderr, "GL_MAX_LIST_NESTING = %d\n", l->maxListNesting);
    fprintf(stderr, "GL_MAX_PIXEL_MAP_TABLE = %d\n", l->maxPixelMapTable);
    fprintf(stderr, "GL_MAX_VIEWPORT_DIMS = %d %d\n", l->maxViewportDims[0], l->maxViewportDims[1]);
    fprintf(stderr, "GL_SUBPIXEL_BITS = %d\n", l->subpixelBits);
    fprintf(stderr, "GL_ALIASED_POINT_SIZE_RANGE = %f .. %f\n", l->aliasedPointSizeRange[0],
            l->aliasedPointSizeRange[1]);
    fprintf(stderr, "GL_SMOOTH_POINT_SIZE_RANGE = %f .. %f\n", l->smoothPointSizeRange[0],
            l->smoothPointSizeRange[1]);
    fprintf(stderr, "GL_POINT_SIZE_GRANULARITY = %f\n", l->pointSizeGranularity);
    fprintf(stderr, "GL_ALIASED_LINE_WIDTH_RANGE = %f .. %f\n", l->aliasedLineWidthRange[0],
            l->aliasedLineWidthRange[1]);
    fprintf(stderr, "GL_SMOOTH_LINE_WIDTH_RANGE = %f .. %f\n", l->smoothLineWidthRange[0],
            l->smoothLineWidthRange[1]);
    fprintf(stderr, "GL_LINE_WIDTH_GRANULARITY = %f\n", l->lineWidthGranularity);
    fprintf(stderr, "GL_MAX_GENERAL_COMBINERS_NV = %d\n", l->maxGeneralCombiners);
    fprintf(stderr, "GL_EXTENSIONS = %s\n", l->extensions);
    fprintf(stderr, "------------------------------------------\n");
}
