// The dispatch adapter for the hand-written packets. Queries (CreateContext, WindowCreate,
// GetBufferSubDataARB, AreTexturesResident, GetCompressedTexImageARB, ReadPixels,
// GetTexImage, the program and shader queries) need a host that answers; they stay null here.
#include "cr_unpack_table.h"
#include "spu_dispatch_table.h"

#include "unpack_dispatch.h"

// The table's entries are plain function pointers without a context argument, so the adapters find
// their target here. Each thread has its own pointer, null until set, and
// crUnpackTableFromDispatch sets it only for the thread that calls it. Packets therefore have to
// be decoded on that thread, or on one whose pointer has been set too.
thread_local SPUDispatchTable *crunpack::t_dispatch;

namespace {

using crunpack::t_dispatch;

// The slot is looked up at each call, so a slot changed in the dispatch table later takes effect
// without filling the unpack table again. These written-out adapters need only arguments that
// convert to the slot's parameters, whereas Forward takes over the slot's exact signature.
void APIENTRY adaptBegin(GLenum mode) { t_dispatch->Begin(mode); }
void APIENTRY adaptEnd() { t_dispatch->End(); }
// Both pointers pass through uncopied, so they are valid for the slot only as long as the caller
// keeps the memory behind them.
void APIENTRY adaptBoundsInfoCR(const GLint *bounds, const GLbyte *payload, GLint len, GLint num_opcodes)
{
    t_dispatch->BoundsInfoCR(bounds, payload, len, num_opcodes);
}
void APIENTRY adaptWindowVisibleRegion(GLint window, GLint count, const GLint *rects)
{
    t_dispatch->WindowVisibleRegion(window, count, rects);
}
// Size and data go on unchecked, and a null data pointer is passed as null. Any bounds check
// against the message has to happen before this point.
void APIENTRY adaptBufferDataARB(GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage)
{
    t_dispatch->BufferDataARB(target, size, data, usage);
}
void APIENTRY adaptBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data)
{
    t_dispatch->BufferSubDataARB(target, offset, size, data);
}
// The names must already be in the host's order, since the adapter neither converts nor counts
// them.
void APIENTRY adaptDeleteBuffersARB(GLsizei n, const GLuint *names) { t_dispatch->DeleteBuffersARB(n, names); }
void APIENTRY adaptDeleteFencesNV(GLsizei n, const GLuint *names) { t_dispatch->DeleteFencesNV(n, names); }
void APIENTRY adaptDeleteQueriesARB(GLsizei n, const GLuint *names) { t_dispatch->DeleteQueriesARB(n, names); }
void APIENTRY adaptVonnetParametervCR(GLenum target, GLenum type, GLsizei count, const GLvoid *values)
{
    t_dispatch->VonnetParametervCR(target, type, count, values);
}

/** Forwards an entry to the dispatch slot of the same type, on the decoding thread's table. */
template <auto Slot>
struct Forward;

// The argument types are deduced from the member pointer. The primary template has no definition,
// so a slot that is not a void function of this calling convention fails to compile instead of
// being forwarded wrongly.
template <class... A, void (APIENTRY *SPUDispatchTable::*Slot)(A...)>
struct Forward<Slot>
{
    // Only the member pointer is fixed at compile time; the function itself is read from the table
    // on each call. A decoder's null test sees this wrapper, which is never null, and not the slot
    // behind it, so the slot must be filled before a packet arrives for it.
    static void APIENTRY call(A... args) { (t_dispatch->*Slot)(args...); }
};

} // namespace

// Fills the table so that each entry set below leads back into the dispatch table through
// t_dispatch. The result does not hold the dispatch pointer itself, so it works only together with
// the pointer of the decoding thread.
void crUnpackTableFromDispatch(CRUnpackTable *table, SPUDispatchTable *dispatch)
{
    *table = CRUnpackTable();
    // The pointer is stored and nothing is copied, so the dispatch table has to outlive the
    // decoding. A second call on this thread with another dispatch also redirects the tables
    // filled earlier, because they all read the same variable.
    crunpack::t_dispatch = dispatch;
    // A reference, so the assignments below write into the caller's table.
    CRUnpackCoreTable &core = table->core;
    core.Begin = adaptBegin;
    core.End = adaptEnd;
    core.BoundsInfoCR = adaptBoundsInfoCR;
    core.WindowVisibleRegion = adaptWindowVisibleRegion;
    core.BufferDataARB = adaptBufferDataARB;
    core.BufferSubDataARB = adaptBufferSubDataARB;
    core.DeleteBuffersARB = adaptDeleteBuffersARB;
    core.DeleteFencesNV = adaptDeleteFencesNV;
    core.DeleteQueriesARB = adaptDeleteQueriesARB;
    core.VonnetParametervCR = adaptVonnetParametervCR;
    // Naming the slot as a template argument gives each entry a function of its own. The
    // assignment compiles only when the slot's signature equals the entry's, which catches a line
    // that pairs functions with different parameters, but not one that swaps two of the same type,
    // such as Map1d's neighbours in other groups or TexEnvfv and TexGenfv.
    core.TexImage1D = Forward<&SPUDispatchTable::TexImage1D>::call;
    core.TexImage2D = Forward<&SPUDispatchTable::TexImage2D>::call;
    core.TexImage3D = Forward<&SPUDispatchTable::TexImage3D>::call;
    // The EXT form keeps its own slot and is not folded into TexImage3D.
    core.TexImage3DEXT = Forward<&SPUDispatchTable::TexImage3DEXT>::call;
    core.TexSubImage1D = Forward<&SPUDispatchTable::TexSubImage1D>::call;
    core.TexSubImage2D = Forward<&SPUDispatchTable::TexSubImage2D>::call;
    core.TexSubImage3D = Forward<&SPUDispatchTable::TexSubImage3D>::call;
    core.CompressedTexImage1DARB = Forward<&SPUDispatchTable::CompressedTexImage1DARB>::call;
    core.CompressedTexImage2DARB = Forward<&SPUDispatchTable::CompressedTexImage2DARB>::call;
    core.CompressedTexImage3DARB = Forward<&SPUDispatchTable::CompressedTexImage3DARB>::call;
    core.CompressedTexSubImage1DARB = Forward<&SPUDispatchTable::CompressedTexSubImage1DARB>::call;
    core.CompressedTexSubImage2DARB = Forward<&SPUDispatchTable::CompressedTexSubImage2DARB>::call;
    core.CompressedTexSubImage3DARB = Forward<&SPUDispatchTable::CompressedTexSubImage3DARB>::call;
    core.TexEnvfv = Forward<&SPUDispatchTable::TexEnvfv>::call;
    core.TexEnviv = Forward<&SPUDispatchTable::TexEnviv>::call;
    core.TexGendv = Forward<&SPUDispatchTable::TexGendv>::call;
    core.TexGenfv = Forward<&SPUDispatchTable::TexGenfv>::call;
    core.TexGeniv = Forward<&SPUDispatchTable::TexGeniv>::call;
    core.TexParameterfv = Forward<&SPUDispatchTable::TexParameterfv>::call;
    core.TexParameteriv = Forward<&SPUDispatchTable::TexParameteriv>::call;
    core.DeleteTextures = Forward<&SPUDispatchTable::DeleteTextures>::call;
    core.PrioritizeTextures = Forward<&SPUDispatchTable::PrioritizeTextures>::call;
    core.DrawPixels = Forward<&SPUDispatchTable::DrawPixels>::call;
    core.Bitmap = Forward<&SPUDispatchTable::Bitmap>::call;
    core.ZPixCR = Forward<&SPUDispatchTable::ZPixCR>::call;
    core.Lightfv = Forward<&SPUDispatchTable::Lightfv>::call;
    core.Lightiv = Forward<&SPUDispatchTable::Lightiv>::call;
    core.LightModelfv = Forward<&SPUDispatchTable::LightModelfv>::call;
    core.LightModeliv = Forward<&SPUDispatchTable::LightModeliv>::call;
    core.Materialfv = Forward<&SPUDispatchTable::Materialfv>::call;
    core.Materialiv = Forward<&SPUDispatchTable::Materialiv>::call;
    core.Fogfv = Forward<&SPUDispatchTable::Fogfv>::call;
    core.Fogiv = Forward<&SPUDispatchTable::Fogiv>::call;
    core.PointParameterfvARB = Forward<&SPUDispatchTable::PointParameterfvARB>::call;
    core.PointParameteriv = Forward<&SPUDispatchTable::PointParameteriv>::call;
    core.CombinerParameterfvNV = Forward<&SPUDispatchTable::CombinerParameterfvNV>::call;
    core.CombinerParameterivNV = Forward<&SPUDispatchTable::CombinerParameterivNV>::call;
    core.CombinerStageParameterfvNV = Forward<&SPUDispatchTable::CombinerStageParameterfvNV>::call;
    core.LoadMatrixd = Forward<&SPUDispatchTable::LoadMatrixd>::call;
    core.LoadMatrixf = Forward<&SPUDispatchTable::LoadMatrixf>::call;
    core.MultMatrixd = Forward<&SPUDispatchTable::MultMatrixd>::call;
    core.MultMatrixf = Forward<&SPUDispatchTable::MultMatrixf>::call;
    // The transpose forms go to slots of their own; no matrix is transposed on the way.
    core.LoadTransposeMatrixdARB = Forward<&SPUDispatchTable::LoadTransposeMatrixdARB>::call;
    core.LoadTransposeMatrixfARB = Forward<&SPUDispatchTable::LoadTransposeMatrixfARB>::call;
    core.MultTransposeMatrixdARB = Forward<&SPUDispatchTable::MultTransposeMatrixdARB>::call;
    core.MultTransposeMatrixfARB = Forward<&SPUDispatchTable::MultTransposeMatrixfARB>::call;
    core.ClipPlane = Forward<&SPUDispatchTable::ClipPlane>::call;
    core.PolygonStipple = Forward<&SPUDispatchTable::PolygonStipple>::call;
    // NewList and EndList are forwarded like any other call. Nothing here tracks whether a list is
    // open, so that state belongs to the dispatch side.
    core.NewList = Forward<&SPUDispatchTable::NewList>::call;
    core.EndList = Forward<&SPUDispatchTable::EndList>::call;
    // decodeCallLists passes names from a temporary vector that is freed when the decoder returns,
    // so the slot must read them during the call. For a bad type or a negative count, that vector
    // is empty while n and type arrive unchanged.
    core.CallLists = Forward<&SPUDispatchTable::CallLists>::call;
    // The points also sit in a temporary vector, already in the host's order. When an order or
    // stride is below 1 the decoder requires no points, and the slot still gets the call with the
    // values as sent.
    core.Map1d = Forward<&SPUDispatchTable::Map1d>::call;
    core.Map1f = Forward<&SPUDispatchTable::Map1f>::call;
    core.Map2d = Forward<&SPUDispatchTable::Map2d>::call;
    core.Map2f = Forward<&SPUDispatchTable::Map2f>::call;
    // The last argument is either a temporary array of values or an offset into the bound unpack
    // buffer, depending on the packet's no-data flag. The slot cannot tell them apart by the
    // argument alone.
    core.PixelMapfv = Forward<&SPUDispatchTable::PixelMapfv>::call;
    core.PixelMapuiv = Forward<&SPUDispatchTable::PixelMapuiv>::call;
    core.PixelMapusv = Forward<&SPUDispatchTable::PixelMapusv>::call;
    // The pointer given to these array entries is a 32-bit word widened to a pointer: a word of 64
    // arrives as address 64. It is an offset into a bound buffer object and must not be read as
    // host memory.
    core.VertexPointer = Forward<&SPUDispatchTable::VertexPointer>::call;
    core.ColorPointer = Forward<&SPUDispatchTable::ColorPointer>::call;
    core.SecondaryColorPointerEXT = Forward<&SPUDispatchTable::SecondaryColorPointerEXT>::call;
    core.TexCoordPointer = Forward<&SPUDispatchTable::TexCoordPointer>::call;
    core.NormalPointer = Forward<&SPUDispatchTable::NormalPointer>::call;
    core.IndexPointer = Forward<&SPUDispatchTable::IndexPointer>::call;
    core.FogCoordPointerEXT = Forward<&SPUDispatchTable::FogCoordPointerEXT>::call;
    core.EdgeFlagPointer = Forward<&SPUDispatchTable::EdgeFlagPointer>::call;
    core.InterleavedArrays = Forward<&SPUDispatchTable::InterleavedArrays>::call;
    core.VertexAttribPointerARB = Forward<&SPUDispatchTable::VertexAttribPointerARB>::call;
    core.VertexAttribPointerNV = Forward<&SPUDispatchTable::VertexAttribPointerNV>::call;
    // The indices are either a copy that lives for the call or an offset into a bound buffer, so a
    // slot that defers the draw has to copy the list first.
    core.DrawElements = Forward<&SPUDispatchTable::DrawElements>::call;
    core.DrawRangeElements = Forward<&SPUDispatchTable::DrawRangeElements>::call;
    // This entry alone completes only a lock packet without arrays. With arrays, decodeLockArrays
    // also needs ClientArrayElementSize, which none of the assignments in this list provides.
    core.LockArraysEXT = Forward<&SPUDispatchTable::LockArraysEXT>::call;
    core.ExecuteProgramNV = Forward<&SPUDispatchTable::ExecuteProgramNV>::call;
    core.LoadProgramNV = Forward<&SPUDispatchTable::LoadProgramNV>::call;
    core.ProgramStringARB = Forward<&SPUDispatchTable::ProgramStringARB>::call;
    core.ProgramNamedParameter4fNV = Forward<&SPUDispatchTable::ProgramNamedParameter4fNV>::call;
    core.ProgramNamedParameter4dNV = Forward<&SPUDispatchTable::ProgramNamedParameter4dNV>::call;
    core.ProgramParameters4fvNV = Forward<&SPUDispatchTable::ProgramParameters4fvNV>::call;
    core.ProgramParameters4dvNV = Forward<&SPUDispatchTable::ProgramParameters4dvNV>::call;
    core.DeleteProgramsARB = Forward<&SPUDispatchTable::DeleteProgramsARB>::call;
    core.VertexAttrib4NbvARB = Forward<&SPUDispatchTable::VertexAttrib4NbvARB>::call;
    core.VertexAttrib4NivARB = Forward<&SPUDispatchTable::VertexAttrib4NivARB>::call;
    core.VertexAttrib4NsvARB = Forward<&SPUDispatchTable::VertexAttrib4NsvARB>::call;
    core.VertexAttrib4NubvARB = Forward<&SPUDispatchTable::VertexAttrib4NubvARB>::call;
    core.VertexAttrib4NuivARB = Forward<&SPUDispatchTable::VertexAttrib4NuivARB>::call;
    core.VertexAttrib4NusvARB = Forward<&SPUDispatchTable::VertexAttrib4NusvARB>::call;
    core.VertexAttrib4bvARB = Forward<&SPUDispatchTable::VertexAttrib4bvARB>::call;
    core.VertexAttrib4ivARB = Forward<&SPUDispatchTable::VertexAttrib4ivARB>::call;
    core.VertexAttrib4ubvARB = Forward<&SPUDispatchTable::VertexAttrib4ubvARB>::call;
    core.VertexAttrib4uivARB = Forward<&SPUDispatchTable::VertexAttrib4uivARB>::call;
    core.VertexAttrib4usvARB = Forward<&SPUDispatchTable::VertexAttrib4usvARB>::call;
    core.BindAttribLocation = Forward<&SPUDispatchTable::BindAttribLocation>::call;
    core.ShaderSource = Forward<&SPUDispatchTable::ShaderSource>::call;
    // Uniform entries differ in component count and value type, and the 1fv to 4fv forms share one
    // signature. The compiler therefore cannot notice a mix-up between them, so entry and slot
    // names have to be kept matching by eye.
    core.Uniform1fv = Forward<&SPUDispatchTable::Uniform1fv>::call;
    core.Uniform2fv = Forward<&SPUDispatchTable::Uniform2fv>::call;
    core.Uniform3fv = Forward<&SPUDispatchTable::Uniform3fv>::call;
    core.Uniform4fv = Forward<&SPUDispatchTable::Uniform4fv>::call;
    core.Uniform1iv = Forward<&SPUDispatchTable::Uniform1iv>::call;
    core.Uniform2iv = Forward<&SPUDispatchTable::Uniform2iv>::call;
    core.Uniform3iv = Forward<&SPUDispatchTable::Uniform3iv>::call;
    core.Uniform4iv = Forward<&SPUDispatchTable::Uniform4iv>::call;
    core.UniformMatrix2fv = Forward<&SPUDispatchTable::UniformMatrix2fv>::call;
    core.UniformMatrix3fv = Forward<&SPUDispatchTable::UniformMatrix3fv>::call;
    core.UniformMatrix4fv = Forward<&SPUDispatchTable::UniformMatrix4fv>::call;
    // In the non-square forms 2x3 and 3x2 are different entries with the same signature, so the
    // digits must agree on both sides.
    core.UniformMatrix2x3fv = Forward<&SPUDispatchTable::UniformMatrix2x3fv>::call;
    core.UniformMatrix3x2fv = Forward<&SPUDispatchTable::UniformMatrix3x2fv>::call;
    core.UniformMatrix2x4fv = Forward<&SPUDispatchTable::UniformMatrix2x4fv>::call;
    core.UniformMatrix4x2fv = Forward<&SPUDispatchTable::UniformMatrix4x2fv>::call;
    core.UniformMatrix3x4fv = Forward<&SPUDispatchTable::UniformMatrix3x4fv>::call;
    core.UniformMatrix4x3fv = Forward<&SPUDispatchTable::UniformMatrix4x3fv>::call;
    core.DrawBuffers = Forward<&SPUDispatchTable::DrawBuffers>::call;
    core.DeleteFramebuffersEXT = Forward<&SPUDispatchTable::DeleteFramebuffersEXT>::call;
    core.DeleteRenderbuffersEXT = Forward<&SPUDispatchTable::DeleteRenderbuffersEXT>::call;
    // Both helpers have to run after the reset at the top, which would wipe out whatever they set.
    // This one receives only the core part and no dispatch argument, while t_dispatch has already
    // been set.
    crunpack::fillLockedArraysFromDispatch(core);
    // Takes the whole table, not just core, and runs last, so an entry it shared with the list
    // above would keep the value written here.
    crunpack::fillGeneratedFromDispatch(table);
}
