// The Qt side of the context interface: a QGLContext seen through it, and the temporary
// context of a hidden GL widget for callers that have none.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilGLContextIf.h>

#include <QGLContext>
#include <QGLFormat>
#include <QGLWidget>

#include <memory>

bool QuilQGLContextIf::hasOpenGL() const
{
    return QGLFormat::hasOpenGL();
}

bool QuilQGLContextIf::makeCurrent()
{
    if (!m_pContext || !m_pContext->isValid())
        return false;
    m_pContext->makeCurrent();
    return true;
}

void *QuilQGLContextIf::getProcAddress(const char *pszName)
{
    return m_pContext ? reinterpret_cast<void *>(m_pContext->getProcAddress(QString::fromLatin1(pszName))) : nullptr;
}

struct QuilGLTmpContext::Data
{
    std::unique_ptr<QGLWidget> pWidget;
    std::unique_ptr<QuilQGLContextIf> pContext;
};

QuilGLTmpContext::QuilGLTmpContext()
    : m_pData(new Data)
{
    if (QGLFormat::hasOpenGL())
    {
        m_pData->pWidget = std::make_unique<QGLWidget>();
        m_pData->pContext = std::make_unique<QuilQGLContextIf>(const_cast<QGLContext *>(m_pData->pWidget->context()));
    }
}

QuilGLTmpContext::~QuilGLTmpContext()
{
    delete m_pData;
}

QuilGLContextIf *QuilGLTmpContext::makeCurrent()
{
    if (!m_pData->pWidget)
        return nullptr;
    m_pData->pWidget->makeCurrent();
    return m_pData->pContext.get();
}
