/*
 * Turns a bus speed into a bulk packet size, and a speed's name into the enum.
 */
#include "sim/usb_speed.h"

uint16_t usb_bulk_packet_size(UsbSpeed speed) {
    switch (speed) {
        case UsbSpeed::low: return 8;
        case UsbSpeed::full: return 64;
        case UsbSpeed::high: return 512;
        case UsbSpeed::super: return 1024;
    }
    return 64;
}

// Matching is exact and case-sensitive; on false, *speed keeps its old value.
bool parse_usb_speed(const std::string& text, UsbSpeed* speed) {
    if (text == "low") *speed = UsbSpeed::low;
    else if (text == "full") *speed = UsbSpeed::full;
    else if (text == "high") *speed = UsbSpeed::high;
    else if (text == "super") *speed = UsbSpeed::super;
    else return false;
    return true;
}
