// The engine's probes, framed as their bus speed makes them, the device
// information sets listing them, and the device handles open on them.
#include <cstring>
#include <cwctype>
#include <utility>

#include "sim/win32/engine.h"

namespace {

// Windows device paths compare without regard to case.
bool same_text(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    }
    return true;
}

}  // namespace

uintptr_t engine_new_handle(Win32Engine& engine) {
    // The even step keeps handles odd: from 0x10001 the first one returned is 0x10011.
    engine.next_handle += 0x10;
    return engine.next_handle;
}

size_t engine_add_probe(Win32Engine& engine, ProbeSetup setup, ProbeModel model) {
    // The firmware frames requests as the bus speed makes it, in packets of
    // the OUT endpoint's size.
    probe_set_speed(model, setup.speed);
    for (PipeInfo& pipe : setup.pipes) {
        // A size given in the setup is kept and only 0 takes the bus speed's. With several bulk
        // OUT pipes, the last one sets the framing.
        if (pipe.max_packet == 0) pipe.max_packet = usb_bulk_packet_size(setup.speed);
        if (pipe.type == PIPE_BULK && (pipe.id & 0x80) == 0) model.framing.max_packet = pipe.max_packet;
    }
    if (setup.stale_reply) probe_queue_stale_reply(model);
    engine.probes.push_back({std::move(setup), std::move(model)});
    // The number is the position in the deque. Sets, device handles and devnodes all hold it, so
    // probes may only be appended, not removed or reordered.
    return engine.probes.size() - 1;
}

uintptr_t engine_class_devs(Win32Engine& engine, const Win32Guid& interface_class, bool interfaces,
                            bool present_only) {
    std::vector<size_t> members;
    // Without interfaces the loop never runs, and the caller still gets a valid handle, to an
    // empty set.
    for (size_t i = 0; interfaces && i < engine.probes.size(); ++i) {
        const EngineProbe& probe = engine.probes[i];
        // Comparing bytes works because the GUID's fields (4 + 2 + 2 + 8) fill its 16 bytes
        // without padding.
        if (std::memcmp(&probe.setup.interface_class, &interface_class, sizeof interface_class) != 0) continue;
        if (present_only && probe.model.unplugged) continue;
        members.push_back(i);
    }
    const uintptr_t set = engine_new_handle(engine);
    // Membership is fixed here: a probe unplugged later stays in the set.
    engine.sets[set] = std::move(members);
    return set;
}

uint32_t engine_destroy_set(Win32Engine& engine, uintptr_t set) {
    return engine.sets.erase(set) == 0 ? w32::invalid_handle : w32::success;
}

bool engine_probe_named(const Win32Engine& engine, const std::wstring& name, size_t* probe) {
    for (size_t i = 0; i < engine.probes.size(); ++i) {
        const std::wstring& path = engine.probes[i].setup.path;
        const size_t slash = path.find_last_of(L'\\');
        // A path without a backslash is compared whole.
        if (same_text(slash == std::wstring::npos ? path : path.substr(slash + 1), name)) {
            *probe = i;
            return true;
        }
    }
    return false;
}

uint32_t engine_open(Win32Engine& engine, const std::wstring& path, uintptr_t* device) {
    for (size_t i = 0; i < engine.probes.size(); ++i) {
        const EngineProbe& probe = engine.probes[i];
        // An unplugged probe is passed over rather than ending the search, so a later probe with
        // the same path can still be opened.
        if (!same_text(probe.setup.path, path) || probe.model.unplugged) continue;
        // The configured error returns before a handle is made, leaving *device untouched.
        if (probe.setup.open_error != 0) return probe.setup.open_error;
        *device = engine_new_handle(engine);
        engine.devices[*device] = i;
        return w32::success;
    }
    return w32::file_not_found;
}

void engine_adopt_device(Win32Engine& engine, uintptr_t device, size_t probe) {
    engine.devices[device] = probe;
}

uint32_t engine_close(Win32Engine& engine, uintptr_t device) {
    return engine.devices.erase(device) == 0 ? w32::invalid_handle : w32::success;
}

bool engine_interface_device(const Win32Engine& engine, uintptr_t iface, uintptr_t* device) {
    const auto found = engine.interfaces.find(iface);
    if (found == engine.interfaces.end()) return false;
    *device = found->second.device;
    return true;
}

std::vector<const ProbeModel*> engine_models(const Win32Engine& engine) {
    std::vector<const ProbeModel*> models;
    // These pointers go into the engine's own deque, so they stay valid while probes are appended
    // but not beyond the engine's life.
    for (const EngineProbe& probe : engine.probes) models.push_back(&probe.model);
    return models;
}

namespace {

constexpr const wchar_t* HUB_ID = L"USB\\ROOT_HUB30\\4&DAPSIM&0&0";

// The probe a devnode names, and whether it is the composite device above it.
bool devnode_probe(const Win32Engine& engine, uint32_t devnode, size_t* probe, bool* parent) {
    if (devnode <= DEVNODE_BASE) return false;
    // Each probe takes two numbers, its own and then its parent's. DEVNODE_BASE + 4 gives offset
    // 3, hence probe 1 and the parent.
    const uint32_t offset = devnode - DEVNODE_BASE - 1;
    *probe = offset / 2;
    *parent = offset % 2 == 1;
    // The parent's number exists only for a probe with a parent_id; otherwise it is refused like
    // one past the last probe.
    return *probe < engine.probes.size() && (!*parent || !engine.probes[*probe].setup.parent_id.empty());
}

}  // namespace

uint32_t engine_devnode(size_t probe) {
    return DEVNODE_BASE + 2 * static_cast<uint32_t>(probe) + 1;
}

bool engine_owns_devnode(uint32_t devnode) {
    // The range includes the hub and numbers no probe has yet, so an owned devnode can still be
    // unknown to the lookups.
    return devnode >= DEVNODE_BASE && devnode < DEVNODE_BASE + 0x10000u;
}

std::wstring engine_instance_id(const EngineProbe& probe) {
    std::wstring id = probe.setup.path;
    if (id.rfind(L"\\\\?\\", 0) == 0) id.erase(0, 4);
    const size_t class_start = id.rfind(L"#{");
    if (class_start != std::wstring::npos) id.erase(class_start);
    for (wchar_t& c : id) c = c == L'#' ? L'\\' : c;
    // Capitals stop at the last backslash, so the final part, such as a serial number, keeps its
    // case.
    const size_t last = id.rfind(L'\\');
    for (size_t i = 0; last != std::wstring::npos && i < last; ++i) {
        id[i] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(id[i])));
    }
    return id;
}

uint32_t engine_parent_devnode(const Win32Engine& engine, uint32_t devnode, uint32_t* parent) {
    if (parent == nullptr) return cr::invalid_pointer;
    size_t probe = 0;
    bool is_parent = false;
    if (!devnode_probe(engine, devnode, &probe, &is_parent)) return cr::no_such_devnode;
    // A composite probe's function leads to the next number, its parent device; that device and a
    // single-function probe both lead to the hub. The hub has no parent here and was refused
    // above.
    const bool composite = !engine.probes[probe].setup.parent_id.empty();
    *parent = composite && !is_parent ? devnode + 1 : DEVNODE_BASE;
    return cr::success;
}

uint32_t engine_devnode_id(const Win32Engine& engine, uint32_t devnode, std::wstring* id) {
    // The hub is answered first because devnode_probe rejects DEVNODE_BASE, which belongs to no
    // probe.
    if (devnode == DEVNODE_BASE) {
        *id = HUB_ID;
        return cr::success;
    }
    size_t probe = 0;
    bool is_parent = false;
    if (!devnode_probe(engine, devnode, &probe, &is_parent)) return cr::no_such_devnode;
    *id = is_parent ? engine.probes[probe].setup.parent_id : engine_instance_id(engine.probes[probe]);
    return cr::success;
}
