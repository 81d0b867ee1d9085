#pragma once

#include <memory>

namespace bridge {

// A weak hold on the Bridge for its parts. What a part hands to the platform (handlers,
// callbacks, timers) and the tasks it posts capture owner.weak(): a callback that comes after
// the Bridge has gone does nothing, and one that runs locks it, which keeps the part (a member of
// the Bridge) alive for the call. Bound once, when the Bridge is made.
class Owner {
  public:
    void bind(std::weak_ptr<const void> owner) { owner_ = std::move(owner); }
    std::weak_ptr<const void> weak() const { return owner_; }

  private:
    std::weak_ptr<const void> owner_;
};

}  // namespace bridge
