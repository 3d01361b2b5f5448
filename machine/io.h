// The bus of the virtual PC: I/O ports, physical memory and interrupt
// request lines, as the devices see them. Each device owns its ports and
// registers them at power-on.
#pragma once

#include <cstdint>

namespace machine {

using PortRead = std::uint8_t (*)(void* device, std::uint16_t port);
using PortWrite = void (*)(void* device, std::uint16_t port, std::uint8_t value);

// Registers a handler pair for one port; null members read 0xFF / ignore
// writes. A port nobody registered reads 0xFF, as on an open ISA bus.
void register_port(std::uint16_t port, void* device, PortRead read, PortWrite write);
void unregister_port(std::uint16_t port);

std::uint8_t port_read(std::uint16_t port);
void port_write(std::uint16_t port, std::uint8_t value);

// Physical memory: 1 MiB plus the high memory area.
inline constexpr std::uint32_t kMemorySize = 0x110000;
std::uint8_t* memory();

// Raises an interrupt request line on the PIC (edge). Any thread, also a
// signal handler: lock-free.
void raise_irq(int line);

}  // namespace machine
