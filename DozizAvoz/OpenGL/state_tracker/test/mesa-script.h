// What the tests that compare the tracker with Mesa after a random script share: the pnames
// left out of the comparison with their reason, and the comparison itself.
#pragma once

#include "mesa-fixture.h"
#include "query-table.h"

#include <cmath>
#include <map>
#include <sstream>

namespace crtest {

/** Pnames left out of the comparison, and why. */
inline const std::map<std::string, const char *> kMesaSkipped = {
    // The implementation's, not the state's.
    { "GL_RGBA_MODE", "the visual" },
    { "GL_INDEX_MODE", "the visual" },
    { "GL_DOUBLEBUFFER", "the visual" },
    { "GL_STEREO", "the visual" },
    { "GL_DRAW_BUFFER", "the visual's default buffer" },
    { "GL_READ_BUFFER", "the visual's default buffer" },
    { "GL_POINT_SIZE_MAX_ARB", "starts at the implementation's largest point size" },
    { "GL_STENCIL_WRITEMASK", "the implementation keeps only its stencil bits of the mask" },
    { "GL_TRANSPOSE_TEXTURE_MATRIX_ARB", "Mesa answers unit 0's matrix whatever unit is active" },
    // The tracker's own rules.
    { "GL_MULTISAMPLE_ARB", "the tracker starts with multisampling off" },
    { "GL_FEEDBACK_BUFFER_TYPE", "the tracker's feedback record stays zero until the feedback unit fills it" },
    { "GL_VERTEX_ARRAY_STRIDE", "the tracker answers the effective stride (the element size for 0)" },
    { "GL_COLOR_ARRAY_STRIDE", "the effective stride" },
    { "GL_TEXTURE_COORD_ARRAY_STRIDE", "the effective stride" },
};

/** Whether a pname's row reads the limits record: every such value is the implementation's. */
inline bool isLimitRow(const crtest::QueryRow &row)
{
    return row.name.rfind("GL_MAX_", 0) == 0 || row.name.find("_BITS") != std::string::npos
        || row.name.find("_RANGE") != std::string::npos || row.name.find("GRANULARITY") != std::string::npos
        || row.name == "GL_AUX_BUFFERS" || row.name == "GL_SAMPLES_ARB" || row.name == "GL_SAMPLE_BUFFERS_ARB"
        || row.name.find("COMPRESSED_TEXTURE_FORMATS") != std::string::npos;
}

struct MesaAnswers
{
    GLboolean b[16];
    GLint i[16];
    GLfloat f[16];
    GLdouble d[16];
};

inline std::string answersText(const MesaAnswers &a, int count)
{
    std::ostringstream s;
    for (int k = 0; k < count; k++)
        s << (k ? "; " : "") << int(a.b[k]) << " " << a.i[k] << " " << a.f[k] << " " << a.d[k];
    return s.str();
}

/**
 * Compares every pname of the query table that Mesa answers (through gl) with the tracker's
 * answer on its current context, through all four getters; what names the situation in a
 * failure. Returns the number of pnames compared.
 */
inline int expectTrackerAgreesWithMesa(const SPUDispatchTable &gl, const std::string &what,
                                       const std::map<std::string, const char *> &alsoSkipped = {})
{
    int compared = 0;
    for (const QueryRow &row : queryTable())
    {
        if (kMesaSkipped.count(row.name) || alsoSkipped.count(row.name) || isLimitRow(row))
            continue;
        MesaAnswers mesa, ours;
        memset(&mesa, 0, sizeof(mesa));
        memset(&ours, 0, sizeof(ours));
        gl.GetDoublev(row.pname, mesa.d);
        if (gl.GetError() != GL_NO_ERROR)
            continue; // not Mesa's
        gl.GetBooleanv(row.pname, mesa.b);
        gl.GetIntegerv(row.pname, mesa.i);
        gl.GetFloatv(row.pname, mesa.f);
        crStateGetDoublev(row.pname, ours.d);
        if (crStateGetError() != GL_NO_ERROR)
            continue; // guarded by an extension the tracker's set lacks
        crStateGetBooleanv(row.pname, ours.b);
        crStateGetIntegerv(row.pname, ours.i);
        crStateGetFloatv(row.pname, ours.f);
        compared++;
        bool const normalised = row.kind == "nfloat" || row.kind == "nfloat-double" || row.kind == "ndouble";
        // The tracker's rule for plain floats and doubles: the integer getter truncates toward
        // zero, where GL rounds (and normalises colours such as the fog colour).
        bool const truncated = row.kind == "float" || row.kind == "double";
        bool same = true;
        for (int k = 0; k < row.count; k++)
        {
            same = same && mesa.b[k] == ours.b[k] && mesa.f[k] == ours.f[k] && mesa.d[k] == ours.d[k];
            if (truncated)
                same = same && ours.i[k] == static_cast<GLint>(std::trunc(mesa.d[k]));
            else if (normalised)
                same = same && std::llabs(int64_t(mesa.i[k]) - ours.i[k]) <= 1;
            else
                same = same && mesa.i[k] == ours.i[k];
        }
        EXPECT_TRUE(same) << row.name << " " << what << "\n  Mesa:    " << answersText(mesa, row.count)
                          << "\n  tracker: " << answersText(ours, row.count);
    }
    return compared;
}

} // namespace crtest
