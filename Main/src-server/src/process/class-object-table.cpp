// The server's class-object table: the transport's local-server registration.
#include <server/process/class-object-table.h>
#include <server/process/server-main.h>

#include <com/activation.h>
#include <com/local-server.h>

#include <mutex>
#include <vector>

namespace {

class TransportClassObjectTable final : public ClassObjectTable
{
public:
    HRESULT registerSuspended(REFCLSID rclsid, IUnknown *pClassObject) override
    {
        DWORD dwCookie = 0;
        HRESULT const hrc = CoRegisterClassObject(rclsid, pClassObject, CLSCTX_LOCAL_SERVER,
                                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &dwCookie);
        if (SUCCEEDED(hrc))
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_cookies.push_back(dwCookie);
        }
        return hrc;
    }
    /** Binds the endpoint, after waiting for the home folder's instance lock the first time. */
    HRESULT resume() override { return CoResumeClassObjects(); }
    /** Closes the endpoint; the instance lock stays with this process until it ends. */
    HRESULT suspend() override { return CoSuspendClassObjects(); }
    void revokeAll() override
    {
        std::vector<DWORD> cookies;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            cookies.swap(m_cookies);
        }
        for (DWORD dwCookie : cookies)
            CoRevokeClassObject(dwCookie);
    }

private:
    std::mutex m_mutex;
    std::vector<DWORD> m_cookies;
};

} // namespace

ClassObjectTable &serverClassObjectTable()
{
    static TransportClassObjectTable s_table;
    return s_table;
}
