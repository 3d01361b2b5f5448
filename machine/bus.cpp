// I/O port dispatch and physical memory.
#include <atomic>
#include <cstring>

#include "machine/io.h"

namespace machine {

namespace {

struct PortEntry {
    void* device;
    PortRead read;
    PortWrite write;
};

PortEntry ports[65536];
alignas(64) std::uint8_t physical[kMemorySize];

}  // namespace

void register_port(std::uint16_t port, void* device, PortRead read, PortWrite write) {
    ports[port] = {device, read, write};
}

void unregister_port(std::uint16_t port) { ports[port] = {nullptr, nullptr, nullptr}; }

std::uint8_t port_read(std::uint16_t port) {
    const PortEntry& e = ports[port];
    return e.read ? e.read(e.device, port) : 0xFF;
}

void port_write(std::uint16_t port, std::uint8_t value) {
    const PortEntry& e = ports[port];
    if (e.write) e.write(e.device, port, value);
}

std::uint8_t* memory() { return physical; }

}  // namespace machine
