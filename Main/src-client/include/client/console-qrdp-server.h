// ConsoleQRDPServer: the console's glue to the remote display server module. Made with the
// console and deleted by its uninit; the server it starts comes with the remote display parts.
#pragma once

class Console;

class ConsoleQRDPServer
{
public:
    explicit ConsoleQRDPServer(Console *pConsole) noexcept : mConsole(pConsole) {}
    ConsoleQRDPServer(const ConsoleQRDPServer &) = delete;
    ConsoleQRDPServer &operator=(const ConsoleQRDPServer &) = delete;

    Console *console() const noexcept { return mConsole; }

private:
    Console *mConsole;
};
