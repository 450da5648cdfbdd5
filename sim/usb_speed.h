// The bus speed of an emulated probe, one type for every harness, and what
// follows from it for the bulk endpoints.
#pragma once

#include <cstdint>
#include <string>

enum class UsbSpeed { low, full, high, super };

// The bulk endpoints' maximum packet size. Low speed has no bulk transfers
// on a real bus; the emulations offer them with 8-byte packets so that the
// speed report can be tested.
uint16_t usb_bulk_packet_size(UsbSpeed speed);

// "low", "full", "high" or "super", as the harnesses take it; each harness
// refuses the speeds its bus cannot run.
bool parse_usb_speed(const std::string& text, UsbSpeed* speed);
