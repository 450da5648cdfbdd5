#include <cstdio>
#include <cstdlib>

#include "transfer/pause.h"

void pause_for_key() {
    // The command interpreter writes its prompt straight to the console:
    // flush ours first so the order on screen and in pipes is kept.
    std::fflush(stdout);
    std::system("PAUSE");
}
