// The common path of every call into the fake firmware: the arguments of a call as the fault plan
// sees them, the plan's entries, how calls are treated after the exit, the call log's records
// and the base of the protocol models. Included by fakefw.h, which holds the entry points that
// the firmware's tables and the protocol records call (the models bind theirs with
// bind_protocol()).
#ifndef KOVRA_FAKEFW_DISPATCH_H
#define KOVRA_FAKEFW_DISPATCH_H

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "uefi.h"

namespace fakefw {

// A call's name: a boot or runtime service by its slot name ("AllocatePool"), a protocol
// function as "<Protocol>.<Function>" ("LoadFile2.LoadFile").
using CallName = std::string_view;

// The arguments of one call, in order (the protocol pointer of a protocol function left out).
// A fault plan reads them and writes through their out-pointers.
class Arguments {
public:
	template <typename... A> explicit Arguments(A &...args) { (add(args), ...); }

	size_t size() const { return slots_.size(); }

	// Argument index as type T (the parameter's exact type); a wrong index or type throws.
	template <typename T> T &at(size_t index) const
	{
		if (index >= slots_.size() || *slots_[index].type != typeid(T))
			throw std::logic_error("argument " + std::to_string(index) +
					       " is not of the type asked for");
		return *static_cast<T *>(slots_[index].address);
	}

	// Writes value through the out-pointer argument index (of type T *) when it is not null.
	template <typename T> void set(size_t index, T value) const
	{
		if (T *out = at<T *>(index))
			*out = value;
	}

	// The call's GUID: its first argument of type const EFI_GUID * (a protocol, a variable's
	// vendor, a table, an information type, an algorithm), when it has one that is not null.
	std::optional<EFI_GUID> guid() const
	{
		for (const Slot &slot : slots_)
			if (*slot.type == typeid(const EFI_GUID *))
				if (const EFI_GUID *g = *static_cast<const EFI_GUID **>(slot.address))
					return *g;
		return std::nullopt;
	}

private:
	struct Slot {
		void *address;
		const std::type_info *type;
	};

	template <typename T> void add(T &arg)
	{
		slots_.push_back({const_cast<void *>(static_cast<const void *>(&arg)), &typeid(T)});
	}

	std::vector<Slot> slots_;
};

class Model;

// One entry of the fault plan. It matches a call by name and, optionally, by what the call is
// about: its GUID argument (guid()), its arguments (when()), the protocol instance it was made
// through (on()); and optionally only the nth call that matches all that (counted from the
// fake's creation, or with next() from the plan; 0: every one). A matching call either fails
// without doing anything (returns status) or, as a tampered call, runs and then has its
// out-values overwritten; in both cases out() runs on its arguments.
class Fault {
public:
	// status: the answer of a failed call; none for a tampered call, which runs.
	Fault(CallName call, std::optional<EFI_STATUS> status)
		: call_(call), status_(status), runs_(!status)
	{
	}

	// Only the nth matching call (1 = the first since the fake was made).
	Fault &nth(unsigned n)
	{
		nth_ = n;
		check_counting();
		return *this;
	}
	// Only the nth matching call from now on (1: the next one), whatever came before.
	Fault &next(unsigned n = 1)
	{
		from_plan_ = n;
		return *this;
	}
	// Only calls whose GUID argument is guid.
	Fault &guid(const EFI_GUID &g)
	{
		guid_ = g;
		return *this;
	}
	// Only calls whose arguments pass test. The arguments of calls made before the plan are
	// gone, so with when() the nth call is counted from the plan: use next(), or nth() on a
	// fake that has served no call yet.
	Fault &when(std::function<bool(const Arguments &)> test)
	{
		when_ = std::move(test);
		check_counting();
		return *this;
	}
	// Only calls of a protocol function made through model's own record.
	template <typename M> Fault &on(const M &model)
	{
		const Model *target = &model;
		instance_ = [target](const Model *m) { return m == target; };
		return *this;
	}
	// Only calls of a protocol function made through a model of type M that passes test (a
	// file by its path, an instance made during the boot).
	template <typename M, typename Test> Fault &on(Test test)
	{
		instance_ = [test](const Model *m) {
			const M *model = dynamic_cast<const M *>(m);
			return model && test(*model);
		};
		return *this;
	}
	// Runs on the call's arguments after the call failed or ran (set out-values here).
	Fault &out(std::function<void(const Arguments &)> action)
	{
		out_ = std::move(action);
		return *this;
	}
	// The status the call returns: a tampered call's instead of its own.
	Fault &returns(EFI_STATUS status)
	{
		status_ = status;
		return *this;
	}

private:
	friend class FakeFirmware;

	void check_counting() const
	{
		if (when_ && nth_ && !from_plan_ && logged_before_)
			throw std::logic_error("nth() with when() after calls were made: the earlier "
					       "calls' arguments are gone; use next()");
	}

	std::string call_;
	std::optional<EFI_STATUS> status_; // what the call returns; none: its own status
	bool runs_;                        // a tampered call runs; a failed one does not
	unsigned nth_ = 0;
	unsigned from_plan_ = 0; // next(): nth_ counts from the plan
	std::optional<EFI_GUID> guid_;
	std::function<bool(const Arguments &)> when_;
	std::function<bool(const Model *)> instance_;
	unsigned seen_ = 0;        // matching calls so far, counted from the fake's creation
	size_t logged_before_ = 0; // calls in the log when the fault was planned
	bool counted_ = false;     // seen_ includes the calls before the plan
	std::function<void(const Arguments &)> out_;
};

// How the fake treats a call after ExitBootServices.
enum class CallKind {
	boot,      // refused after any ExitBootServices call
	memory,    // still allowed after a failed ExitBootServices
	exit,      // ExitBootServices itself
	runtime,   // always allowed
	protocol,  // refused after any ExitBootServices call
};

struct CallRecord {
	std::string call;
	EFI_STATUS status; // EFI_SUCCESS for a call without a status
	std::optional<EFI_GUID> guid;
	const Model *model = nullptr; // a protocol function's instance, when it is a live one
};

class FakeFirmware;

// What the fake owns of every protocol model (see ProtocolModel).
class Model {
public:
	virtual ~Model() = default;

	// A model the stub may no longer use (a closed file): its record stays readable until the
	// fake goes, but calls through it are misuse.
	bool retired = false;
};

// The protocol models of the fake derive from this: a model holds the protocol record the stub
// sees (protocol, of type Interface) and the handle it was put on (none for a model the fake
// owns without a handle, such as an open file).
template <typename I> class ProtocolModel : public Model {
public:
	using Interface = I;

	Interface protocol{};
	EFI_HANDLE handle = nullptr;
};

namespace detail {
template <typename R> R refused_value()
{
	if constexpr (std::is_same_v<R, EFI_STATUS>)
		return EFI_UNSUPPORTED;
	else if constexpr (!std::is_void_v<R>)
		return R();
}
} // namespace detail

} // namespace fakefw

#endif
