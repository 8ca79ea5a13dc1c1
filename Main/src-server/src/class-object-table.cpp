// The server's class-object table.
//
// Interim: the process keeps its class objects here until the cross-process transport serves
// them; that transport's registration, resume, suspend and revoke calls replace these bodies.
#include <server/class-object-table.h>
#include <server/server-main.h>

#include <mutex>

namespace {

class LocalClassObjectTable final : public ClassObjectTable
{
public:
    HRESULT registerSuspended(REFCLSID, IUnknown *pClassObject) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_pClassObject)
            return E_FAIL;
        pClassObject->AddRef();
        m_pClassObject = pClassObject;
        return S_OK;
    }
    HRESULT resume() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_fServing = true;
        return S_OK;
    }
    HRESULT suspend() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_fServing = false;
        return S_OK;
    }
    void revokeAll() override
    {
        IUnknown *pClassObject = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            pClassObject = m_pClassObject;
            m_pClassObject = nullptr;
            m_fServing = false;
        }
        if (pClassObject)
            pClassObject->Release();
    }

private:
    std::mutex m_mutex;
    IUnknown *m_pClassObject = nullptr;
    bool m_fServing = false;
};

} // namespace

ClassObjectTable &serverClassObjectTable()
{
    static LocalClassObjectTable s_table;
    return s_table;
}
