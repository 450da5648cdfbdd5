// One complete use of the probe, from discovery to release and pause: all
// the command line needs of the transfer code.
#pragma once

enum class JobMode {
    download,   // sends the image at path to the load address, then the finish command
    read_back,  // copies target memory from the load address into the file at path
};

// Returns true when the job did its work, false when it printed a failure
// (or a pipe query failed silently). The pause comes before the return.
bool run_device_job(JobMode mode, const char* path);
