// The argument forms of the GL call families that the feedback machinery replaces, as lists of
// X(suffix, (parameters), (arguments), a, b, c, d) entries: a to d are the four values the form
// builds. A list is expanded with a macro that defines or declares one function per form.
#pragma once

/** Vertex2/3 and RasterPos2/3: (x, y, 0, 1), (x, y, z, 1). */
#define CR_FORMS_POSITION_23(X) \
    X(2d, (GLdouble x, GLdouble y), (x, y), x, y, 0, 1) \
    X(2dv, (const GLdouble *v), (v), v[0], v[1], 0, 1) \
    X(2f, (GLfloat x, GLfloat y), (x, y), x, y, 0, 1) \
    X(2fv, (const GLfloat *v), (v), v[0], v[1], 0, 1) \
    X(2i, (GLint x, GLint y), (x, y), x, y, 0, 1) \
    X(2iv, (const GLint *v), (v), v[0], v[1], 0, 1) \
    X(2s, (GLshort x, GLshort y), (x, y), x, y, 0, 1) \
    X(2sv, (const GLshort *v), (v), v[0], v[1], 0, 1) \
    X(3d, (GLdouble x, GLdouble y, GLdouble z), (x, y, z), x, y, z, 1) \
    X(3dv, (const GLdouble *v), (v), v[0], v[1], v[2], 1) \
    X(3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z), x, y, z, 1) \
    X(3fv, (const GLfloat *v), (v), v[0], v[1], v[2], 1) \
    X(3i, (GLint x, GLint y, GLint z), (x, y, z), x, y, z, 1) \
    X(3iv, (const GLint *v), (v), v[0], v[1], v[2], 1) \
    X(3s, (GLshort x, GLshort y, GLshort z), (x, y, z), x, y, z, 1) \
    X(3sv, (const GLshort *v), (v), v[0], v[1], v[2], 1)

/** Vertex2/3/4 and RasterPos2/3/4: the forms above, then (x, y, z, w). */
#define CR_FORMS_POSITION(X) \
    CR_FORMS_POSITION_23(X) \
    X(4d, (GLdouble x, GLdouble y, GLdouble z, GLdouble w), (x, y, z, w), x, y, z, w) \
    X(4dv, (const GLdouble *v), (v), v[0], v[1], v[2], v[3]) \
    X(4f, (GLfloat x, GLfloat y, GLfloat z, GLfloat w), (x, y, z, w), x, y, z, w) \
    X(4fv, (const GLfloat *v), (v), v[0], v[1], v[2], v[3]) \
    X(4i, (GLint x, GLint y, GLint z, GLint w), (x, y, z, w), x, y, z, w) \
    X(4iv, (const GLint *v), (v), v[0], v[1], v[2], v[3]) \
    X(4s, (GLshort x, GLshort y, GLshort z, GLshort w), (x, y, z, w), x, y, z, w) \
    X(4sv, (const GLshort *v), (v), v[0], v[1], v[2], v[3])

/** TexCoord1..4: (s, 0, 0, 1), then the 2 to 4 forms, which build the same values as positions. */
#define CR_FORMS_TEXCOORD(X) \
    X(1d, (GLdouble s), (s), s, 0, 0, 1) \
    X(1dv, (const GLdouble *v), (v), v[0], 0, 0, 1) \
    X(1f, (GLfloat s), (s), s, 0, 0, 1) \
    X(1fv, (const GLfloat *v), (v), v[0], 0, 0, 1) \
    X(1i, (GLint s), (s), s, 0, 0, 1) \
    X(1iv, (const GLint *v), (v), v[0], 0, 0, 1) \
    X(1s, (GLshort s), (s), s, 0, 0, 1) \
    X(1sv, (const GLshort *v), (v), v[0], 0, 0, 1) \
    CR_FORMS_POSITION(X)

/** Rect: (x1, y1, x2, y2), the vector forms from two 2-element vectors. */
#define CR_FORMS_RECT(X) \
    X(d, (GLdouble x1, GLdouble y1, GLdouble x2, GLdouble y2), (x1, y1, x2, y2), x1, y1, x2, y2) \
    X(dv, (const GLdouble *v1, const GLdouble *v2), (v1, v2), v1[0], v1[1], v2[0], v2[1]) \
    X(f, (GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2), (x1, y1, x2, y2), x1, y1, x2, y2) \
    X(fv, (const GLfloat *v1, const GLfloat *v2), (v1, v2), v1[0], v1[1], v2[0], v2[1]) \
    X(i, (GLint x1, GLint y1, GLint x2, GLint y2), (x1, y1, x2, y2), x1, y1, x2, y2) \
    X(iv, (const GLint *v1, const GLint *v2), (v1, v2), v1[0], v1[1], v2[0], v2[1]) \
    X(s, (GLshort x1, GLshort y1, GLshort x2, GLshort y2), (x1, y1, x2, y2), x1, y1, x2, y2) \
    X(sv, (const GLshort *v1, const GLshort *v2), (v1, v2), v1[0], v1[1], v2[0], v2[1])

/** WindowPos2/3 (ARB): (x, y, 0) and (x, y, z); the fourth value is unused. */
#define CR_FORMS_WINDOWPOS(X) CR_FORMS_POSITION_23(X)
