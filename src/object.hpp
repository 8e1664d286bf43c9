// Object: an owned reference to a Python object, released in its destructor.
#pragma once

#include <utility>

#include "python.hpp"

namespace quib {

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
    Object& operator=(Object&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(std::exchange(ptr_, std::exchange(other.ptr_, nullptr)));
        }
        return *this;
    }
    ~Object() { Py_XDECREF(ptr_); }

    PyObject* get() const noexcept { return ptr_; }
    // Hands the reference on to the caller.
    PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    explicit Object(PyObject* ptr) noexcept : ptr_(ptr) {}
    PyObject* ptr_ = nullptr;
};

}  // namespace quib
