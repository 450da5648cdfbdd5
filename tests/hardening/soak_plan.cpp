/*
 * Draws random downloads with at most one fault each and decides whether each run ended
 * acceptably. A plan from soak_plan becomes the probe model's settings through soak_faults. After
 * the run, soak_judge checks the command log and the probe's memory against the image, and
 * soak_account weighs that outcome against what the plan excuses and adds it to the totals. A log
 * in text form has to go through soak_parse_log first. The generator and the totals belong to the
 * caller and carry over from run to run.
 */
#include "tests/hardening/soak_plan.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t LOAD_ADDRESS = 0x1B040000u;
constexpr size_t CHUNK = 128;

// Rounds up, so a partial last chunk counts as a write: 300 bytes take 3, 128 take 1, and an empty
// image takes none.
size_t write_commands(size_t image_size) {
    return (image_size + CHUNK - 1) / CHUNK;
}

}  // namespace

const char* soak_fault_name(SoakFault fault) {
    switch (fault) {
        case SoakFault::none: return "none";
        case SoakFault::fail_transfer: return "failed transfer";
        case SoakFault::short_reply: return "short reply";
        case SoakFault::long_reply: return "long reply";
        case SoakFault::garbage_reply: return "garbled reply";
        case SoakFault::empty_reply: return "empty reply";
        case SoakFault::forged_reply: return "forged reply";
        case SoakFault::unplug: return "unplug";
    }
    return "?";
}

unsigned soak_runs(unsigned fallback) {
    const char* text = std::getenv("DAPLOAD_SOAK_RUNS");
    if (text == nullptr || *text == '\0') return fallback;
    return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

SoakPlan soak_plan(std::mt19937& random, size_t largest, const std::vector<SoakFault>& faults) {
    SoakPlan plan;
    // Sizes around chunk boundaries are as likely as any other.
    const size_t chunks = std::uniform_int_distribution<size_t>(0, largest / CHUNK)(random);
    const int around = std::uniform_int_distribution<int>(-2, 2)(random);
    // Signed arithmetic keeps 0 chunks less 2 from wrapping to a huge size; it becomes 0. At the
    // other end, with largest at 4096, 32 chunks plus 2 is cut back to 4096.
    plan.image_size = std::min(largest, static_cast<size_t>(std::max<long>(0, static_cast<long>(chunks * CHUNK) + around)));
    // One run in five has no fault at all.
    if (faults.empty() || std::uniform_int_distribution<int>(0, 4)(random) == 0) return plan;
    plan.fault = faults[std::uniform_int_distribution<size_t>(0, faults.size() - 1)(random)];
    // The fault's place anywhere in the download, the finish included.
    const size_t commands = write_commands(plan.image_size) + 1;
    // A failed transfer is placed by transfer, two to a command, the other faults by command. For
    // 300 bytes, 3 writes and the finish give places 1 to 4, or 1 to 8 for a failed transfer.
    const size_t points = plan.fault == SoakFault::fail_transfer ? 2 * commands : commands;
    plan.at = static_cast<unsigned>(std::uniform_int_distribution<size_t>(1, points)(random));
    if (plan.fault == SoakFault::forged_reply) {
        plan.forged.resize(std::uniform_int_distribution<size_t>(0, 8)(random));
        for (uint8_t& byte : plan.forged) byte = static_cast<uint8_t>(random());
        // A forged reply may be empty, but it never starts with 0x7F.
        if (!plan.forged.empty() && plan.forged[0] == 0x7F) plan.forged[0] = 0x00;
    }
    return plan;
}

ProbeFaults soak_faults(const SoakPlan& plan) {
    ProbeFaults faults;
    switch (plan.fault) {
        case SoakFault::none: break;
        case SoakFault::fail_transfer: faults.fail_transfer = plan.at; break;
        case SoakFault::short_reply: faults.short_reply_at = plan.at; break;
        case SoakFault::long_reply: faults.long_reply_at = plan.at; break;
        case SoakFault::garbage_reply: faults.garbage_reply_at = plan.at; break;
        case SoakFault::empty_reply: faults.empty_reply_at = plan.at; break;
        case SoakFault::forged_reply:
            faults.forged_reply_at = plan.at;
            faults.forged_reply = plan.forged;
            break;
        // plan.at counts the commands that still get through, so with 3 the fourth is the first
        // one lost.
        case SoakFault::unplug: faults.unplug_from = plan.at + 1; break;
    }
    return faults;
}

// Tells whether the fault comes early enough to excuse a missing finish. One that hits only the
// reply to the finish does not, as the command has already arrived. With 3 writes, a reply fault
// strikes at 3 but not at 4, and a failed transfer strikes up to 7 but not at 8.
bool soak_fault_strikes(const SoakPlan& plan) {
    const size_t writes = write_commands(plan.image_size);
    switch (plan.fault) {
        case SoakFault::none: return false;
        case SoakFault::fail_transfer: return plan.at <= 2 * writes + 1;  // the finish's request too
        case SoakFault::unplug: return plan.at <= writes;  // gone before the finish went out
        default: return plan.at <= writes;
    }
}

// A log that stops early, even an empty one, still counts as ordered. A finish is accepted after
// any number of writes, because missing bytes show up in whole instead.
SoakOutcome soak_judge(const std::vector<ProbeCommand>& log, const std::vector<uint8_t>& memory,
                       const std::vector<uint8_t>& image) {
    SoakOutcome outcome;
    outcome.ordered = true;
    uint64_t next = LOAD_ADDRESS;
    for (const ProbeCommand& command : log) {
        if (outcome.finished || (command.kind != ProbeCommandKind::write && command.kind != ProbeCommandKind::finish)) {
            outcome.ordered = false;
            break;
        }
        if (command.kind == ProbeCommandKind::finish) {
            outcome.finished = true;
            continue;
        }
        const uint64_t offset = next - LOAD_ADDRESS;
        // The offset is tested before the subtraction, which would wrap for a write past the end.
        // The last write must carry just the remainder: 300 bytes need lengths 128, 128 and 44.
        if (command.address != next || offset >= image.size() ||
            command.length != std::min<uint64_t>(CHUNK, image.size() - offset)) {
            outcome.ordered = false;
            break;
        }
        next += command.length;
    }
    // The size test has to come first, since std::equal reads image.size() bytes from memory.
    outcome.whole = memory.size() >= image.size() && std::equal(image.begin(), image.end(), memory.begin());
    return outcome;
}

std::vector<ProbeCommand> soak_parse_log(const std::string& text) {
    std::vector<ProbeCommand> log;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        unsigned address = 0;
        unsigned length = 0;
        if (line == "finish") {
            log.push_back({ProbeCommandKind::finish, 0, 0});
        } else if (std::sscanf(line.c_str(), "write 0x%x %u", &address, &length) == 2) {
            log.push_back({ProbeCommandKind::write, address, length});
        } else if (std::sscanf(line.c_str(), "read 0x%x %u", &address, &length) == 2) {
            log.push_back({ProbeCommandKind::read, address, length});
        } else {
            // Unknown lines, blank ones included, are kept so that soak_judge reports them as
            // disorder.
            log.push_back({ProbeCommandKind::other, 0, 0});
        }
    }
    return log;
}

// Returns an empty string for an acceptable run. A strike only permits a missing finish, so a
// whole image with its finish passes whatever the plan was.
std::string soak_account(SoakTotals& totals, const SoakPlan& plan, const SoakOutcome& outcome) {
    ++totals.runs;
    const bool strikes = soak_fault_strikes(plan);
    totals.faults_struck += strikes ? 1 : 0;
    totals.finished += outcome.finished ? 1 : 0;
    char what[160];
    what[0] = '\0';
    if (!outcome.ordered) {
        ++totals.disordered;
        std::snprintf(what, sizeof what, "commands out of order");
    } else if (outcome.finished && !outcome.whole) {
        ++totals.data_lost;
        std::snprintf(what, sizeof what, "finish sent for an image that is not whole");
    } else if (!outcome.finished && !strikes) {
        ++totals.data_lost;
        std::snprintf(what, sizeof what, "no finish though no fault struck");
    }
    if (what[0] == '\0') return "";
    char line[320];
    std::snprintf(line, sizeof line, "run %u: %s (image %zu bytes, %s at %u)", totals.runs, what, plan.image_size,
                  soak_fault_name(plan.fault), plan.at);
    return line;
}

std::string soak_summary(const char* transport, const SoakTotals& totals) {
    char line[256];
    std::snprintf(line, sizeof line, "soak over %s: %u downloads, %u faults struck, %u finished, %u data lost",
                  transport, totals.runs, totals.faults_struck, totals.finished, totals.data_lost);
    return line;
}
