// Implementation limits, the visual of a context, its extension flags and the strings that
// the tracker answers itself.
#pragma once

#include "state/cr_statetypes.h"

/** Entries of the compressed-format list. */
#define CR_MAX_COMPRESSED_FORMATS 10

struct CRLimitsState
{
    GLint maxTextureUnits;
    GLint maxTextureSize;
    GLint max3DTextureSize;
    GLint maxCubeMapTextureSize;
    GLint maxLights;
    GLint maxClipPlanes;
    GLint maxProjectionStackDepth;
    GLint maxModelviewStackDepth;
    GLint maxTextureStackDepth;
    GLint maxColorStackDepth;
    GLint maxAttribStackDepth;
    GLint maxClientAttribStackDepth;
    GLint maxNameStackDepth;
    GLint maxElementsIndices;
    GLint maxElementsVertices;
    GLint maxEvalOrder;
    GLint maxListNesting;
    GLint maxPixelMapTable;
    GLint maxViewportDims[2];
    GLint subpixelBits;
    GLfloat aliasedPointSizeRange[2];
    GLfloat smoothPointSizeRange[2];
    GLfloat pointSizeGranularity;
    GLfloat aliasedLineWidthRange[2];
    GLfloat smoothLineWidthRange[2];
    GLfloat lineWidthGranularity;
    GLfloat maxTextureLodBias;
    GLfloat maxTextureAnisotropy;
    GLint numCompressedFormats;
    GLenum compressedFormats[CR_MAX_COMPRESSED_FORMATS];
    GLint maxGeneralCombiners;
    GLint maxRectTextureSize;
    GLint maxTextureCoords;
    GLint maxTextureImageUnits;
    GLint maxProgramMatrices;
    GLint maxProgramMatrixStackDepth;
    // Assembly-language program limits, fragment target then vertex target.
    GLint fragmentProgramMaxInstructions;
    GLint fragmentProgramMaxLocalParams;
    GLint fragmentProgramMaxEnvParams;
    GLint fragmentProgramMaxTemps;
    GLint fragmentProgramMaxAttribs;
    GLint fragmentProgramMaxAddressRegs;
    GLint fragmentProgramMaxAluInstructions;
    GLint fragmentProgramMaxTexInstructions;
    GLint fragmentProgramMaxTexIndirections;
    GLint vertexProgramMaxInstructions;
    GLint vertexProgramMaxLocalParams;
    GLint vertexProgramMaxEnvParams;
    GLint vertexProgramMaxTemps;
    GLint vertexProgramMaxAttribs;
    GLint vertexProgramMaxAddressRegs;
    /** The context's own extension list (owned); GL_EXTENSIONS is not answered from it. */
    char *extensions;
    // The visual, set by the visual flags at context creation.
    GLint redBits, greenBits, blueBits, alphaBits;
    GLint depthBits, stencilBits, indexBits;
    GLint accumRedBits, accumGreenBits, accumBlueBits, accumAlphaBits;
    GLint auxBuffers;
    GLboolean rgbaMode;
    GLboolean doubleBuffer;
    GLboolean stereo;
    GLint sampleBuffers;
    GLint samples;
    GLint level;
};

/** One flag per known extension, true when the context's extension list names it. */
struct CRExtensionState
{
    GLboolean ARB_depth_texture;
    GLboolean ARB_fragment_program;
    GLboolean ARB_imaging;
    GLboolean ARB_multisample;
    GLboolean ARB_multitexture;
    GLboolean ARB_occlusion_query;
    GLboolean ARB_point_parameters;
    GLboolean ARB_point_sprite;
    GLboolean ARB_shadow;
    GLboolean ARB_shadow_ambient;
    GLboolean ARB_texture_border_clamp;
    GLboolean ARB_texture_compression;
    GLboolean ARB_texture_cube_map;
    GLboolean ARB_texture_env_add;
    GLboolean ARB_texture_env_combine;
    GLboolean ARB_texture_env_crossbar;
    GLboolean ARB_texture_env_dot3;
    GLboolean ARB_texture_mirrored_repeat;
    GLboolean ARB_texture_non_power_of_two;
    GLboolean ARB_transpose_matrix;
    GLboolean ARB_vertex_buffer_object;
    GLboolean ARB_pixel_buffer_object;
    GLboolean ARB_vertex_program;
    GLboolean ARB_window_pos;
    GLboolean EXT_blend_color;
    GLboolean EXT_blend_logic_op;
    GLboolean EXT_blend_func_separate;
    GLboolean EXT_blend_minmax;
    GLboolean EXT_blend_subtract;
    GLboolean EXT_clip_volume_hint;
    GLboolean EXT_fog_coord;
    GLboolean EXT_multi_draw_arrays;
    GLboolean EXT_secondary_color;
    GLboolean EXT_separate_specular_color;
    GLboolean EXT_shadow_funcs;
    GLboolean EXT_stencil_wrap;
    GLboolean EXT_texture_edge_clamp;
    GLboolean EXT_texture_filter_anisotropic;
    GLboolean EXT_texture_lod_bias;
    GLboolean EXT_texture3D;
    GLboolean IBM_rasterpos_clip;
    GLboolean NV_fog_distance;
    GLboolean NV_fragment_program;
    GLboolean NV_register_combiners;
    GLboolean NV_register_combiners2;
    GLboolean NV_texgen_reflection;
    GLboolean NV_texture_rectangle;
    GLboolean NV_vertex_program;
    GLboolean NV_vertex_program1_1;
    GLboolean NV_vertex_program2;
    GLboolean SGIS_generate_mipmap;
    GLboolean EXT_texture_from_pixmap;
    // Summaries.
    GLboolean any_vertex_program;
    GLboolean any_fragment_program;
    GLboolean any_program;
};

extern "C" {

void crStateLimitsInit(CRLimitsState *limits);
void crStateLimitsDestroy(CRLimitsState *limits);
/** Sets the flags from the limits' extension list; returns the vertex-program env limit. */
GLint crStateExtensionsInit(CRLimitsState *limits, CRExtensionState *extensions);
void crStateSetExtensionString(CRContext *ctx, const GLubyte *extensions);
void crStateLimitsPrint(const CRLimitsState *limits);

/** The OpenGL version the guest may report: at most 2.1. */
GLfloat crStateComputeVersion(GLfloat version);
/** The built-in extensions that every given string names, then the stream extensions (crFree it). */
GLubyte *crStateMergeExtensions(GLuint n, const GLubyte **extensions);
const GLubyte *crStateGetString(GLenum name);

} // extern "C"
