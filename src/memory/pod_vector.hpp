// A growable array of trivially copyable records that grows in place with realloc, so that a
// large tree never holds its old and new storage at once while it grows. It may count its
// capacity against a MemoryBudget, which then caps its growth.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <type_traits>
#include <utility>

#include "memory/memory_budget.hpp"

namespace quib::memory {

template <class T>
    requires std::is_trivially_copyable_v<T>
class PodVector {
public:
    PodVector() = default;
    // Counted against `budget`, which must outlive it or be left with budget_by(nullptr).
    explicit PodVector(MemoryBudget* budget) noexcept : budget_(budget) {}
    PodVector(const PodVector&) = delete;
    PodVector& operator=(const PodVector&) = delete;
    PodVector(PodVector&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          budget_(other.budget_) {}
    PodVector& operator=(PodVector&& other) noexcept {
        if (this != &other) {
            free_storage();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            budget_ = other.budget_;
        }
        return *this;
    }
    ~PodVector() { free_storage(); }

    // Counts the storage against `budget` from now on (none: nullptr), and no longer against the
    // budget it was counted against.
    void budget_by(MemoryBudget* budget) noexcept {
        if (budget_) budget_->give_back(capacity_ * sizeof(T));
        budget_ = budget;
        if (budget_) budget_->charge(capacity_ * sizeof(T));
    }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& front() noexcept { return data_[0]; }
    T& back() noexcept { return data_[size_ - 1]; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }

    void push_back(const T& value) {
        if (size_ == capacity_) grow(size_ + 1);
        std::memcpy(static_cast<void*>(data_ + size_), &value, sizeof(T));
        ++size_;
    }
    void append(const T* first, std::size_t count) {
        if (count == 0) return;
        if (size_ + count > capacity_) grow(size_ + count);
        std::memcpy(static_cast<void*>(data_ + size_), first, count * sizeof(T));
        size_ += count;
    }
    // Room for `capacity` elements in all, exactly, when there is less.
    void reserve(std::size_t capacity) {
        if (capacity > capacity_) resize_storage(capacity, capacity);
    }
    // `count` copies of `value`, in place of the elements there were.
    void assign(std::size_t count, const T& value) {
        size_ = 0;
        reserve(count);
        for (std::size_t i = 0; i < count; ++i) std::memcpy(static_cast<void*>(data_ + i), &value, sizeof(T));
        size_ = count;
    }
    // Shrinks only; the capacity stays.
    void truncate(std::size_t size) noexcept {
        if (size < size_) size_ = size;
    }
    void pop_back() noexcept { --size_; }
    // Gives the memory of elements [first, last) back to the system, as far as it fills whole
    // pages: those elements read as zero bytes afterwards. For a reader that is done with part of a
    // large array and will not look at it again; size and capacity stay.
    void release(std::size_t first, std::size_t last) noexcept {
        static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(data_ + first);
        const auto end = reinterpret_cast<std::uintptr_t>(data_ + last);
        const std::uintptr_t from = (begin + page - 1) / page * page;
        const std::uintptr_t to = end / page * page;
        // Advice only: when it is not taken the memory simply stays.
        if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    void clear() noexcept { size_ = 0; }

private:
    void grow(std::size_t needed) {
        std::size_t capacity = capacity_ < 16 ? 16 : capacity_ * 2;
        if (capacity < needed) capacity = needed;
        resize_storage(needed, capacity);
    }
    // Storage for `wanted` elements, or with a budget as many as it allows but at least `needed`.
    void resize_storage(std::size_t needed, std::size_t wanted) {
        constexpr std::size_t most = static_cast<std::size_t>(-1) / sizeof(T);
        if (needed > most) throw std::bad_alloc();
        wanted = std::min(wanted, most);
        const std::size_t capacity = budget_ ? budget_->grow(sizeof(T), capacity_, needed, wanted) : wanted;
        void* grown = std::realloc(data_, capacity * sizeof(T));
        if (!grown) {
            if (budget_) budget_->give_back((capacity - capacity_) * sizeof(T));
            throw std::bad_alloc();
        }
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
    }
    void free_storage() noexcept {
        std::free(data_);
        if (budget_) budget_->give_back(capacity_ * sizeof(T));
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    MemoryBudget* budget_ = nullptr;
};

}  // namespace quib::memory
