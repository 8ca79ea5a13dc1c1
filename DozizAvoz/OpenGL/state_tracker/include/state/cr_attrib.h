// The server attribute stack of a context (glPushAttrib and glPopAttrib): per attribute bit a
// stack of saved copies of the state of one or more other groups.
#pragma once

#include "state/cr_evaluators.h"
#include "state/cr_lighting.h"
#include "state/cr_statetypes.h"

/** Entries per category stack; a push is refused at CR_MAX_ATTRIB_LEVELS levels. */
#define CR_MAX_ATTRIB_STACK_DEPTH 16
// One less than the array size. A push that finds 0 to 14 levels is accepted, so the level count
// never passes 15 and stays a valid index into the 16 elements of levelMask.
#define CR_MAX_ATTRIB_LEVELS 15

// The buffer group is saved in pieces: this entry, the colour, depth, pixel mode and enable
// entries each copy other fields of CRBufferState, because GL assigns them to different attribute
// bits.
struct CRAttribAccumEntry
{
    GLfloat accumClearValue[4];
};

// The read buffer is absent on purpose: GL counts it as pixel mode state, so
// CRAttribPixelModeEntry holds it.
struct CRAttribColorBufferEntry
{
    GLboolean blend, alphaTest, logicOp, indexLogicOp, dither;
    GLenum alphaTestFunc;
    GLfloat alphaTestRef;
    GLenum blendSrcRGB, blendDstRGB, blendSrcA, blendDstA;
    GLfloat blendColor[4];
    GLenum blendEquation;
    GLenum logicOpMode;
    GLenum drawBuffer;
    GLuint indexWriteMask;
    GLboolean colorWriteMask[4];
    GLfloat colorClearValue[4];
    GLfloat indexClearValue;
};

struct CRAttribCurrentEntry
{
    GLboolean rasterPosValid;
    // Current values are kept by attribute index, four floats each, for the vertex and again for
    // the raster position. Edge flag and colour index have fields of their own.
    GLfloat vertexAttrib[CR_MAX_VERTEX_ATTRIBS][4];
    GLfloat rasterPosAttrib[CR_MAX_VERTEX_ATTRIBS][4];
    GLboolean edgeFlag;
    GLfloat colorIndex;
};

struct CRAttribDepthEntry
{
    GLboolean depthTest, depthMask;
    GLenum depthFunc;
    GLfloat depthClearValue;
};

// Many of these flags are also in the entry of their own group, such as blend in
// CRAttribColorBufferEntry. A push that names both bits therefore holds two copies, one in each
// stack. The entry owns raw pointers, so a plain struct assignment would leave two entries sharing
// one array.
struct CRAttribEnableEntry
{
    /** One flag per clip plane and per light, allocated at the level's first push. */
    GLboolean *clip;
    GLboolean *light;
    GLboolean alphaTest, autoNormal, blend, colorMaterial, cullFace, depthTest, dither, fog;
    GLboolean lighting, lineSmooth, lineStipple, logicOp, indexLogicOp;
    GLboolean map1[GLEVAL_TOT], map2[GLEVAL_TOT];
    GLboolean normalize, pointSmooth, pointSprite, coordReplacement[CR_MAX_TEXTURE_UNITS];
    GLboolean polygonOffsetLine, polygonOffsetFill, polygonOffsetPoint, polygonSmooth, polygonStipple;
    GLboolean rescaleNormal, scissorTest, stencilTest;
    GLboolean texture1D[CR_MAX_TEXTURE_UNITS], texture2D[CR_MAX_TEXTURE_UNITS], texture3D[CR_MAX_TEXTURE_UNITS];
    GLboolean textureCubeMap[CR_MAX_TEXTURE_UNITS], textureRect[CR_MAX_TEXTURE_UNITS];
    GLboolean textureGen[CR_MAX_TEXTURE_UNITS][4];
};

struct CRAttribEvalEntry
{
    // Indexed like eval1D and eval2D, so the flag and the map at one index belong together.
    GLboolean enable1D[GLEVAL_TOT], enable2D[GLEVAL_TOT];
    /** Domains and orders; coeff is a copy made at the push and freed by its pop. */
    CREvaluator1D eval1D[GLEVAL_TOT];
    CREvaluator2D eval2D[GLEVAL_TOT];
    GLboolean autoNormal;
    GLint un1D;
    // The domain of the 1D grid. The similar u12D and u22D below belong to the 2D grid.
    GLfloat u11D, u21D;
    GLint un2D, vn2D;
    GLfloat u12D, u22D, v12D, v22D;
};

struct CRAttribFogEntry
{
    GLfloat color[4];
    GLint index;
    GLfloat density, start, end;
    GLint mode;
    GLboolean enable;
};

struct CRAttribHintEntry
{
    GLenum perspectiveCorrection, pointSmooth, lineSmooth, polygonSmooth, fog, clipVolumeClipping;
    GLenum textureCompression, generateMipmap;
};

struct CRAttribLightingEntry
{
    GLboolean lighting, colorMaterial;
    GLenum shadeModel, colorMaterialMode, colorMaterialFace;
    // The first index selects the material face, the second the colour component.
    GLfloat ambient[2][4], diffuse[2][4], specular[2][4], emission[2][4];
    GLfloat shininess[2];
    // Three colour indexes per face, as glMaterial takes them for GL_COLOR_INDEXES: ambient,
    // diffuse and specular.
    GLint indexes[2][3];
    GLfloat lightModelAmbient[4];
    GLboolean lightModelLocalViewer, lightModelTwoSide;
    GLenum lightModelColorControlEXT;
    /** One record per light, allocated at the level's first push; objPosition is not restored. */
    CRLight *light;
};

struct CRAttribLineEntry
{
    GLboolean lineSmooth, lineStipple;
    GLfloat width;
    GLushort pattern;
    GLint repeat;
};

struct CRAttribListEntry
{
    GLuint base;
};

struct CRAttribPixelModeEntry
{
    GLboolean mapColor, mapStencil;
    GLint indexShift, indexOffset;
    GLfloat scale[4], depthScale, bias[4], depthBias;
    GLfloat xZoom, yZoom;
    GLenum readBuffer;
};

struct CRAttribPointEntry
{
    GLboolean pointSmooth;
    GLfloat pointSize;
    GLboolean pointSprite;
    GLboolean coordReplacement[CR_MAX_TEXTURE_UNITS];
};

// Holds the stipple enable but not the pattern, which has its own attribute bit and is saved in
// CRAttribStippleEntry.
struct CRAttribPolygonEntry
{
    GLboolean polygonSmooth, polygonOffsetFill, polygonOffsetLine, polygonOffsetPoint;
    GLboolean polygonStipple, cullFace;
    GLfloat offsetFactor, offsetUnits;
    GLenum cullFaceMode, frontFace, frontMode, backMode;
};

struct CRAttribStippleEntry
{
    // One 32-bit word per row of the 32 x 32 pattern, 128 bytes in all.
    GLuint stipple[32];
};

struct CRAttribScissorEntry
{
    GLboolean scissorTest;
    GLint scissorX, scissorY, scissorW, scissorH;
};

struct CRAttribStencilEntry
{
    GLboolean stencilTest;
    GLenum func;
    GLuint mask;
    GLint ref;
    GLenum fail, passDepthFail, passDepthPass;
    GLint clearValue;
    GLuint writeMask;
};

/** A bound texture object as the texture bit saves it: its name and its parameters. */
struct CRAttribTextureObject
{
    // The object is recorded by name, not by pointer, so deleting it while the level is pushed
    // leaves no dangling pointer here.
    GLuint id;
    GLuint hwid;
    GLfloat borderColor[4];
    GLenum minFilter, magFilter, wrapS, wrapT, wrapR;
    GLfloat priority, minLod, maxLod;
    GLint baseLevel, maxLevel;
    GLfloat maxAnisotropy;
};

/** The five bindings of a unit, in the order 1D, 2D, 3D, cube map, rectangle. */
#define CR_ATTRIB_TEXTURE_TARGETS 5

struct CRAttribTextureUnit
{
    GLboolean enabled1D, enabled2D, enabled3D, enabledCubeMap;
    GLenum envMode;
    GLfloat envColor[4];
    GLboolean textureGen[4];
    GLfloat objSCoeff[4], objTCoeff[4], objRCoeff[4], objQCoeff[4];
    GLfloat eyeSCoeff[4], eyeTCoeff[4], eyeRCoeff[4], eyeQCoeff[4];
    GLenum gen[4];
    CRAttribTextureObject binding[CR_ATTRIB_TEXTURE_TARGETS];
};

// Covers all units, not just the active one; the active unit's number is saved beside them so that
// it can be put back too.
struct CRAttribTextureEntry
{
    GLuint curTextureUnit;
    CRAttribTextureUnit unit[CR_MAX_TEXTURE_UNITS];
};

struct CRAttribTransformEntry
{
    // Only the mode is saved. The matrices have their own stacks, which glPushAttrib does not
    // touch.
    GLenum matrixMode;
    /** Allocated at the level's first push. */
    GLboolean *clipEnable;
    // Points to rows of four doubles: clipPlane[2][3] is the last coefficient of the third plane.
    GLdouble (*clipPlane)[4];
    GLboolean normalize, rescaleNormal;
};

struct CRAttribViewportEntry
{
    GLint viewportX, viewportY, viewportW, viewportH;
    GLclampd nearClip, farClip;
};

// The entries are stored inline, so a context carries all 16 of every category whether or not they
// are used. Only the arrays behind pointers inside an entry are allocated separately.
template <class Entry>
struct CRAttribStack
{
    GLint depth;
    Entry entry[CR_MAX_ATTRIB_STACK_DEPTH];
};

// Each category has its own depth, because a push saves only the groups its mask names. Pushing
// GL_FOG_BIT and then GL_LINE_BIT gives levelCount 2 but a depth of 1 in both fog and line.
struct CRAttribState
{
    GLint levelCount;
    // The mask of each pushed level. A pop takes no argument, so this is the record of which
    // category stacks the level used.
    GLbitfield levelMask[CR_MAX_ATTRIB_STACK_DEPTH];
    CRAttribStack<CRAttribAccumEntry> accumBuffer;
    CRAttribStack<CRAttribColorBufferEntry> colorBuffer;
    CRAttribStack<CRAttribCurrentEntry> current;
    CRAttribStack<CRAttribDepthEntry> depthBuffer;
    CRAttribStack<CRAttribEnableEntry> enable;
    CRAttribStack<CRAttribEvalEntry> eval;
    CRAttribStack<CRAttribFogEntry> fog;
    CRAttribStack<CRAttribHintEntry> hint;
    CRAttribStack<CRAttribLightingEntry> lighting;
    CRAttribStack<CRAttribLineEntry> line;
    CRAttribStack<CRAttribListEntry> list;
    CRAttribStack<CRAttribPixelModeEntry> pixelMode;
    CRAttribStack<CRAttribPointEntry> point;
    CRAttribStack<CRAttribPolygonEntry> polygon;
    CRAttribStack<CRAttribStippleEntry> polygonStipple;
    CRAttribStack<CRAttribScissorEntry> scissor;
    CRAttribStack<CRAttribStencilEntry> stencil;
    CRAttribStack<CRAttribTextureEntry> texture;
    CRAttribStack<CRAttribTransformEntry> transform;
    CRAttribStack<CRAttribViewportEntry> viewport;
};

struct CRAttribBits
{
    // A single mark for the whole group; unlike CRBufferBits, it has no vectors for individual
    // fields.
    CRBitVector dirty;
};

extern "C" {

void crStateAttribInit(CRAttribState *a);
/** Frees the arrays the entries allocated. */
void crStateAttribDestroy(CRAttribState *a);

void crStatePushAttrib(GLbitfield mask);
void crStatePopAttrib(void);

void crStateAttribSwitch(CRAttribBits *bits, const CRBitVector &bitID, CRContext *from, CRContext *to);

} // extern "C"
