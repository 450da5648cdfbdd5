/*
 * Picks the probe with the longest log and writes its log and memory to files, each judged once,
 * after closing, by the stream's error state, which keeps any earlier open or write failure.
 */
#include "sim/result_files.h"

#include <fstream>

namespace {

bool written(const std::ofstream& file, const std::string& path, std::string* error) {
    if (file) return true;
    *error = "cannot write " + path;
    return false;
}

}  // namespace

const ProbeModel* used_probe(const std::vector<const ProbeModel*>& probes) {
    const ProbeModel* used = nullptr;
    for (const ProbeModel* probe : probes) {
        // Strictly greater, so a tie keeps the earlier probe: log sizes 0, 3, 3 give the second.
        if (used == nullptr || probe->log.size() > used->log.size()) used = probe;
    }
    return used;
}

bool write_command_log(const std::string& path, const ProbeModel* probe, std::string* error) {
    if (path.empty()) return true;
    // Plain line feeds on every platform, as the tests compare them.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; probe != nullptr && i < probe->log.size(); ++i) {
        // Entries of kind other get no line, though used_probe counts them.
        if (probe->log[i].kind != ProbeCommandKind::other) file << probe_log_line(probe->log[i]) << '\n';
    }
    // Closing flushes buffered lines, so a full disk shows in the check below; left to the
    // destructor, that failure would go unreported.
    file.close();
    return written(file, path, error);
}

bool write_memory(const std::string& path, const ProbeModel* probe, std::string* error) {
    if (path.empty()) return true;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (probe != nullptr) {
        const std::vector<uint8_t> memory = probe_written_memory(*probe);
        file.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    }
    file.close();
    return written(file, path, error);
}
