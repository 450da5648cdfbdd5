// The soak runs' shared plan: random image sizes and faults, and the one
// judgement every download must pass: the finish is sent only for an image
// that arrived whole, and a download nothing went wrong with is finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/probe_model.h"

enum class SoakFault { none, fail_transfer, short_reply, long_reply, garbage_reply, empty_reply, forged_reply, unplug };
const char* soak_fault_name(SoakFault fault);

struct SoakPlan {
    size_t image_size = 0;
    SoakFault fault = SoakFault::none;
    unsigned at = 0;  // the fault's transfer or vendor command number, from 1
    std::vector<uint8_t> forged;  // forged_reply: never a valid-looking reply
};

// The number of runs: DAPLOAD_SOAK_RUNS if set, else fallback.
unsigned soak_runs(unsigned fallback);

// A plan with an image of up to largest bytes and, most of the time, one
// fault somewhere inside the download (faults is the subset to choose from).
SoakPlan soak_plan(std::mt19937& random, size_t largest, const std::vector<SoakFault>& faults);

// The plan's fault as the probe model's fault settings.
ProbeFaults soak_faults(const SoakPlan& plan);

// Whether the fault keeps the finish from reaching the probe: it lies
// within the image's writes (or, for a failed transfer, is the finish's
// own request).
bool soak_fault_strikes(const SoakPlan& plan);

// What one download did: commands as the probe logged them, and target
// memory from the load address.
struct SoakOutcome {
    bool finished = false;     // the probe received the finish
    bool whole = false;        // target memory holds the image
    bool ordered = false;      // the commands were the image's writes in order, then at most one finish
};
SoakOutcome soak_judge(const std::vector<ProbeCommand>& log, const std::vector<uint8_t>& memory,
                       const std::vector<uint8_t>& image);

// The same from dapsim's text log ("write 0x1b040000 128", "finish").
std::vector<ProbeCommand> soak_parse_log(const std::string& text);

// Running totals for the closing figures.
struct SoakTotals {
    unsigned runs = 0;
    unsigned faults_struck = 0;
    unsigned finished = 0;
    unsigned data_lost = 0;  // finished without the whole image, or left unfinished with nothing wrong
    unsigned disordered = 0;
};

// Adds one run to the totals; returns a description of what went wrong, or "".
std::string soak_account(SoakTotals& totals, const SoakPlan& plan, const SoakOutcome& outcome);

std::string soak_summary(const char* transport, const SoakTotals& totals);
