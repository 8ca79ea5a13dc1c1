// The one application filter behind the retranslation mix-in of objects that are not widgets.
#include <widgets/QIWithRetranslateUI.h>

#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

std::vector<QIRetranslateLink *> &retranslateLinks()
{
    static std::vector<QIRetranslateLink *> s_links;
    return s_links;
}

class QIRetranslateFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::LanguageChange)
        {
            /* A retranslation may make or delete linked objects: run those linked now and still there. */
            const std::vector<QIRetranslateLink *> links = retranslateLinks();
            for (QIRetranslateLink *pLink : links)
            {
                const std::vector<QIRetranslateLink *> &live = retranslateLinks();
                if (std::find(live.begin(), live.end(), pLink) != live.end())
                    pLink->retranslate();
            }
        }
        return QObject::eventFilter(pObject, pEvent);
    }
};

/** Installs the filter on the application the first time an object links while one exists. */
void ensureRetranslateFilter()
{
    static QPointer<QIRetranslateFilter> s_pFilter;
    if (!s_pFilter && qApp)
    {
        s_pFilter = new QIRetranslateFilter(qApp);
        qApp->installEventFilter(s_pFilter);
    }
}

} // namespace

QIRetranslateLink::QIRetranslateLink(std::function<void()> retranslate)
    : m_retranslate(std::move(retranslate))
{
    ensureRetranslateFilter();
    retranslateLinks().push_back(this);
}

QIRetranslateLink::~QIRetranslateLink()
{
    std::vector<QIRetranslateLink *> &links = retranslateLinks();
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
}
