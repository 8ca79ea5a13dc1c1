// The dispatch adapter's side of the locked-array packet: what the host does with it. Element
// sizes come from the arrays as the host's GL has them (set by the pointer packets); each
// shipped block is kept in storage of the decoding thread and becomes that array's client
// pointer for the draws that follow, until the next lock replaces it.
#include "cr_error.h"
#include "cr_pixeldata.h"
#include "spu_dispatch_table.h"

#include "unpack_dispatch.h"

#include <array>
#include <vector>

namespace {

using crunpack::t_dispatch;

/** Storage beyond this is refused: a guest cannot make the host hold more for one array. */
constexpr uint64_t kMaxLockedBytes = 64u << 20;

struct LockedArrayLayout
{
    GLint size;
    GLenum type;
    GLint normalized;
};

thread_local std::array<LockedArrayLayout, CR_UNPACK_CLIENT_ARRAYS> t_layouts;
thread_local std::array<std::vector<unsigned char>, CR_UNPACK_CLIENT_ARRAYS> t_storage;

GLint glInteger(GLenum pname)
{
    GLint v = 0;
    t_dispatch->GetIntegerv(pname, &v);
    return v;
}

/** Runs fn with texture unit u as the client-active one, then restores the host's. */
template <class Fn>
void onClientUnit(int u, Fn fn)
{
    GLint const active = glInteger(GL_CLIENT_ACTIVE_TEXTURE_ARB);
    t_dispatch->ClientActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(u));
    fn();
    t_dispatch->ClientActiveTextureARB(static_cast<GLenum>(active));
}

LockedArrayLayout queryLayout(GLint index)
{
    switch (index)
    {
        case 0: return { glInteger(GL_VERTEX_ARRAY_SIZE), static_cast<GLenum>(glInteger(GL_VERTEX_ARRAY_TYPE)), 0 };
        case 1: return { glInteger(GL_COLOR_ARRAY_SIZE), static_cast<GLenum>(glInteger(GL_COLOR_ARRAY_TYPE)), 0 };
        case 2: return { 1, static_cast<GLenum>(glInteger(GL_FOG_COORDINATE_ARRAY_TYPE)), 0 };
        case 3:
            return { glInteger(GL_SECONDARY_COLOR_ARRAY_SIZE), static_cast<GLenum>(glInteger(GL_SECONDARY_COLOR_ARRAY_TYPE)),
                     0 };
        case 4: return { 1, GL_UNSIGNED_BYTE, 0 };
        case 5: return { 1, static_cast<GLenum>(glInteger(GL_INDEX_ARRAY_TYPE)), 0 };
        case 6: return { 3, static_cast<GLenum>(glInteger(GL_NORMAL_ARRAY_TYPE)), 0 };
        default: break;
    }
    LockedArrayLayout layout{};
    if (index < 15)
    {
        onClientUnit(index - 7, [&] {
            layout = { glInteger(GL_TEXTURE_COORD_ARRAY_SIZE), static_cast<GLenum>(glInteger(GL_TEXTURE_COORD_ARRAY_TYPE)),
                       0 };
        });
        return layout;
    }
    GLuint const attr = static_cast<GLuint>(index - 15);
    GLint v = 0;
    t_dispatch->GetVertexAttribivARB(attr, GL_VERTEX_ATTRIB_ARRAY_SIZE_ARB, &v);
    layout.size = v;
    t_dispatch->GetVertexAttribivARB(attr, GL_VERTEX_ATTRIB_ARRAY_TYPE_ARB, &v);
    layout.type = static_cast<GLenum>(v);
    t_dispatch->GetVertexAttribivARB(attr, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED_ARB, &v);
    layout.normalized = v;
    return layout;
}

GLint APIENTRY lockedElementSize(GLint index)
{
    LockedArrayLayout const layout = queryLayout(index);
    t_layouts[static_cast<size_t>(index)] = layout;
    return layout.size > 0 ? layout.size * crComponentSize(layout.type) : 0;
}

/** Points array index at p, with no array buffer bound so that p is an address. */
void pointArrayAt(GLint index, const LockedArrayLayout &l, const void *p)
{
    GLint const arrayBuffer = glInteger(GL_ARRAY_BUFFER_BINDING_ARB);
    t_dispatch->BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    switch (index)
    {
        case 0: t_dispatch->VertexPointer(l.size, l.type, 0, p); break;
        case 1: t_dispatch->ColorPointer(l.size, l.type, 0, p); break;
        case 2: t_dispatch->FogCoordPointerEXT(l.type, 0, p); break;
        case 3: t_dispatch->SecondaryColorPointerEXT(l.size, l.type, 0, p); break;
        case 4: t_dispatch->EdgeFlagPointer(0, p); break;
        case 5: t_dispatch->IndexPointer(l.type, 0, p); break;
        case 6: t_dispatch->NormalPointer(l.type, 0, p); break;
        default:
            if (index < 15)
                onClientUnit(index - 7, [&] { t_dispatch->TexCoordPointer(l.size, l.type, 0, p); });
            else
                t_dispatch->VertexAttribPointerARB(static_cast<GLuint>(index - 15), l.size, l.type,
                                                   l.normalized ? GL_TRUE : GL_FALSE, 0, p);
    }
    t_dispatch->BindBufferARB(GL_ARRAY_BUFFER_ARB, static_cast<GLuint>(arrayBuffer));
}

/** Keeps elements first .. first + count - 1 at their place in the thread's storage. */
void APIENTRY lockedArray(GLint index, GLint first, GLsizei count, const void *elements)
{
    LockedArrayLayout const &layout = t_layouts[static_cast<size_t>(index)];
    auto const cbElement = static_cast<uint64_t>(layout.size * crComponentSize(layout.type));
    uint64_t const cbNeeded = (static_cast<uint64_t>(first) + static_cast<uint64_t>(count)) * cbElement;
    if (first < 0 || !cbElement || cbNeeded > kMaxLockedBytes)
    {
        crWarning("crUnpack: locked array %d of elements %d + %d not kept", index, first, count);
        return;
    }
    std::vector<unsigned char> &storage = t_storage[static_cast<size_t>(index)];
    storage.assign(cbNeeded, 0);
    memcpy(storage.data() + static_cast<uint64_t>(first) * cbElement, elements, static_cast<size_t>(count) * cbElement);
    pointArrayAt(index, layout, storage.data());
}

} // namespace

void crunpack::fillLockedArraysFromDispatch(CRUnpackCoreTable &core)
{
    core.ClientArrayElementSize = lockedElementSize;
    core.LockedArray = lockedArray;
}
