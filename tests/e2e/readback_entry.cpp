// Test entry to the read-back mode, which no command line reaches: runs
// the device job in MODE_READ_BACK into the file named by the argument.
#include "transfer/transfer.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    run_device_job(MODE_READ_BACK, argv[1]);
    return 0;
}
