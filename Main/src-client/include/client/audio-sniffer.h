// AudioSniffer: the console's side of the "MainAudioSniffer" driver, made by the console's
// init and deleted by its uninit.
#pragma once

#include <client/driver-link.h>

class Console;

class AudioSniffer : public DriverLinkTarget
{
public:
    explicit AudioSniffer(Console *pConsole) noexcept : mConsole(pConsole) {}

    Console *console() const noexcept { return mConsole; }

private:
    Console *mConsole;
};
