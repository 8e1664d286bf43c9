// The Python values of the field types, and the arrays of an initial-value file read through NumPy.
#include "driver/toolkit_arguments.hpp"

#include <array>
#include <utility>
#include <vector>

#include "boundary/object_creation.hpp"

namespace quib {
namespace {

// A list of one item made by `make` from each item of `items`, which it consumes, asking `pace`
// as paced_list does.
template <class Element, class Make>
std::expected<Object, PyErr> list_consuming(configuration::PackedList<Element>&& items, SignalPace& pace, Make&& make) {
    Object list = created_or_fault(PyList_New(static_cast<Py_ssize_t>(items.size())), "list");
    Py_ssize_t i = 0;
    std::move(items).consume([&](auto item) {
        if (pace.stop_after(1)) return false;
        // PyList_SetItem takes over the reference, also when it fails.
        if (PyList_SetItem(list.get(), i++, make(item).release()) < 0) creation_failed("list");
        return true;
    });
    if (pace.stopped()) return std::unexpected(pace.take_raised());
    return list;
}

// The int objects of one list of shapes. Shapes repeat a few sizes (320, 640, ...) beyond the
// small ints the interpreter shares; each distinct size seen recently is made once, which on a
// long list of shapes saves the making and the memory of an int object per dimension.
class DimensionObjects {
public:
    Object of(std::uint64_t value) {
        Slot& slot = slots_[(value * 0x9E3779B97F4A7C15u) >> 58];
        if (!slot.object || slot.value != value) {
            slot.object = created_or_fault(PyLong_FromUnsignedLongLong(value), "int");
            slot.value = value;
        }
        return Object::borrow(slot.object.get());
    }

private:
    struct Slot {
        std::uint64_t value = 0;
        Object object;
    };
    std::array<Slot, 64> slots_;
};

}  // namespace

Object python_value(std::string_view text) {
    return created_or_fault(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), "str");
}

Object python_value(bool value) { return Object::borrow(value ? Py_True : Py_False); }

std::expected<Object, PyErr> python_value(configuration::TextList&& texts, SignalPace& pace) {
    return list_consuming(std::move(texts), pace, [](std::string_view text) { return python_value(text); });
}

std::expected<Object, PyErr> python_value(configuration::ShapeList&& shapes, SignalPace& pace) {
    DimensionObjects dimensions;
    return list_consuming(std::move(shapes), pace, [&](std::span<const std::uint64_t> shape) {
        return list_of(shape.size(), [&](std::size_t j) { return dimensions.of(shape[j]); });
    });
}

namespace {

// Empties a list that only its holder refers to from the end, a step of items at a time, asking
// `pace` between the steps; the list's own release frees what is left. A list that the toolkit
// kept is left alone.
void empty_gradually(PyObject* list, SignalPace& pace) {
    if (!PyList_CheckExact(list) || Py_REFCNT(list) != 1) return;
    constexpr auto step = static_cast<Py_ssize_t>(SignalPace::step);
    for (Py_ssize_t size = PyList_Size(list); size > step; size -= step) {
        if (PyList_SetSlice(list, size - step, size, nullptr) < 0) {
            // No memory for the piece: the rest goes with the list at once.
            fetch_exception();
            return;
        }
        pace.stop_after(SignalPace::step);
    }
}

}  // namespace

void release_gradually(CallArguments&& call, SignalPace& pace) {
    CallArguments released = std::move(call);
    for (const Object& argument : released.positional) empty_gradually(argument.get(), pace);
    if (released.keywords) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(released.keywords.get(), &position, &key, &value)) empty_gradually(value, pace);
    }
}

std::expected<Object, PyErr> arrays_from_file(const std::string& path) {
    auto numpy = imported_module("numpy");
    if (!numpy) return std::unexpected(std::move(numpy.error()));
    Object loaded;
    {
        auto load = attribute(numpy->get(), "load");
        if (!load) return std::unexpected(std::move(load.error()));
        // One positional argument and no keywords: NumPy's own defaults apply (no pickles).
        loaded = Object::steal(call_one_arg(load->get(), python_value(path).get()));
        if (!loaded) return std::unexpected(fetch_exception());
    }

    // An archive is recognised by its `files` attribute, not by the file name.
    if (auto probe = attribute(loaded.get(), "files"); !probe) {
        if (!PyErr_GivenExceptionMatches(probe.error().type(), PyExc_AttributeError)) {
            return std::unexpected(std::move(probe.error()));
        }
        return list_of(1, [&](std::size_t) { return Object::borrow(loaded.get()); });
    }

    // The probe's result is not kept: the names come from a lookup of their own.
    auto files = attribute(loaded.get(), "files");
    if (!files) return std::unexpected(std::move(files.error()));
    Object names = Object::steal(PyObject_GetIter(files->get()));
    if (!names) return std::unexpected(fetch_exception());
    std::vector<Object> arrays;
    while (Object name = Object::steal(PyIter_Next(names.get()))) {
        Object array = Object::steal(PyObject_GetItem(loaded.get(), name.get()));
        if (!array) return std::unexpected(fetch_exception());
        arrays.push_back(std::move(array));
    }
    if (PyErr_Occurred()) return std::unexpected(fetch_exception());
    return list_of(arrays.size(), [&](std::size_t i) { return std::move(arrays[i]); });
}

}  // namespace quib
