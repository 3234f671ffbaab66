// Graphics output: the adapter choice, the mode request of the command line, the mode list with
// its key wait, and the display information block for the kernel.
#include "graphics.h"

#include "console.h"
#include "firmware.h"
#include "stub-data.h"

namespace efi_stub {

namespace {

// A pixel format with a linear frame buffer the kernel can draw into. Blt-only and every larger
// value are not; nor is a value with the top bit set, which no firmware defines.
bool usable_format(uint32_t format) { return format <= PixelBitMask; }

// What the mode choice compares, copied out of the firmware's mode information.
struct mode_figures {
	uint32_t width;
	uint32_t height;
	uint32_t format;
	EFI_PIXEL_BITMASK masks;
	uint8_t depth;

	explicit mode_figures(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &info)
		: width(info.HorizontalResolution), height(info.VerticalResolution),
		  format(info.PixelFormat), masks(info.PixelInformation),
		  depth(pixel_depth(info.PixelFormat, info.PixelInformation))
	{
	}
	mode_figures() = default;

	bool usable() const { return usable_format(format); }
	uint32_t area() const { return width * height; } // wraps like the firmware's 32-bit figures
};

// The adapter's mode in force: its information record, when the Mode record is there and
// holds a whole one.
const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *current_info(const EFI_GRAPHICS_OUTPUT_PROTOCOL *gop)
{
	const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mode = gop->Mode;
	if (!mode || !mode->Info || mode->SizeOfInfo < sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION))
		return nullptr;
	return mode->Info;
}

// QueryMode of number: its figures, the firmware's copy freed at once. False when the query
// fails or hands back less than a whole information record.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t number, mode_figures &figures)
{
	UINTN size = 0;
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
	if (gop->QueryMode(gop, number, &size, &info) != EFI_SUCCESS || !info)
		return false;
	const bool whole = size >= sizeof *info;
	if (whole)
		figures = mode_figures(*info);
	boot_services()->FreePool(info);
	return whole;
}

// The first handle whose adapter has a usable current mode and drives the console, else the
// first with a usable current mode, else none.
EFI_GRAPHICS_OUTPUT_PROTOCOL *choose_adapter(const EFI_HANDLE *handles, UINTN count,
					     const EFI_GUID *protocol_guid)
{
	const EFI_GUID console_out = EFI_CONSOLE_OUT_DEVICE_GUID;
	EFI_GRAPHICS_OUTPUT_PROTOCOL *fallback = nullptr;
	for (UINTN i = 0; i < count; ++i) {
		void *found = nullptr;
		if (boot_services()->HandleProtocol(handles[i], protocol_guid, &found) != EFI_SUCCESS ||
		    !found)
			continue;
		auto *gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(found);
		const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = current_info(gop);
		if (!info || !usable_format(info->PixelFormat))
			continue;
		void *unused = nullptr;
		if (boot_services()->HandleProtocol(handles[i], &console_out, &unused) == EFI_SUCCESS)
			return gop;
		if (!fallback)
			fallback = gop;
	}
	return fallback;
}

// The end of a walk over the modes of an adapter that reports max of them: never beyond
// MODE_WALK_LIMIT.
uint32_t walk_end(uint32_t max) { return max < MODE_WALK_LIMIT ? max : MODE_WALK_LIMIT; }

// Said once a walk has reached its end short of the mode count.
void report_walk_cut_short(uint32_t max)
{
	if (max > MODE_WALK_LIMIT)
		STUB_WARNING("Adapter reports %u modes, only modes 0-%u were looked at\n",
			     static_cast<unsigned>(max), static_cast<unsigned>(MODE_WALK_LIMIT - 1));
}

// "mode=": the number when it names a usable mode, else the current mode (with an error).
uint32_t mode_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t cur, uint32_t max)
{
	const uint32_t m = graphics_option.mode_or_width;
	if (m == cur)
		return cur;
	if (m >= max) {
		STUB_ERROR("Requested mode is invalid\n");
		return cur;
	}
	mode_figures figures;
	if (!query_mode(gop, m, figures)) {
		STUB_ERROR("Couldn't get mode information\n");
		return cur;
	}
	if (!figures.usable()) {
		STUB_ERROR("Invalid PixelFormat\n");
		return cur;
	}
	return m;
}

bool matches_resolution(const mode_figures &mode)
{
	const graphics_option_record &want = graphics_option;
	return mode.width == want.mode_or_width && mode.height == want.height &&
	       (want.format < 0 || static_cast<uint32_t>(want.format) == mode.format) &&
	       (want.depth == 0 || want.depth == mode.depth);
}

// A resolution: the current mode when it matches, else the lowest usable matching mode.
uint32_t mode_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t cur, uint32_t max,
			    const mode_figures &current)
{
	if (matches_resolution(current))
		return cur;
	for (uint32_t m = 0; m < walk_end(max); ++m) {
		mode_figures figures;
		if (m == cur || !query_mode(gop, m, figures) || !figures.usable())
			continue;
		if (matches_resolution(figures))
			return m;
	}
	report_walk_cut_short(max);
	STUB_ERROR("Couldn't find requested mode\n");
	return cur;
}

// "auto": the usable mode of the largest area, the greater depth deciding between equal areas;
// a full tie keeps the earlier one (the current mode first).
uint32_t largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t cur, uint32_t max,
		      const mode_figures &current)
{
	uint32_t best = cur;
	uint32_t best_area = current.area();
	uint8_t best_depth = current.depth;
	for (uint32_t m = 0; m < walk_end(max); ++m) {
		mode_figures figures;
		if (m == cur || !query_mode(gop, m, figures) || !figures.usable())
			continue;
		if (figures.area() < best_area)
			continue;
		if (figures.depth > best_depth || figures.area() > best_area) {
			best = m;
			best_area = figures.area();
			best_depth = figures.depth;
		}
	}
	report_walk_cut_short(max);
	return best;
}

const char *format_name(uint32_t format)
{
	switch (format) {
	case PixelRedGreenBlueReserved8BitPerColor:
		return "rgb";
	case PixelBlueGreenRedReserved8BitPerColor:
		return "bgr";
	case PixelBitMask:
		return "";
	case PixelBltOnly:
		return "blt";
	default:
		return "xxx";
	}
}

// "list": every mode that answers its query, one line each, then a wait for a key (or 10 s).
void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t cur, uint32_t max)
{
	stub_printf("Available graphics modes are 0-%u\n", static_cast<unsigned>(max - 1));
	console_puts("  * = current mode\n"
		     "  - = unusable mode\n");
	for (uint32_t m = 0; m < walk_end(max); ++m) {
		mode_figures figures;
		if (!query_mode(gop, m, figures))
			continue;
		// The line ends like a resolution item of the command line: "-" and the format
		// name, or "-" and a bit-mask mode's depth ("%.0hhu" prints nothing for 0).
		const uint8_t depth = figures.format == PixelBitMask ? figures.depth : 0;
		stub_printf("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", static_cast<unsigned>(m),
			    m == cur ? '*' : ' ', figures.usable() ? ' ' : '-',
			    static_cast<unsigned>(figures.width), static_cast<unsigned>(figures.height),
			    format_name(figures.format), depth);
	}
	report_walk_cut_short(max);

	console_puts("\nPress any key to continue (or wait 10 seconds)\n");
	EFI_INPUT_KEY key;
	EFI_STATUS status = wait_for_key_timeout(MODE_LIST_WAIT_MICROSECONDS, &key);
	if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
		STUB_ERROR("Unable to read key, continuing in 10 seconds\n");
		boot_services()->Stall(MODE_LIST_WAIT_MICROSECONDS);
	}
}

// The mode that graphics_option asks for, starting from the current one.
uint32_t requested_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, const mode_figures &current)
{
	const uint32_t cur = gop->Mode->Mode;
	const uint32_t max = gop->Mode->MaxMode;
	switch (graphics_option.kind) {
	case GRAPHICS_OPTION_MODE:
		return mode_by_number(gop, cur, max);
	case GRAPHICS_OPTION_RESOLUTION:
		return mode_by_resolution(gop, cur, max, current);
	case GRAPHICS_OPTION_AUTO:
		return largest_mode(gop, cur, max, current);
	case GRAPHICS_OPTION_LIST:
		list_modes(gop, cur, max);
		return cur;
	default:
		return cur;
	}
}

// A key stroke into key. A key read hands back a scan code or a character: one that leaves both
// 0 read no key (EFI_NOT_READY).
EFI_STATUS read_key(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *con_in, EFI_INPUT_KEY *key)
{
	*key = {};
	const EFI_STATUS status = con_in->ReadKeyStroke(con_in, key);
	if (status == EFI_SUCCESS && key->ScanCode == 0 && key->UnicodeChar == 0)
		return EFI_NOT_READY;
	return status;
}

// The block of the mode in force, when the block can describe it: a usable format whose lines,
// as the block states them, fit in the frame buffer the firmware reports.
bool describe_mode_in_force(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, display_info_block &block)
{
	const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = current_info(gop);
	if (!info || !usable_format(info->PixelFormat))
		return false;
	block = {};
	fill_display_info(&block, gop);
	return block.size <= gop->Mode->FrameBufferSize;
}

} // namespace

uint8_t pixel_depth(uint32_t pixel_format, EFI_PIXEL_BITMASK masks)
{
	if (pixel_format != PixelBitMask)
		return 32;
	// The span of the four masks taken as one channel's.
	uint8_t position, span;
	mask_to_pos_size(masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask,
			 &position, &span);
	return span;
}

EFI_STATUS wait_for_key_timeout(uint32_t microseconds, EFI_INPUT_KEY *key)
{
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL *con_in = system_table()->ConIn;
	if (!con_in)
		return EFI_UNSUPPORTED;

	// An event, an index and a key start out as no answer can leave them: no event, an index
	// that names neither event, no key. A success that leaves them so is the call's failure.
	EFI_EVENT timer = nullptr;
	EFI_STATUS status = boot_services()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
	if (status == EFI_SUCCESS && !timer)
		status = EFI_OUT_OF_RESOURCES;
	if (status != EFI_SUCCESS)
		return status;
	status = boot_services()->SetTimer(timer, TimerRelative, uint64_t(microseconds) * 10);
	if (status == EFI_SUCCESS) {
		EFI_EVENT events[2] = {con_in->WaitForKey, timer};
		UINTN index = 2;
		status = boot_services()->WaitForEvent(2, events, &index);
		if (status == EFI_SUCCESS && index > 1)
			status = EFI_DEVICE_ERROR;
		if (status == EFI_SUCCESS)
			status = index == 0 ? read_key(con_in, key) : EFI_TIMEOUT;
	}
	boot_services()->CloseEvent(timer);
	return status;
}

EFI_STATUS setup_graphics_output(display_info_block *block, const EFI_GUID *protocol_guid,
				 UINTN handles_size)
{
	pool_block buffer;
	EFI_STATUS status = buffer.allocate(handles_size);
	if (status != EFI_SUCCESS)
		return status;
	UINTN size = handles_size;
	status = locate_handles(*protocol_guid, size, buffer.as<EFI_HANDLE>());
	if (status != EFI_SUCCESS)
		return status;
	// The firmware says how much it wrote; never more than the buffer holds.
	if (size > handles_size)
		size = handles_size;

	EFI_GRAPHICS_OUTPUT_PROTOCOL *gop =
		choose_adapter(buffer.as<EFI_HANDLE>(), size / sizeof(EFI_HANDLE), protocol_guid);
	if (!gop)
		return EFI_NOT_FOUND;

	const uint32_t mode = requested_mode(gop, mode_figures(*current_info(gop)));
	if (mode != gop->Mode->Mode && gop->SetMode(gop, mode) != EFI_SUCCESS)
		STUB_ERROR("Failed to set requested mode\n");

	display_info_block filled;
	if (!describe_mode_in_force(gop, filled))
		return EFI_DEVICE_ERROR;
	*block = filled;
	return EFI_SUCCESS;
}

display_info_block *install_display_info()
{
	UINTN size = 0;
	if (locate_handles<EFI_GRAPHICS_OUTPUT_PROTOCOL>(size, nullptr) != EFI_BUFFER_TOO_SMALL)
		return nullptr;
	const EFI_GUID gop_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
	display_info_block *block = display_info_alloc();
	if (block && setup_graphics_output(block, &gop_guid, size) != EFI_SUCCESS) {
		display_info_free(block);
		block = nullptr;
	}
	return block;
}

} // namespace efi_stub
