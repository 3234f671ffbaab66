// The console output (ConOut): keeps the text the stub prints, whole and piece by piece.
#ifndef KOVRA_FAKEFW_CONSOLE_OUT_H
#define KOVRA_FAKEFW_CONSOLE_OUT_H

#include "../fakefw.h"

namespace fakefw {

// Each entry is bound under a name string through bind_protocol. The model offers a single 80 by
// 25 text mode whose state is kept in mode.
class ConsoleOut : public ProtocolModel<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> {
public:
	// These names are static constexpr members, so each has one fixed address and can serve as a
	// template argument to bind_protocol.
	static constexpr char OutputString[] = "ConOut.OutputString";
	static constexpr char Reset[] = "ConOut.Reset";
	static constexpr char TestString[] = "ConOut.TestString";
	static constexpr char QueryMode[] = "ConOut.QueryMode";
	static constexpr char SetMode[] = "ConOut.SetMode";
	static constexpr char SetAttribute[] = "ConOut.SetAttribute";
	static constexpr char ClearScreen[] = "ConOut.ClearScreen";
	static constexpr char SetCursorPosition[] = "ConOut.SetCursorPosition";
	static constexpr char EnableCursor[] = "ConOut.EnableCursor";

	explicit ConsoleOut(FakeFirmware &)
	{
		bind_protocol<OutputString, &ConsoleOut::output_string>(protocol.OutputString);
		bind_protocol<Reset, &ConsoleOut::reset>(protocol.Reset);
		bind_protocol<TestString, &ConsoleOut::test_string>(protocol.TestString);
		bind_protocol<QueryMode, &ConsoleOut::query_mode>(protocol.QueryMode);
		bind_protocol<SetMode, &ConsoleOut::set_mode>(protocol.SetMode);
		bind_protocol<SetAttribute, &ConsoleOut::set_attribute>(protocol.SetAttribute);
		bind_protocol<ClearScreen, &ConsoleOut::clear_screen>(protocol.ClearScreen);
		bind_protocol<SetCursorPosition, &ConsoleOut::set_cursor_position>(
			protocol.SetCursorPosition);
		bind_protocol<EnableCursor, &ConsoleOut::enable_cursor>(protocol.EnableCursor);
		// MaxMode 1 matches query_mode and set_mode, which accept only mode 0; the cursor starts
		// visible.
		mode.MaxMode = 1;
		mode.Attribute = 0x07;
		mode.CursorVisible = 1;
		// protocol.Mode points into this object, so the object must stay where it is while the
		// protocol is in use.
		protocol.Mode = &mode;
	}

	SIMPLE_TEXT_OUTPUT_MODE mode{};
	// text joins everything printed, while pieces keeps each OutputString call apart, so a test
	// can see how the output was split.
	std::u16string text;
	std::vector<std::u16string> pieces;

private:
	EFI_STATUS output_string(const CHAR16 *string)
	{
		if (!string)
			return EFI_INVALID_PARAMETER;
		// The string is copied up to its terminating NUL, so the caller may reuse its buffer at
		// once.
		pieces.emplace_back(string);
		text += pieces.back();
		return EFI_SUCCESS;
	}
	EFI_STATUS reset(BOOLEAN) { return EFI_SUCCESS; }
	EFI_STATUS test_string(const CHAR16 *string)
	{
		return string ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
	}
	EFI_STATUS query_mode(UINTN mode_number, UINTN *columns, UINTN *rows)
	{
		if (mode_number != 0)
			return EFI_UNSUPPORTED;
		if (!columns || !rows)
			return EFI_INVALID_PARAMETER;
		*columns = 80;
		*rows = 25;
		return EFI_SUCCESS;
	}
	// Selecting mode 0 leaves the cursor and attribute as they were.
	EFI_STATUS set_mode(UINTN mode_number) { return mode_number == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED; }
	EFI_STATUS set_attribute(UINTN attribute)
	{
		// The value is stored unchecked, and it does not change the recorded text.
		mode.Attribute = static_cast<INT32>(attribute);
		return EFI_SUCCESS;
	}
	EFI_STATUS clear_screen() { return EFI_SUCCESS; }
	EFI_STATUS set_cursor_position(UINTN column, UINTN row)
	{
		// The position is stored unchecked against the 80 by 25 size, and it does not change how
		// text is recorded.
		mode.CursorColumn = static_cast<INT32>(column);
		mode.CursorRow = static_cast<INT32>(row);
		return EFI_SUCCESS;
	}
	EFI_STATUS enable_cursor(BOOLEAN visible)
	{
		mode.CursorVisible = visible;
		return EFI_SUCCESS;
	}
};

} // namespace fakefw

#endif
