#include <cstdlib>

#include "cli/cli.h"
#include "console/console.h"

// The exit status tells a script whether the action worked; the action has
// already printed why when it did not.
int main(int argc, char** argv) {
    console_start();
    return dispatch(argc, argv) ? EXIT_SUCCESS : EXIT_FAILURE;
}
