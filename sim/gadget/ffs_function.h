// One FunctionFS function: its mounted instance, ep0 with the thread that
// answers its events, and the endpoint files in descriptor order.
#pragma once

#include <string>
#include <vector>

#include "sim/gadget/ffs_descriptors.h"

struct FfsFunction {
    std::string instance;
    int ep0 = -1;
    std::vector<int> endpoints;  // endpoints[0] is ep1
};

// Mounts the instance at /dev/ffs-INSTANCE, writes the descriptors and
// the interface string, starts the ep0 event thread and opens the endpoint files. The
// function must already exist in configfs. False after a message on stderr.
bool start_ffs_function(const std::string& instance, FunctionKind kind, const std::string& interface_string,
                        FfsFunction* function);
