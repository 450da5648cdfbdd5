// Test entry to the read-back mode, which no command line reaches: runs
// the device job in read-back mode into the file named by the argument.
#include "transfer/device_job.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    return run_device_job(JobMode::read_back, argv[1]) ? 0 : 1;
}
