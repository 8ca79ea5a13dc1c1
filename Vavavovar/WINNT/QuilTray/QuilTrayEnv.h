// What the tray's frame hands its components: the stop signal, the environment with the
// display interface, and the component table's entry. No window-system header.
#pragma once

#include <cstdint>

struct QuilDispIf;

/** The components' stop signal: set once, stays set; a descriptor that polls readable then. */
class QuilTrayStopEvent
{
public:
    QuilTrayStopEvent();
    ~QuilTrayStopEvent();
    QuilTrayStopEvent(const QuilTrayStopEvent &) = delete;
    QuilTrayStopEvent &operator=(const QuilTrayStopEvent &) = delete;

    bool valid() const { return m_fd >= 0; }
    void set();
    bool isSet() const;
    /** Waits up to cMs (0xFFFFFFFF: no limit); true when set. */
    bool wait(uint32_t cMs) const;
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

/** What every component reads; written before the first component starts. */
struct QuilTrayEnv
{
    void *hInstance = nullptr;
    QuilTrayStopEvent *pStop = nullptr;
    QuilDispIf *pDispIf = nullptr;   ///< in mode 2 (older driver model) when the components start
    uint32_t uOsMajor = 6;           ///< the OS major version the tray acts on
};

/** One entry of the component table. */
struct QuilTrayComponent
{
    const char *pszName;
    int (*pfnInit)(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread);
    int (*pfnThread)(void *pInstance);
    void (*pfnDestroy)(const QuilTrayEnv *pEnv, void *pInstance);
};

/** Hides and shows the pointer once in the input state of the window under it, so that the
 *  shell draws it again (after the tool window is made, and when the host's mouse changes). */
void quilTrayCursorRefresh();

// The display and seamless components.
int quilTrayDisplayInit(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread);
int quilTrayDisplayThread(void *pInstance);
void quilTrayDisplayDestroy(const QuilTrayEnv *pEnv, void *pInstance);
int quilTraySeamlessInit(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread);
int quilTraySeamlessThread(void *pInstance);
void quilTraySeamlessDestroy(const QuilTrayEnv *pEnv, void *pInstance);
/** The seamless messages of the tool window and the hook's notice (main thread). */
void quilTraySeamlessOn();
void quilTraySeamlessOff();
void quilTraySeamlessCheckRegion();
