// When the program ends, the engine DLL writes out what the tests read: the
// last vendor commands, the target memory, and any handle left unreleased.
#include "sim/win/dll_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_DETACH) return TRUE;
    DllState& state = dll_state_as_is();
    if (!state.ready) return TRUE;
    dll_write_log(state);
    dll_write_memory(state);
    const Win32Engine& engine = state.engine;
    if (!engine.sets.empty()) dll_trace(state, "left open: %u device information sets", unsigned(engine.sets.size()));
    if (!engine.interfaces.empty()) {
        dll_trace(state, "left open: %u WinUSB interface handles", unsigned(engine.interfaces.size()));
    }
    return TRUE;
}
