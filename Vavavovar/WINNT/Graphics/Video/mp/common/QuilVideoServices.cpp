// The driver's services table: one per driver image, installed at start.
#include <quilvideo/QuilVideoServices.h>

namespace {

const QuilVideoServices *g_pQuilVideoServices = nullptr;

} // namespace

void QuilVideoSetServices(const QuilVideoServices *pServices) noexcept
{
    g_pQuilVideoServices = pServices;
}

const QuilVideoServices *QuilVideoGetServices() noexcept
{
    return g_pQuilVideoServices;
}
