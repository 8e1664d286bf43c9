// PackedList: a list of texts or of shapes, its items lying end to end in one buffer with the end
// of each item beside them. A few bytes per item, where a vector of strings or of vectors spends a
// heap block and its bookkeeping on each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "memory/pod_vector.hpp"

namespace quib::configuration {

template <class Element>
    requires std::is_trivially_copyable_v<Element>
class PackedList {
public:
    // One item as the list shows it: a text for a list of chars, else a span of elements.
    using Item = std::conditional_t<std::is_same_v<Element, char>, std::string_view, std::span<const Element>>;
    // How an item is spelled in an initializer list.
    using Literal = std::conditional_t<std::is_same_v<Element, char>, std::string_view, std::initializer_list<Element>>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Item;

        const_iterator() = default;
        const_iterator(const PackedList* list, std::size_t index) : list_(list), index_(index) {}
        Item operator*() const { return (*list_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        const PackedList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = Item;

    PackedList() = default;
    PackedList(std::initializer_list<Literal> items) {
        for (const Literal& item : items) push_back(Item(item.begin(), item.size()));
    }
    PackedList(const PackedList& other) { *this = other; }
    PackedList& operator=(const PackedList& other) {
        if (this != &other) {
            elements_.clear();
            ends_.clear();
            elements_.append(other.elements_.data(), other.elements_.size());
            ends_.append(other.ends_.data(), other.ends_.size());
        }
        return *this;
    }
    PackedList(PackedList&&) noexcept = default;
    PackedList& operator=(PackedList&&) noexcept = default;

    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    Item operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return Item(elements_.data() + begin, ends_[i] - begin);
    }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

    // Room for `items` more items of `elements` elements in all, so that a list whose size is
    // known ahead is filled without growing.
    void reserve(std::size_t items, std::size_t elements) {
        elements_.reserve(elements_.size() + elements);
        ends_.reserve(ends_.size() + items);
    }
    void push_back(Item item) {
        elements_.append(item.data(), item.size());
        end_item();
    }
    // Builds an item element by element: add_element for each, then end_item.
    void add_element(const Element& element) { elements_.push_back(element); }
    void end_item() {
        if (elements_.size() > UINT32_MAX) throw std::length_error("a packed list of more than 2^32 elements");
        ends_.push_back(static_cast<std::uint32_t>(elements_.size()));
    }

    // Calls `each` with every item in order, and gives the memory of the items already seen back
    // to the system as it goes, so that what is made of the items can grow while the list
    // shrinks. An `each` that returns bool stops the walk by returning false. The list is empty
    // afterwards, also when the walk stops early or `each` throws.
    template <class Each>
    void consume(Each&& each) && {
        PackedList taken = std::move(*this);
        std::size_t released_elements = 0;
        std::size_t released_items = 0;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if constexpr (std::is_same_v<decltype(each(taken[i])), bool>) {
                if (!each(taken[i])) return;
            } else {
                each(taken[i]);
            }
            const std::size_t done = taken.ends_[i];
            if ((done - released_elements) * sizeof(Element) >= release_step) {
                taken.elements_.release(released_elements, done);
                taken.ends_.release(released_items, i);
                released_elements = done;
                released_items = i;
            }
        }
    }

    friend bool operator==(const PackedList& a, const PackedList& b) {
        return std::ranges::equal(a.ends_, b.ends_) && std::ranges::equal(a.elements_, b.elements_);
    }

private:
    // Bytes of items seen between two releases in consume.
    static constexpr std::size_t release_step = std::size_t{1} << 16;

    memory::PodVector<Element> elements_;
    memory::PodVector<std::uint32_t> ends_;  // where each item's elements end
};

// A list of strings, and a list of shapes (lists of dimensions).
using TextList = PackedList<char>;
using ShapeList = PackedList<std::uint64_t>;

}  // namespace quib::configuration
