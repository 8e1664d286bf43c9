// A cap on the memory that a group of growing buffers holds at once, counted by their capacity.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>

namespace quib::memory {

// Thrown when a buffer cannot grow to what it needs within its budget. A std::bad_alloc, so that
// wherever it is not caught it is an allocation failure like any other.
class BudgetExceeded : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "memory budget exceeded"; }
};

class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit) noexcept : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // The capacity, in elements of `element_size` bytes, that a buffer now holding `capacity`
    // elements takes when it grows to hold `needed`: `wanted` (at least `needed`) when the budget
    // allows it, else as much as the budget allows. Throws BudgetExceeded when not even `needed`
    // fits. The growth is counted as spent.
    std::size_t grow(std::size_t element_size, std::size_t capacity, std::size_t needed, std::size_t wanted) {
        const std::size_t held = capacity * element_size;
        const std::size_t available = limit_ + held > used_ ? limit_ + held - used_ : 0;  // used_ counts held
        const std::size_t most = available / element_size;
        if (needed > most) throw BudgetExceeded();
        const std::size_t granted = std::min(wanted, most);
        used_ = used_ - held + granted * element_size;
        return granted;
    }
    // Counts memory that a buffer already holds (when it joins the budget) without a limit check.
    void charge(std::size_t bytes) noexcept { used_ += bytes; }
    // Memory a buffer gave back.
    void give_back(std::size_t bytes) noexcept { used_ -= std::min(bytes, used_); }

    std::size_t used() const noexcept { return used_; }
    std::size_t limit() const noexcept { return limit_; }

private:
    std::size_t limit_;
    std::size_t used_ = 0;
};

}  // namespace quib::memory
