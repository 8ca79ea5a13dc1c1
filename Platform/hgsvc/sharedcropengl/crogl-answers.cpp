// The answer counts that only the host's state can tell: they ask the renderer of the client
// being replayed, and count nothing without one.
#include "crogl-answers.h"

#include "spu_dispatch_table.h"

#include <string>
#include <vector>

namespace {

/** Components of a map target's points: MAP1 and MAP2 targets alike. */
GLint croglMapComponents(GLenum target)
{
    // Targets come in pairs, one-dimensional and two-dimensional, with the same point size. The 0
    // for an unlisted target doubles as the validity test in croglMapValues, which then answers 0
    // without asking the renderer.
    switch (target)
    {
        case GL_MAP1_INDEX: case GL_MAP2_INDEX:
        case GL_MAP1_TEXTURE_COORD_1: case GL_MAP2_TEXTURE_COORD_1:
            return 1;
        case GL_MAP1_TEXTURE_COORD_2: case GL_MAP2_TEXTURE_COORD_2:
            return 2;
        case GL_MAP1_VERTEX_3: case GL_MAP2_VERTEX_3:
        case GL_MAP1_NORMAL: case GL_MAP2_NORMAL:
        case GL_MAP1_TEXTURE_COORD_3: case GL_MAP2_TEXTURE_COORD_3:
            return 3;
        case GL_MAP1_VERTEX_4: case GL_MAP2_VERTEX_4:
        case GL_MAP1_COLOR_4: case GL_MAP2_COLOR_4:
        case GL_MAP1_TEXTURE_COORD_4: case GL_MAP2_TEXTURE_COORD_4:
            return 4;
        default:
            return 0;
    }
}

/** Values of a shading-language type. */
GLint croglTypeValues(GLenum type)
{
    // A matrix counts columns times rows: GL_FLOAT_MAT2x3 holds 2 * 3 = 6 values. An unlisted type
    // falls to 1, so a new vector or matrix type needs a case of its own or its answer is cut to
    // one value.
    switch (type)
    {
        case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_BOOL_VEC2:
            return 2;
        case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_BOOL_VEC3:
            return 3;
        case GL_FLOAT_VEC4: case GL_INT_VEC4: case GL_BOOL_VEC4: case GL_FLOAT_MAT2:
            return 4;
        case GL_FLOAT_MAT2x3: case GL_FLOAT_MAT3x2:
            return 6;
        case GL_FLOAT_MAT2x4: case GL_FLOAT_MAT4x2:
            return 8;
        case GL_FLOAT_MAT3:
            return 9;
        case GL_FLOAT_MAT3x4: case GL_FLOAT_MAT4x3:
            return 12;
        case GL_FLOAT_MAT4:
            return 16;
        default:
            return 1;   // scalars and samplers
    }
}

} // namespace

GLint croglMapValues(GLenum target, GLenum query)
{
    const SPUDispatchTable *gl = croglAnswerGL();
    GLint const cComponents = croglMapComponents(target);
    if (!gl || !cComponents)
        return 0;
    // The MAP2 targets are consecutive values from GL_MAP2_COLOR_4 to GL_MAP2_VERTEX_4, so a range
    // test tells a surface from a curve.
    bool const f2D = target >= GL_MAP2_COLOR_4 && target <= GL_MAP2_VERTEX_4;
    switch (query)
    {
        case GL_ORDER:
            return f2D ? 2 : 1;
        case GL_DOMAIN:
            return f2D ? 4 : 2;
        case GL_COEFF:
        {
            // The number of control points exists only in the renderer's state. For
            // GL_MAP2_VERTEX_3 with orders 4 and 4 the answer is 4 * 4 * 3 = 48 values; a
            // one-dimensional target fills just the first order.
            GLint aOrder[2] = { 0, 0 };
            gl->GetMapiv(target, GL_ORDER, aOrder);
            return (f2D ? aOrder[0] * aOrder[1] : aOrder[0]) * cComponents;
        }
        default:
            return 0;
    }
}

GLint croglPixelMapSize(GLenum map)
{
    const SPUDispatchTable *gl = croglAnswerGL();
    if (!gl || map < GL_PIXEL_MAP_I_TO_I || map > GL_PIXEL_MAP_A_TO_A)
        return 0;
    GLint cEntries = 0;
    // The map names and their size queries run in the same order, so the offset of one finds the
    // other: GL_PIXEL_MAP_I_TO_I + 2 is asked as GL_PIXEL_MAP_I_TO_I_SIZE + 2. The range check
    // above keeps the offset within both runs.
    gl->GetIntegerv(GL_PIXEL_MAP_I_TO_I_SIZE + (map - GL_PIXEL_MAP_I_TO_I), &cEntries);
    return cEntries;
}

GLint croglProgramLength(GLenum target)
{
    const SPUDispatchTable *gl = croglAnswerGL();
    GLint cb = 0;
    if (gl)
        gl->GetProgramivARB(target, GL_PROGRAM_LENGTH_ARB, &cb);
    return cb;
}

GLint croglProgramLengthNV(GLuint id)
{
    const SPUDispatchTable *gl = croglAnswerGL();
    GLint cb = 0;
    if (gl)
        gl->GetProgramivNV(id, GL_PROGRAM_LENGTH_NV, &cb);
    return cb;
}

GLint croglUniformValues(GLuint program, GLint location)
{
    const SPUDispatchTable *gl = croglAnswerGL();
    // A negative location is turned away first because GetUniformLocation answers -1 for a name it
    // can't place, which would otherwise match below.
    if (!gl || location < 0)
        return 0;
    // GL has no query from a location back to its uniform, so every active uniform is looked up by
    // name until one lands on the location.
    GLint cUniforms = 0, cchMax = 0;
    gl->GetProgramiv(program, GL_ACTIVE_UNIFORMS, &cUniforms);
    gl->GetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &cchMax);
    std::vector<GLchar> name(static_cast<size_t>(std::max(cchMax, 1)) + 4);
    for (GLint i = 0; i < cUniforms; i++)
    {
        GLint cElements = 0;
        GLenum type = 0;
        gl->GetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), nullptr, &cElements,
                             &type, name.data());
        std::string base(name.data());
        if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0)
            base.resize(base.size() - 3);
        // An array's elements have locations of their own: look each one up.
        for (GLint k = 0; k < std::max(cElements, 1); k++)
        {
            // A vec3 array reported as "light[0]" with 4 elements is tried as "light[0]" to
            // "light[3]", and a hit on any of them answers 3, the values of one element and not of
            // the array.
            std::string const element = cElements > 1 ? base + "[" + std::to_string(k) + "]" : base;
            if (gl->GetUniformLocation(program, element.c_str()) == location)
                return croglTypeValues(type);
        }
    }
    return 0;
}
