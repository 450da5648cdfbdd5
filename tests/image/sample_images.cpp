/*
 * Generates synthetic flash contents for packing. A seeded generator drives every choice, and one
 * bounded writer appends the vector table and then randomly chosen functions, strings and tables
 * until the content limit is reached. The writer drops whatever would pass that limit, so the
 * section writers need not fit their output exactly. The remainder is filled with 0xFF.
 */
#include "tests/image/sample_images.h"

#include <random>
#include <string_view>

namespace {

// Holds references to the caller's buffer and generator, so both must outlive it.
struct ImageWriter {
    std::vector<uint8_t>& bytes;
    size_t limit;
    std::mt19937& random;

    bool full() const { return bytes.size() >= limit; }
    void u8(uint8_t value) {
        // Wider writes all end here, so a value that straddles the limit is cut after its last
        // fitting byte.
        if (!full()) bytes.push_back(value);
    }
    void u16(uint16_t value) {
        u8(static_cast<uint8_t>(value));
        u8(static_cast<uint8_t>(value >> 8));
    }
    void u32(uint32_t value) {
        u16(static_cast<uint16_t>(value));
        u16(static_cast<uint16_t>(value >> 16));
    }
    // Gives 0 to count - 1; count must not be zero.
    uint32_t pick(uint32_t count) { return random() % count; }
};

constexpr uint32_t FLASH_BASE = 0x08000000;

// A function: prologue, a body of common 16-bit Thumb encodings with
// random registers and immediates, epilogue, then its literal pool.
void write_function(ImageWriter& out) {
    out.u16(0xB5F0);  // push {r4-r7, lr}
    const uint32_t body = 8 + out.pick(56);
    for (uint32_t i = 0; i < body && !out.full(); ++i) {
        const uint32_t rd = out.pick(8), rn = out.pick(8), imm = out.pick(32);
        switch (out.pick(9)) {
            case 0: out.u16(static_cast<uint16_t>(0x2000 | rd << 8 | out.pick(256))); break;      // movs
            case 1: out.u16(static_cast<uint16_t>(0x6800 | imm << 6 | rn << 3 | rd)); break;      // ldr
            case 2: out.u16(static_cast<uint16_t>(0x6000 | imm << 6 | rn << 3 | rd)); break;      // str
            case 3: out.u16(static_cast<uint16_t>(0x1C00 | out.pick(8) << 6 | rn << 3 | rd)); break;  // adds
            case 4: out.u16(static_cast<uint16_t>(0x2800 | rd << 8 | out.pick(16))); break;       // cmp
            case 5: out.u16(static_cast<uint16_t>(0xD000 | out.pick(14) << 8 | out.pick(32))); break;  // b<cond>
            // Only conditions 0 to 13 are drawn, since 14 and 15 in this encoding are not
            // conditional branches.
            case 6: out.u16(static_cast<uint16_t>(0x4800 | rd << 8 | out.pick(16))); break;       // ldr pc-rel
            case 7:                                                                                // bl
                // This call takes two halfwords, so a body can be longer than two bytes per
                // iteration.
                out.u16(static_cast<uint16_t>(0xF000 | out.pick(64)));
                out.u16(static_cast<uint16_t>(0xF800 | out.pick(2048)));
                break;
            default: out.u16(static_cast<uint16_t>(0x4600 | rn << 3 | rd)); break;                // mov
        }
    }
    out.u16(0xBDF0);  // pop {r4-r7, pc}
    const uint32_t literals = out.pick(6);
    for (uint32_t i = 0; i < literals; ++i) {
        static constexpr uint32_t BASES[] = {0x40010000, 0x40020000, 0x20000000, FLASH_BASE, 0xE000E000};
        out.u32(BASES[out.pick(5)] + 4 * out.pick(256));
    }
}

void write_strings(ImageWriter& out) {
    static constexpr std::string_view WORDS[] = {"init", "flash", "erase", "write", "uart", "timeout", "error",
                                                 "ok", "clock", "config", "dma", "spi", "failed", "ready",
                                                 "%d", "0x%08x", "bytes", "sector", "boot", "version"};
    for (uint32_t s = 0; s < 64 && !out.full(); ++s) {
        const uint32_t words = 2 + out.pick(5);
        for (uint32_t w = 0; w < words; ++w) {
            for (char c : WORDS[out.pick(20)]) out.u8(static_cast<uint8_t>(c));
            out.u8(w + 1 < words ? ' ' : '\n');
        }
        // Writes at least one terminator, then pads to a multiple of four: text ending at byte 10
        // gets two zeros, at byte 12 four. Without the full() test this would spin forever at a
        // limit that is not a multiple of four, as the size stops growing.
        do out.u8(0); while (out.bytes.size() % 4 != 0 && !out.full());
    }
}

void write_table(ImageWriter& out) {
    const uint32_t start = out.pick(1000), step = 1 + out.pick(40);
    // The largest entry is 999 + 255 * 40 = 11199, so the cast loses nothing.
    for (uint32_t i = 0; i < 256; ++i) out.u16(static_cast<uint16_t>(start + i * step));
}

}  // namespace

std::vector<uint8_t> firmware_image(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    // For 512 KiB this leaves 458752 bytes of content and 65536 erased; below 8 bytes there is no
    // erased part.
    const size_t content = size - size / 8;
    ImageWriter out{bytes, content, random};

    out.u32(0x20008000);  // initial stack pointer
    // The added 1 is the Thumb bit that Cortex-M vectors carry.
    const uint32_t default_handler = FLASH_BASE + 0x400 + 1;
    for (uint32_t vector = 1; vector < 64; ++vector) {
        // Vectors below 16 share the default without drawing a number; later ones get their own
        // address about one time in four, such as 0x080004A1 for vector 20.
        out.u32(vector < 16 || out.pick(4) != 0 ? default_handler : FLASH_BASE + 0x400 + 8 * vector + 1);
    }
    while (!out.full()) {
        // On average 18 sections in 20 are code.
        const uint32_t kind = out.pick(20);
        if (kind == 0) {
            write_strings(out);
        } else if (kind == 1) {
            write_table(out);
        } else {
            write_function(out);
        }
    }
    // The writer never exceeds content, so this only grows the buffer.
    bytes.resize(size, 0xFF);
    return bytes;
}

std::vector<uint8_t> erased_image(size_t size) {
    return std::vector<uint8_t>(size, 0xFF);
}
