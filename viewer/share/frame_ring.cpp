// The share's frame slots.
#include "viewer/share/frame_ring.h"

namespace share {

FrameRing::FrameRing()
{
	// Pages are touched only when a consumer streams.
	for (Slot &s : slots_)
		s.bytes.reset(new uint8_t[kSlotBytes]);
}

int FrameRing::BeginWrite()
{
	std::lock_guard lock(mutex_);
	for (int i = 0; i < kSlots; ++i) {
		if (slots_[i].state == State::Free && i != newest_) {
			slots_[i].state = State::Writing;
			return i;
		}
	}
	return -1;
}

uint64_t FrameRing::Commit(int slot, const SlotFrame &frame)
{
	std::lock_guard lock(mutex_);
	Slot &s = slots_[slot];
	s.frame = frame;
	s.frame.sequence = next_++;
	s.state = State::Ready;
	if (newest_ >= 0 && newest_ != slot && slots_[newest_].state == State::Ready)
		slots_[newest_].state = State::Free;
	newest_ = slot;
	return s.frame.sequence;
}

void FrameRing::Abandon(int slot)
{
	std::lock_guard lock(mutex_);
	slots_[slot].state = State::Free;
}

int FrameRing::Take(SlotFrame &frame)
{
	std::lock_guard lock(mutex_);
	if (newest_ < 0)
		return -1;
	Slot &s = slots_[newest_];
	s.state = State::Reading;
	frame = s.frame;
	return newest_;
}

void FrameRing::Release(int slot)
{
	std::lock_guard lock(mutex_);
	// The newest stays ready for a repeat; an older one is free again.
	slots_[slot].state = slot == newest_ ? State::Ready : State::Free;
}

uint64_t FrameRing::newestSequence() const
{
	std::lock_guard lock(mutex_);
	return newest_ < 0 ? 0 : slots_[newest_].frame.sequence;
}

} // namespace share
