// Graphics output of one adapter: its modes, the current one, and a frame buffer. QueryMode
// hands out a pool copy of the mode information (the caller frees it); SetMode changes the
// current mode and the Mode record with it.
#ifndef KOVRA_FAKEFW_GRAPHICS_OUTPUT_H
#define KOVRA_FAKEFW_GRAPHICS_OUTPUT_H

#include "../fakefw.h"
#include "uefi/graphics-output.h"

namespace fakefw {

class GraphicsOutput : public ProtocolModel<EFI_GRAPHICS_OUTPUT_PROTOCOL> {
public:
	static constexpr char QueryMode[] = "Gop.QueryMode";
	static constexpr char SetMode[] = "Gop.SetMode";

	// A mode of width x height: format and masks as given, PixelsPerScanLine = width.
	static EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode(UINT32 width, UINT32 height,
							 EFI_GRAPHICS_PIXEL_FORMAT format =
								 PixelBlueGreenRedReserved8BitPerColor,
							 EFI_PIXEL_BITMASK masks = {})
	{
		return {0, width, height, format, masks, width};
	}

	GraphicsOutput(FakeFirmware &fw, std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes,
		       UINT32 current = 0, EFI_PHYSICAL_ADDRESS frame_buffer = 0x80000000ull)
		: modes(std::move(modes)), fw_(fw)
	{
		bind_protocol<QueryMode, &GraphicsOutput::query_mode>(protocol.QueryMode);
		bind_protocol<SetMode, &GraphicsOutput::set_mode>(protocol.SetMode);
		protocol.Mode = &mode_record;
		mode_record.FrameBufferBase = frame_buffer;
		select(current);
	}

	// Makes number the current mode (as SetMode does) and fills the Mode record from it.
	void select(UINT32 number)
	{
		mode_record.MaxMode = static_cast<UINT32>(modes.size());
		mode_record.Mode = number;
		if (number < modes.size())
			info = modes[number];
		mode_record.Info = &info;
		mode_record.SizeOfInfo = sizeof info;
		mode_record.FrameBufferSize = info.PixelsPerScanLine * info.VerticalResolution * 4;
	}

	std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_record{};
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
	std::vector<UINT32> modes_set;

private:
	EFI_STATUS query_mode(UINT32 number, UINTN *size_of_info,
			      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **out)
	{
		if (!size_of_info || !out || number >= modes.size())
			return EFI_INVALID_PARAMETER;
		void *copy = nullptr;
		EFI_STATUS status = fw_.allocate_pool(EfiBootServicesData, sizeof modes[number], &copy);
		if (status != EFI_SUCCESS)
			return status;
		*static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(copy) = modes[number];
		*size_of_info = sizeof modes[number];
		*out = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(copy);
		return EFI_SUCCESS;
	}
	EFI_STATUS set_mode(UINT32 number)
	{
		if (number >= modes.size())
			return EFI_UNSUPPORTED;
		modes_set.push_back(number);
		select(number);
		return EFI_SUCCESS;
	}

	FakeFirmware &fw_;
};

} // namespace fakefw

#endif
