// setupapi.dll and winusb.dll hold no code of their own: their export
// tables forward every name, to the probe engine or to Wine's own SetupAPI.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
