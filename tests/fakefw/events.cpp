// Events, timers and time of the fake firmware. Time passes only when the stub waits: Stall
// moves the clock on, and WaitForEvent moves it to the moment the first of its events becomes
// ready (a timer's deadline, or a source such as a key arriving). A wait that nothing can end is
// misuse: a real firmware would hang there.
#include "fakefw.h"

#include <algorithm>

namespace fakefw {

namespace {

// A type bit outside these makes CreateEvent refuse the call.
constexpr UINT32 KNOWN_EVENT_TYPES = EVT_TIMER | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

} // namespace

// Source events have ready_at set and belong to their protocol, so only events the stub created
// are counted.
size_t FakeFirmware::open_events() const
{
	return std::count_if(events_.begin(), events_.end(),
			     [](const std::unique_ptr<Event> &e) { return !e->ready_at; });
}

// Raising to a lower level is noted as misuse but still takes effect; the old level is handed back
// for RestoreTPL.
EFI_TPL FakeFirmware::raise_tpl(EFI_TPL new_tpl)
{
	const EFI_TPL old = tpl_;
	if (new_tpl < tpl_)
		note_misuse("RaiseTPL to a lower level");
	tpl_ = new_tpl;
	return old;
}

void FakeFirmware::restore_tpl(EFI_TPL old_tpl)
{
	if (old_tpl > tpl_)
		note_misuse("RestoreTPL to a higher level");
	tpl_ = old_tpl;
}

// Looks the pointer up among owned events, so a closed or foreign EFI_EVENT gives null instead of
// being dereferenced.
FakeFirmware::Event *FakeFirmware::live_event(EFI_EVENT event)
{
	for (const auto &e : events_)
		if (e.get() == event)
			return e.get();
	return nullptr;
}

// A wait event at TPL_NOTIFY with no notify function; only ready_at decides when it is ready.
EFI_EVENT FakeFirmware::create_source_event(std::function<std::optional<uint64_t>()> ready_at)
{
	events_.push_back(std::make_unique<Event>(Event{EVT_NOTIFY_WAIT, TPL_NOTIFY, nullptr,
							nullptr, false, std::nullopt, 0,
							std::move(ready_at)}));
	return events_.back().get();
}

void FakeFirmware::close_source_event(EFI_EVENT event)
{
	events_.erase(std::remove_if(events_.begin(), events_.end(),
				     [&](const std::unique_ptr<Event> &e) { return e.get() == event; }),
		      events_.end());
}

EFI_STATUS FakeFirmware::create_event(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
				      void *context, EFI_EVENT *event)
{
	// Unknown type bits, or wait and signal together, are refused.
	if (!event || (type & ~KNOWN_EVENT_TYPES) ||
	    ((type & EVT_NOTIFY_WAIT) && (type & EVT_NOTIFY_SIGNAL)))
		return EFI_INVALID_PARAMETER;
	// A notify type needs a function, and its TPL must be CALLBACK or NOTIFY.
	if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) &&
	    (!notify || (notify_tpl != TPL_CALLBACK && notify_tpl != TPL_NOTIFY)))
		return EFI_INVALID_PARAMETER;
	events_.push_back(std::make_unique<Event>(
		Event{type, notify_tpl, notify, context, false, std::nullopt, 0, nullptr}));
	*event = events_.back().get();
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time)
{
	Event *e = live_event(event);
	if (!e || !(e->type & EVT_TIMER) || type > TimerRelative)
		return EFI_INVALID_PARAMETER;
	// Any earlier deadline and period are cleared first, so TimerCancel disarms the timer and a
	// new setting replaces the old one.
	e->deadline.reset();
	e->period = 0;
	if (type == TimerCancel)
		return EFI_SUCCESS;
	// Deadlines are absolute times in 100 ns units, e.g. now_ 1000 and trigger 500 fire at 1500.
	e->deadline = now_ + trigger_time;
	if (type == TimerPeriodic)
		e->period = trigger_time ? trigger_time : 1;
	return EFI_SUCCESS;
}

void FakeFirmware::advance_time_to(uint64_t time)
{
	if (time < now_)
		return;
	now_ = time;
	// Each expired timer is signalled and its signal notify runs; a periodic one is rearmed one
	// period after now_, so missed periods fire only once.
	for (const auto &e : events_) {
		if (e->deadline && *e->deadline <= now_) {
			e->signaled = true;
			if (e->notify && (e->type & EVT_NOTIFY_SIGNAL))
				e->notify(e.get(), e->context);
			e->deadline = e->period ? std::optional<uint64_t>(now_ + e->period) : std::nullopt;
		}
	}
}

EFI_STATUS FakeFirmware::wait_for_event(UINTN number_of_events, EFI_EVENT *events, UINTN *index)
{
	if (number_of_events == 0 || !events || !index)
		return EFI_INVALID_PARAMETER;
	std::vector<Event *> waited;
	for (UINTN i = 0; i < number_of_events; ++i) {
		Event *e = live_event(events[i]);
		// Unknown and signal-type events are refused, with index set to the offending entry.
		if (!e || (e->type & EVT_NOTIFY_SIGNAL)) {
			*index = i;
			return EFI_INVALID_PARAMETER;
		}
		waited.push_back(e);
	}
	// The first ready event in list order wins and its signal is used up; otherwise time jumps to
	// the earliest ready_at or deadline and the scan repeats. With timers due at 300 and 200 and
	// now_ at 0, time jumps to 200 and index is 1.
	for (;;) {
		std::optional<uint64_t> next;
		for (UINTN i = 0; i < waited.size(); ++i) {
			Event *e = waited[i];
			std::optional<uint64_t> ready = e->ready_at ? e->ready_at() : std::nullopt;
			if (e->signaled || (ready && *ready <= now_)) {
				e->signaled = false;
				*index = i;
				return EFI_SUCCESS;
			}
			for (std::optional<uint64_t> t : {ready, e->deadline})
				if (t && (!next || *t < *next))
					next = t;
		}
		if (!next) {
			note_misuse("WaitForEvent on events that nothing will signal");
			return EFI_UNSUPPORTED;
		}
		advance_time_to(*next);
	}
}

EFI_STATUS FakeFirmware::signal_event(EFI_EVENT event)
{
	Event *e = live_event(event);
	if (!e)
		return EFI_INVALID_PARAMETER;
	e->signaled = true;
	// Only signal-type events run a notify here; for a wait event the flag alone is set.
	if (e->notify && (e->type & EVT_NOTIFY_SIGNAL))
		e->notify(e, e->context);
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::check_event(EFI_EVENT event)
{
	Event *e = live_event(event);
	if (!e || (e->type & EVT_NOTIFY_SIGNAL))
		return EFI_INVALID_PARAMETER;
	// Like WaitForEvent, a successful check uses up the signal.
	std::optional<uint64_t> ready = e->ready_at ? e->ready_at() : std::nullopt;
	if (e->signaled || (ready && *ready <= now_)) {
		e->signaled = false;
		return EFI_SUCCESS;
	}
	return EFI_NOT_READY;
}

EFI_STATUS FakeFirmware::close_event(EFI_EVENT event)
{
	Event *e = live_event(event);
	// Source events are refused; the erase removes only the matching pointer.
	if (!e || e->ready_at) // source events belong to their protocol
		return EFI_INVALID_PARAMETER;
	close_source_event(event);
	return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::stall(UINTN microseconds)
{
	// Microseconds times 10 gives 100 ns ticks, e.g. Stall(5) advances 50; widening first keeps a
	// 32-bit UINTN from overflowing.
	const uint64_t ticks = uint64_t(microseconds) * 10;
	stalled_ += ticks;
	advance_time_to(now_ + ticks);
	return EFI_SUCCESS;
}

} // namespace fakefw
