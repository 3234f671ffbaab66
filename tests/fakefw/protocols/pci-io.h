// PCI I/O of one PCI function: its location and 256 bytes of configuration space, read and
// written in units of 1, 2, 4 or 8 bytes.
#ifndef KOVRA_FAKEFW_PCI_IO_H
#define KOVRA_FAKEFW_PCI_IO_H

#include <array>
#include <cstring>

#include "../fakefw.h"
#include "uefi/pci-io.h"

namespace fakefw {

// Holds a 256-byte configuration space, all zero except for the class code and command words
// written little-endian at construction. Pci.Read and Pci.Write copy count units of the given
// width straight out of or into config once in_range accepts the span, and each successful write
// adds one to writes. GetLocation reports segment, bus, device and function as they were given.
class PciIo : public ProtocolModel<EFI_PCI_IO_PROTOCOL> {
public:
	static constexpr char PciRead[] = "PciIo.Pci.Read";
	static constexpr char PciWrite[] = "PciIo.Pci.Write";
	static constexpr char GetLocation[] = "PciIo.GetLocation";

	// A function at bus:device.function (segment 0) of class (base class, sub-class) with the
	// command register command.
	PciIo(FakeFirmware &, UINTN bus, UINTN device, UINTN function, UINT16 class_code,
	      UINT16 command)
		: bus(bus), device(device), function(function)
	{
		bind_protocol<PciRead, &PciIo::pci_read>(protocol.Pci.Read);
		bind_protocol<PciWrite, &PciIo::pci_write>(protocol.Pci.Write);
		bind_protocol<GetLocation, &PciIo::get_location>(protocol.GetLocation);
		config.fill(0);
		write16(PCI_CLASS_CODE_OFFSET, class_code);
		write16(PCI_COMMAND_OFFSET, command);
	}

	// Low byte first; offset must be at most 254, since no bound is checked here.
	UINT16 read16(UINT32 offset) const { return config[offset] | (config[offset + 1] << 8); }
	void write16(UINT32 offset, UINT16 value)
	{
		config[offset] = value & 0xff;
		config[offset + 1] = value >> 8;
	}

	UINTN segment = 0, bus, device, function;
	std::array<uint8_t, 256> config;
	// Counts successful Pci.Write calls, not bytes or units.
	unsigned writes = 0;

private:
	// The width values count powers of two: Uint8 gives 1 byte and Uint64 gives 8.
	static UINT32 width_bytes(EFI_PCI_IO_PROTOCOL_WIDTH width) { return 1u << width; }
	bool in_range(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count) const
	{
		// Widths above Uint64 fail, and the offset must be a multiple of the unit; with Uint32 at
		// offset 252, count 1 fits and count 2 does not. The sum is taken in 64 bits so a huge
		// count cannot wrap, and count 0 passes.
		return width <= EfiPciIoWidthUint64 && offset % width_bytes(width) == 0 &&
		       uint64_t(offset) + uint64_t(count) * width_bytes(width) <= config.size();
	}
	EFI_STATUS pci_read(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, void *buffer)
	{
		if (!buffer || !in_range(width, offset, count))
			return EFI_INVALID_PARAMETER;
		std::memcpy(buffer, config.data() + offset, count * width_bytes(width));
		return EFI_SUCCESS;
	}
	EFI_STATUS pci_write(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
			     void *buffer)
	{
		if (!buffer || !in_range(width, offset, count))
			return EFI_INVALID_PARAMETER;
		std::memcpy(config.data() + offset, buffer, count * width_bytes(width));
		++writes;
		return EFI_SUCCESS;
	}
	EFI_STATUS get_location(UINTN *seg, UINTN *b, UINTN *d, UINTN *f)
	{
		if (!seg || !b || !d || !f)
			return EFI_INVALID_PARAMETER;
		*seg = segment;
		*b = bus;
		*d = device;
		*f = function;
		return EFI_SUCCESS;
	}
};

} // namespace fakefw

#endif
