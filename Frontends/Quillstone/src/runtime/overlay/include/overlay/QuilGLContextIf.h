// The GL context the capability probe, the textures and the programs work in: whether the host
// has OpenGL at all, making the context current, and looking up GL entry points by name.
// The program passes its Qt GL widgets' contexts; the tests pass an off-screen software one.
#pragma once

class QGLContext;

class QuilGLContextIf
{
public:
    virtual ~QuilGLContextIf() = default;

    /** Whether the host offers OpenGL at all. */
    virtual bool hasOpenGL() const = 0;
    /** Makes the context current in the calling thread; false when there is none. */
    virtual bool makeCurrent() = 0;
    /** The address of a GL function of the current context, or null when it has none. */
    virtual void *getProcAddress(const char *pszName) = 0;
};

/** A Qt GL context (QGLContext) seen through the interface; it does not own the context. */
class QuilQGLContextIf final : public QuilGLContextIf
{
public:
    explicit QuilQGLContextIf(QGLContext *pContext) : m_pContext(pContext) {}

    bool hasOpenGL() const override;
    bool makeCurrent() override;
    void *getProcAddress(const char *pszName) override;

private:
    QGLContext *m_pContext;
};
