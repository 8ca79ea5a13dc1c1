// The render-mode switch: one process-wide mode, and the slot set of each mode installed in the
// unit's table and every table copied from it, for all threads at once.
#include "feedbackspu.h"

#include "cr_glstate.h"
#include "state/cr_feedback_modes.h"

#include <cstddef>
#include <iterator>

namespace {

struct FeedbackSlotEntry
{
    int slot;
    SPUSlotFunction fn;
};

#define FBM_SLOT_(Name) static_cast<int>(offsetof(SPUDispatchTable, Name) / sizeof(SPUSlotFunction))
#define FBM_ENTRY_(Family, suffix, fn) {FBM_SLOT_(Family##suffix), reinterpret_cast<SPUSlotFunction>(fn)},
#define FBM_RENDER_RASTERPOS_(s, p, g, a, b, c, d) FBM_ENTRY_(RasterPos, s, feedbackspu_RasterPos##s)
#define FBM_SELECT_RASTERPOS_(s, p, g, a, b, c, d) FBM_ENTRY_(RasterPos, s, crStateSelectRasterPos##s)
#define FBM_PASS_RECT_(s, p, g, a, b, c, d) FBM_ENTRY_(Rect, s, feedbackUnitPassRect##s)
#define FBM_FEEDBACK_RECT_(s, p, g, a, b, c, d) FBM_ENTRY_(Rect, s, crStateFeedbackRect##s)
#define FBM_SELECT_RECT_(s, p, g, a, b, c, d) FBM_ENTRY_(Rect, s, crStateSelectRect##s)
#define FBM_PASS_TEXCOORD_(s, p, g, a, b, c, d) FBM_ENTRY_(TexCoord, s, feedbackUnitPassTexCoord##s)
#define FBM_FEEDBACK_TEXCOORD_(s, p, g, a, b, c, d) FBM_ENTRY_(TexCoord, s, crStateFeedbackTexCoord##s)
#define FBM_PASS_VERTEX_(s, p, g, a, b, c, d) FBM_ENTRY_(Vertex, s, feedbackUnitPassVertex##s)
#define FBM_FEEDBACK_VERTEX_(s, p, g, a, b, c, d) FBM_ENTRY_(Vertex, s, crStateFeedbackVertex##s)
#define FBM_SELECT_VERTEX_(s, p, g, a, b, c, d) FBM_ENTRY_(Vertex, s, crStateSelectVertex##s)

// In each set: RasterPos (where present), Rect, TexCoord, Vertex, each family in slot order.
const FeedbackSlotEntry g_aRenderSlots[] = {
    CR_FORMS_POSITION(FBM_RENDER_RASTERPOS_) CR_FORMS_RECT(FBM_PASS_RECT_) CR_FORMS_TEXCOORD(FBM_PASS_TEXCOORD_)
    CR_FORMS_POSITION(FBM_PASS_VERTEX_)};
const FeedbackSlotEntry g_aFeedbackSlots[] = {
    CR_FORMS_RECT(FBM_FEEDBACK_RECT_) CR_FORMS_TEXCOORD(FBM_FEEDBACK_TEXCOORD_)
    CR_FORMS_POSITION(FBM_FEEDBACK_VERTEX_)};
const FeedbackSlotEntry g_aSelectSlots[] = {
    CR_FORMS_POSITION(FBM_SELECT_RASTERPOS_) CR_FORMS_RECT(FBM_SELECT_RECT_) CR_FORMS_TEXCOORD(FBM_PASS_TEXCOORD_)
    CR_FORMS_POSITION(FBM_SELECT_VERTEX_)};
static_assert(std::size(g_aRenderSlots) == 88 && std::size(g_aFeedbackSlots) == 64 && std::size(g_aSelectSlots) == 88);

template <size_t N>
void feedbackspuInstall(const FeedbackSlotEntry (&set)[N])
{
    for (const FeedbackSlotEntry &e : set)
    {
        SPUSlotFunction const old = crSPUGetSlot(&feedback_spu.selfDispatch, e.slot);
        // A slot that already holds the function needs no change (and must not turn every
        // other slot holding it into something else).
        if (old != e.fn)
            crSPUChangeInterface(&feedback_spu.selfDispatch, old, e.fn);
    }
}

} // namespace

void feedbackspuInstallSlots(GLenum mode)
{
    if (mode == GL_RENDER)
        feedbackspuInstall(g_aRenderSlots);
    else if (mode == GL_FEEDBACK)
        feedbackspuInstall(g_aFeedbackSlots);
    else if (mode == GL_SELECT)
        feedbackspuInstall(g_aSelectSlots);
}

GLint APIENTRY feedbackspu_RenderMode(GLenum mode)
{
    feedback_spu.renderMode = mode;
    feedbackspuInstallSlots(mode);
    return crStateRenderMode(mode);
}

#undef FBM_SLOT_
#undef FBM_ENTRY_
#undef FBM_RENDER_RASTERPOS_
#undef FBM_SELECT_RASTERPOS_
#undef FBM_PASS_RECT_
#undef FBM_FEEDBACK_RECT_
#undef FBM_SELECT_RECT_
#undef FBM_PASS_TEXCOORD_
#undef FBM_FEEDBACK_TEXCOORD_
#undef FBM_PASS_VERTEX_
#undef FBM_FEEDBACK_VERTEX_
#undef FBM_SELECT_VERTEX_
