// The keyboard (ConIn): key strokes that arrive at chosen times, and the WaitForKey event that
// is ready once a key has arrived.
#ifndef KOVRA_FAKEFW_CONSOLE_IN_H
#define KOVRA_FAKEFW_CONSOLE_IN_H

#include <deque>

#include "../fakefw.h"

namespace fakefw {

class ConsoleIn : public ProtocolModel<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> {
public:
	static constexpr char Reset[] = "ConIn.Reset";
	static constexpr char ReadKeyStroke[] = "ConIn.ReadKeyStroke";

	explicit ConsoleIn(FakeFirmware &fw) : fw_(fw)
	{
		bind_protocol<Reset, &ConsoleIn::reset>(protocol.Reset);
		bind_protocol<ReadKeyStroke, &ConsoleIn::read_key_stroke>(protocol.ReadKeyStroke);
		protocol.WaitForKey = fw.create_source_event([this]() -> std::optional<uint64_t> {
			if (keys_.empty())
				return std::nullopt;
			return keys_.front().arrival;
		});
	}
	~ConsoleIn() override { fw_.close_source_event(protocol.WaitForKey); }

	// A key that arrives after the given time from now (microseconds).
	void press(EFI_INPUT_KEY key, uint64_t after_microseconds = 0)
	{
		keys_.push_back({key, fw_.now() + after_microseconds * 10});
	}

private:
	struct Arrival {
		EFI_INPUT_KEY key;
		uint64_t arrival;
	};

	EFI_STATUS reset(BOOLEAN)
	{
		keys_.clear();
		return EFI_SUCCESS;
	}
	EFI_STATUS read_key_stroke(EFI_INPUT_KEY *key)
	{
		if (!key)
			return EFI_INVALID_PARAMETER;
		if (keys_.empty() || keys_.front().arrival > fw_.now())
			return EFI_NOT_READY;
		*key = keys_.front().key;
		keys_.pop_front();
		return EFI_SUCCESS;
	}

	FakeFirmware &fw_;
	std::deque<Arrival> keys_;
};

} // namespace fakefw

#endif
