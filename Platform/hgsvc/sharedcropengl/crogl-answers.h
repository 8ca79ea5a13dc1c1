// The host's answers to the guest's queries: the generated table (crogl_answers.cpp, from the
// call description) and what it needs from the replay: the renderer of the client being
// replayed and the writer of its readback messages, and the counting functions that the
// description's answer counts call.
#pragma once

#include "cr_gl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct CRUnpackTable;
struct SPUDispatchTable;

/** Room for the fixed-size answers: a call's array is never smaller. */
constexpr size_t kCroglAnswerRoom = 4096;
/** The most values one answer carries (a guest asking for more names gets this many). */
constexpr size_t kCroglAnswerMaxValues = size_t(1) << 22;

inline size_t croglAnswerCount(GLint cValues)
{
    return std::min<size_t>(cValues > 0 ? size_t(cValues) : 0, kCroglAnswerMaxValues);
}

/** Sets every generated query entry of table. */
void croglFillAnswers(CRUnpackTable *table);
/** How many queries the generated table answers. */
size_t croglAnsweredQueries();
/** Values of a general query (glGetIntegerv) and of a parameter-array query; 0 when unknown. */
uint32_t croglNumValues(GLenum pname);
uint32_t croglComponents(GLenum pname);

// From the replay, for the length of one message.
/** The renderer with the client's context current; null when it has none. */
const SPUDispatchTable *croglAnswerGL();
/** Queues the readback of cb bytes into the guest's answer address. */
void croglAnswerWrite(uint64_t answer, uint64_t writeback, const void *pv, size_t cb);

// Counts that depend on the host's state (crogl-answers.cpp).
/** An evaluator map's coefficients, order or domain values. */
GLint croglMapValues(GLenum target, GLenum query);
/** The entries of a pixel map. */
GLint croglPixelMapSize(GLenum map);
/** The bytes of the bound program's text of that target (GL_PROGRAM_LENGTH). */
GLint croglProgramLength(GLenum target);
GLint croglProgramLengthNV(GLuint id);
/** The values of the uniform at a location: its type's components (a matrix counts all). */
GLint croglUniformValues(GLuint program, GLint location);
