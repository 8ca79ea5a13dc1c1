// The fixed-function calls whose value count follows from the parameter name: lights, the
// light model, materials, fog, point parameters and register-combiner parameters, and the
// combiner stage parameters.
//
// The fv and iv form of each call share one body and one packet; only the opcode tells the
// host whether the 32-bit values are floats or integers. A pname outside the call's table is
// refused before anything is locked.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack_alloc.h"

#include <stdio.h>

namespace {

struct PnameValues
{
    GLenum pname;
    uint8_t count;
};

constexpr PnameValues kLightValues[] = {
    { GL_AMBIENT, 4 }, { GL_DIFFUSE, 4 }, { GL_SPECULAR, 4 }, { GL_POSITION, 4 }, { GL_SPOT_DIRECTION, 3 },
    { GL_SPOT_EXPONENT, 1 }, { GL_SPOT_CUTOFF, 1 }, { GL_CONSTANT_ATTENUATION, 1 }, { GL_LINEAR_ATTENUATION, 1 },
    { GL_QUADRATIC_ATTENUATION, 1 },
};
constexpr PnameValues kLightModelValues[] = {
    { GL_LIGHT_MODEL_LOCAL_VIEWER, 1 }, { GL_LIGHT_MODEL_TWO_SIDE, 1 }, { GL_LIGHT_MODEL_AMBIENT, 4 },
};
constexpr PnameValues kMaterialValues[] = {
    { GL_AMBIENT, 4 }, { GL_DIFFUSE, 4 }, { GL_SPECULAR, 4 }, { GL_EMISSION, 4 }, { GL_AMBIENT_AND_DIFFUSE, 4 },
    { GL_SHININESS, 1 }, { GL_COLOR_INDEXES, 3 },
};
constexpr PnameValues kFogValues[] = {
    { GL_FOG_INDEX, 1 }, { GL_FOG_DENSITY, 1 }, { GL_FOG_START, 1 }, { GL_FOG_END, 1 }, { GL_FOG_MODE, 1 },
    { GL_FOG_COLOR, 4 }, { GL_FOG_DISTANCE_MODE_NV, 1 },
};
constexpr PnameValues kPointValues[] = {
    { GL_POINT_SIZE_MIN, 1 }, { GL_POINT_SIZE_MAX, 1 }, { GL_POINT_FADE_THRESHOLD_SIZE, 1 },
    { GL_POINT_DISTANCE_ATTENUATION, 3 },
};
constexpr PnameValues kCombinerValues[] = {
    { GL_CONSTANT_COLOR0_NV, 4 }, { GL_CONSTANT_COLOR1_NV, 4 }, { GL_NUM_GENERAL_COMBINERS_NV, 1 },
    { GL_COLOR_SUM_CLAMP_NV, 1 },
};

/** One family of counted packets: its table, its framing and its refusal. */
struct CountedFamily
{
    const PnameValues *table;
    size_t cTable;
    uint32_t subOpcode;         /**< 0: a main-opcode packet */
    bool fLead;                 /**< a light or face word before the pname */
    const char *refusal;        /**< the message; with fNamesPname, the text before ": <pname>" */
    const char *refusalSwap;
    bool fNamesPname;
};

template <size_t N>
constexpr CountedFamily family(const PnameValues (&table)[N], uint32_t subOpcode, bool fLead, const char *refusal,
                               const char *refusalSwap, bool fNamesPname = false)
{
    return { table, N, subOpcode, fLead, refusal, refusalSwap, fNamesPname };
}

constexpr CountedFamily kLight = family(kLightValues, 0, true, "crPackLight(bad pname)", "crPackLightSWAP(bad pname)");
constexpr CountedFamily kLightModel = family(kLightModelValues, 0, false, "crPackLightModel(bad pname)",
                                             "crPackLightModelSWAP(bad pname)");
constexpr CountedFamily kMaterial = family(kMaterialValues, 0, true, "glMaterial(pname)", "glMaterial(pname)");
constexpr CountedFamily kFog = family(kFogValues, 0, false, "Invalid pname in Fog", "Invalid pname in Fog", true);
constexpr CountedFamily kPoint = family(kPointValues, 0, false, "Invalid pname in PointParameter",
                                        "Invalid pname in PointParameter", true);
constexpr CountedFamily kCombiner = family(kCombinerValues, 0, false, "crPackCombinerParameter(bad pname)",
                                           "crPackCombinerParameterSWAP(bad pname)");

/**
 * The shared body of an fv/iv pair: validates the pname, reserves and writes length,
 * [sub-opcode], [lead], pname and exactly the pname's count of values, read as 32-bit words.
 * Returns with the packer locked, or null (nothing locked or written) for a refused pname.
 */
template <class Order>
CRPackContext *packCounted(const CountedFamily &f, uint32_t subOpcode, GLenum lead, GLenum pname, const void *params)
{
    int count = 0;
    for (size_t i = 0; i < f.cTable; i++)
        if (f.table[i].pname == pname)
            count = f.table[i].count;
    if (!count)
    {
        char szMessage[64];
        const char *pszRefusal = Order::kSwap ? f.refusalSwap : f.refusal;
        if (f.fNamesPname)
            snprintf(szMessage, sizeof(szMessage), "%s: %d", pszRefusal, static_cast<int>(pname));
        else
            snprintf(szMessage, sizeof(szMessage), "%s", pszRefusal);
        crPackReportError(__LINE__, __FILE__, GL_INVALID_ENUM, szMessage);
        return nullptr;
    }

    uint32_t const cbPacket = 8 + (subOpcode ? 4 : 0) + (f.fLead ? 4 : 0) + 4 * static_cast<uint32_t>(count);
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, cbPacket, "crPackCanHoldOpcode( pc, 1, (packet_length) )", __FILE__,
                                             __LINE__);
    crpack::Writer<Order> w{ p };
    w.u32(cbPacket);
    if (subOpcode)
        w.u32(subOpcode);
    if (f.fLead)
        w.u32(lead);
    w.u32(pname);
    crpack::copyValues<Order>(w.p, static_cast<const uint32_t *>(params), static_cast<uint64_t>(count));
    return pc;
}

/** A main-opcode entry: the body, then its opcode when the body wrote a packet. */
template <class Order>
void countedMain(const CountedFamily &f, unsigned char opcode, GLenum lead, GLenum pname, const void *params)
{
    if (CRPackContext *pc = packCounted<Order>(f, 0, lead, pname, params))
        crpack::finish(pc, opcode);
}

template <class Order>
void countedExtended(const CountedFamily &f, uint32_t subOpcode, GLenum pname, const void *params)
{
    if (CRPackContext *pc = packCounted<Order>(f, subOpcode, 0, pname, params))
        crpack::finish(pc, CR_EXTENDED_OPCODE);
}

template <class Order>
void packCombinerStage(GLenum stage, GLenum pname, const GLfloat *params)
{
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 32, "crPackCanHoldOpcode( pc, 1, (32) )", __FILE__, __LINE__);
    crpack::Writer<Order> w{ p };
    w.u32(32);
    w.u32(CR_COMBINERSTAGEPARAMETERFVNV_SUBOPCODE);
    w.u32(stage);
    w.u32(pname);
    crpack::copyValues<Order>(w.p, params, 4);
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

} // namespace

extern "C" void crPackLightfv(GLenum light, GLenum pname, const GLfloat *params)
{
    countedMain<crpack::Native>(kLight, CR_LIGHTFV_OPCODE, light, pname, params);
}

extern "C" void crPackLightiv(GLenum light, GLenum pname, const GLint *params)
{
    countedMain<crpack::Native>(kLight, CR_LIGHTIV_OPCODE, light, pname, params);
}

extern "C" void crPackLightModelfv(GLenum pname, const GLfloat *params)
{
    countedMain<crpack::Native>(kLightModel, CR_LIGHTMODELFV_OPCODE, 0, pname, params);
}

extern "C" void crPackLightModeliv(GLenum pname, const GLint *params)
{
    countedMain<crpack::Native>(kLightModel, CR_LIGHTMODELIV_OPCODE, 0, pname, params);
}

extern "C" void crPackMaterialfv(GLenum face, GLenum pname, const GLfloat *params)
{
    countedMain<crpack::Native>(kMaterial, CR_MATERIALFV_OPCODE, face, pname, params);
}

extern "C" void crPackMaterialiv(GLenum face, GLenum pname, const GLint *params)
{
    countedMain<crpack::Native>(kMaterial, CR_MATERIALIV_OPCODE, face, pname, params);
}

extern "C" void crPackFogfv(GLenum pname, const GLfloat *params)
{
    countedMain<crpack::Native>(kFog, CR_FOGFV_OPCODE, 0, pname, params);
}

extern "C" void crPackFogiv(GLenum pname, const GLint *params)
{
    countedMain<crpack::Native>(kFog, CR_FOGIV_OPCODE, 0, pname, params);
}

extern "C" void crPackPointParameterfvARB(GLenum pname, const GLfloat *params)
{
    countedExtended<crpack::Native>(kPoint, CR_POINTPARAMETERFVARB_SUBOPCODE, pname, params);
}

extern "C" void crPackPointParameteriv(GLenum pname, const GLint *params)
{
    countedExtended<crpack::Native>(kPoint, CR_POINTPARAMETERIV_SUBOPCODE, pname, params);
}

extern "C" void crPackCombinerParameterfvNV(GLenum pname, const GLfloat *params)
{
    countedExtended<crpack::Native>(kCombiner, CR_COMBINERPARAMETERFVNV_SUBOPCODE, pname, params);
}

extern "C" void crPackCombinerParameterivNV(GLenum pname, const GLint *params)
{
    countedExtended<crpack::Native>(kCombiner, CR_COMBINERPARAMETERIVNV_SUBOPCODE, pname, params);
}

extern "C" void crPackCombinerStageParameterfvNV(GLenum stage, GLenum pname, const GLfloat *params)
{
    packCombinerStage<crpack::Native>(stage, pname, params);
}

extern "C" void crPackLightfvSWAP(GLenum light, GLenum pname, const GLfloat *params)
{
    countedMain<crpack::Swapped>(kLight, CR_LIGHTFV_OPCODE, light, pname, params);
}

extern "C" void crPackLightivSWAP(GLenum light, GLenum pname, const GLint *params)
{
    countedMain<crpack::Swapped>(kLight, CR_LIGHTIV_OPCODE, light, pname, params);
}

extern "C" void crPackLightModelfvSWAP(GLenum pname, const GLfloat *params)
{
    countedMain<crpack::Swapped>(kLightModel, CR_LIGHTMODELFV_OPCODE, 0, pname, params);
}

extern "C" void crPackLightModelivSWAP(GLenum pname, const GLint *params)
{
    countedMain<crpack::Swapped>(kLightModel, CR_LIGHTMODELIV_OPCODE, 0, pname, params);
}

extern "C" void crPackMaterialfvSWAP(GLenum face, GLenum pname, const GLfloat *params)
{
    countedMain<crpack::Swapped>(kMaterial, CR_MATERIALFV_OPCODE, face, pname, params);
}

extern "C" void crPackMaterialivSWAP(GLenum face, GLenum pname, const GLint *params)
{
    countedMain<crpack::Swapped>(kMaterial, CR_MATERIALIV_OPCODE, face, pname, params);
}

extern "C" void crPackFogfvSWAP(GLenum pname, const GLfloat *params)
{
    countedMain<crpack::Swapped>(kFog, CR_FOGFV_OPCODE, 0, pname, params);
}

extern "C" void crPackFogivSWAP(GLenum pname, const GLint *params)
{
    countedMain<crpack::Swapped>(kFog, CR_FOGIV_OPCODE, 0, pname, params);
}

extern "C" void crPackPointParameterfvARBSWAP(GLenum pname, const GLfloat *params)
{
    countedExtended<crpack::Swapped>(kPoint, CR_POINTPARAMETERFVARB_SUBOPCODE, pname, params);
}

extern "C" void crPackPointParameterivSWAP(GLenum pname, const GLint *params)
{
    countedExtended<crpack::Swapped>(kPoint, CR_POINTPARAMETERIV_SUBOPCODE, pname, params);
}

extern "C" void crPackCombinerParameterfvNVSWAP(GLenum pname, const GLfloat *params)
{
    countedExtended<crpack::Swapped>(kCombiner, CR_COMBINERPARAMETERFVNV_SUBOPCODE, pname, params);
}

extern "C" void crPackCombinerParameterivNVSWAP(GLenum pname, const GLint *params)
{
    countedExtended<crpack::Swapped>(kCombiner, CR_COMBINERPARAMETERIVNV_SUBOPCODE, pname, params);
}

extern "C" void crPackCombinerStageParameterfvNVSWAP(GLenum stage, GLenum pname, const GLfloat *params)
{
    packCombinerStage<crpack::Swapped>(stage, pname, params);
}
