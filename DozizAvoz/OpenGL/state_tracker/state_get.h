// The conversions of the generated state queries (state_get.cpp): how a stored value of each
// kind becomes a boolean, a double, a float or an integer, and the values computed by hand.
#pragma once

#include "state_internal.h"

#include <cmath>

namespace crstate {

/** A value meant in -1..1 onto the signed 32-bit range, in double precision; saturates outside. */
GLint crStateDoubleToIntNormalized(GLdouble d);
/** The same in single precision: 0.5 gives 1073741824 where the double form gives 1073741823. */
GLint crStateFloatToIntNormalized(GLfloat f);

enum class GetKindTag
{
    k_flag,
    k_unsigned,
    k_signed,
    k_float,
    k_nfloat,
    k_nfloat_double,
    k_double,
    k_ndouble,
    k_pattern,
};

template <GetKindTag K> struct GetKind;
template <> struct GetKind<GetKindTag::k_flag> { using Stored = GLboolean; };
template <> struct GetKind<GetKindTag::k_unsigned> { using Stored = GLuint; };
template <> struct GetKind<GetKindTag::k_signed> { using Stored = GLint; };
template <> struct GetKind<GetKindTag::k_float> { using Stored = GLfloat; };
template <> struct GetKind<GetKindTag::k_nfloat> { using Stored = GLfloat; };
template <> struct GetKind<GetKindTag::k_nfloat_double> { using Stored = GLfloat; };
template <> struct GetKind<GetKindTag::k_double> { using Stored = GLdouble; };
template <> struct GetKind<GetKindTag::k_ndouble> { using Stored = GLdouble; };
template <> struct GetKind<GetKindTag::k_pattern> { using Stored = GLushort; };

/** One stored value of kind K as the output type Out. */
template <GetKindTag K, class Out>
inline Out convertValue(typename GetKind<K>::Stored v)
{
    if constexpr (std::is_same_v<Out, GLboolean>)
    {
        // Unequal to zero: a NaN answers true, -0.0 false.
        return v != 0 ? GL_TRUE : GL_FALSE;
    }
    else if constexpr (std::is_same_v<Out, GLint>)
    {
        if constexpr (K == GetKindTag::k_nfloat)
            return crStateFloatToIntNormalized(v);
        else if constexpr (K == GetKindTag::k_nfloat_double || K == GetKindTag::k_ndouble)
            return crStateDoubleToIntNormalized(static_cast<GLdouble>(v));
        else if constexpr (K == GetKindTag::k_float || K == GetKindTag::k_double)
            return truncateToInt(static_cast<double>(v));
        else
            return static_cast<GLint>(v);
    }
    else
    {
        return static_cast<Out>(v);
    }
}

template <GetKindTag K, class Out>
inline void putValues(Out *params, const typename GetKind<K>::Stored *v, int count)
{
    for (int k = 0; k < count; k++)
        params[k] = convertValue<K, Out>(v[k]);
}

// The computed rows of the query table.
void query_drawBuffer(CRContext *g, GLuint *v);
void query_readBuffer(CRContext *g, GLuint *v);
void query_drawFramebuffer(CRContext *g, GLuint *v);
void query_readFramebuffer(CRContext *g, GLuint *v);
void query_renderbuffer(CRContext *g, GLuint *v);
void query_transposeModelview(CRContext *g, GLfloat *v);
void query_transposeProjection(CRContext *g, GLfloat *v);
void query_transposeTexture(CRContext *g, GLfloat *v);

} // namespace crstate
