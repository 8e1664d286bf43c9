// Object: an owned reference to a Python object, released in its destructor.
#pragma once

#include <utility>

#include "boundary/python.hpp"

namespace quib {

// Whether this thread holds the interpreter lock. False while the C library unwinds a thread that
// the interpreter ended at shutdown (it ends a thread that asks for the lock back then): the
// references on that thread's stack are then left alone, as the interpreter's own C frames leave
// theirs, since releasing one could run a deallocator beside the finalizing main thread.
bool this_thread_holds_the_lock() noexcept;

class Object {
public:
    Object() noexcept = default;

    // Takes over a reference that the caller owns (a new reference from the C API).
    static Object steal(PyObject* ptr) noexcept { return Object(ptr); }
    // Takes a new reference to a borrowed pointer.
    static Object borrow(PyObject* ptr) noexcept {
        Py_XINCREF(ptr);
        return Object(ptr);
    }

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    Object(Object&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    // The reference held before is released as the destructor releases it, with the same check.
    Object& operator=(Object&& other) noexcept {
        if (this != &other) {
            const Object old(std::exchange(ptr_, std::exchange(other.ptr_, nullptr)));
        }
        return *this;
    }
    ~Object() {
        if (ptr_ && this_thread_holds_the_lock()) Py_DECREF(ptr_);
    }

    PyObject* get() const noexcept { return ptr_; }
    // Hands the reference on to the caller.
    PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    explicit Object(PyObject* ptr) noexcept : ptr_(ptr) {}
    PyObject* ptr_ = nullptr;
};

}  // namespace quib
