// When the program ends, the engine writes out what the tests read: the
// last vendor commands, the target memory, and any handle left unreleased.
#include "sim/win/engine.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_DETACH) return TRUE;
    Engine& state = engine_state();
    if (!state.ready) return TRUE;
    engine_flush_log(state);
    engine_save_memory(state);
    if (!state.sets.empty()) engine_trace(state, "left open: %u device information sets", unsigned(state.sets.size()));
    if (!state.interfaces.empty()) {
        engine_trace(state, "left open: %u WinUSB interface handles", unsigned(state.interfaces.size()));
    }
    return TRUE;
}
