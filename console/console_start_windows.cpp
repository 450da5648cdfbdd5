#include "console/console.h"

// A console write that fails ends no Windows process: nothing to set.
void console_start() {}
