// The Inspection type: the loaded configuration, the unknown keys and the input paths with their
// places, and the summary and conversion of that configuration.
#include "command_line/inspection_object.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "configuration/inspection.hpp"
#include "driver/conversion.hpp"
#include "boundary/fault_barrier.hpp"
#include "command_line/inspection_records.hpp"
#include "boundary/interpreter_lock.hpp"
#include "command_line/load_error.hpp"
#include "driver/loading.hpp"
#include "boundary/object_creation.hpp"
#include "boundary/python_text.hpp"
#include "driver/summary_output.hpp"
#include "command_line/summary_rows.hpp"

namespace quib::command_line {
namespace {

using configuration::TextPosition;

// What an Inspection holds: plain C++, no Python object.
struct Inspected {
    // Shared with a summary or explain() that runs meanwhile; none once converted.
    std::shared_ptr<configuration::Configuration> configuration;
    // Each place vector here runs parallel to its source vector, index for index. inspection_of
    // fills both from one Inspection, so their sizes match.
    std::vector<configuration::UnknownKey> unknown_keys;
    // unknown_key_places[i] is where unknown_keys[i] starts and ends; unknown_keys() reads them at
    // the same index.
    std::vector<std::pair<TextPosition, TextPosition>> unknown_key_places;  // start and end
    std::vector<configuration::InputPath> input_paths;
    // input_path_places[i] belongs to input_paths[i]. It is nullopt for a path that comes from its
    // default, and the record then shows None for each position.
    std::vector<std::optional<std::pair<TextPosition, TextPosition>>> input_path_places;  // none for a default
    // Of an inspection that goes on after a failure: each with the end of what it marks.
    std::vector<configuration::ConfigError> errors;
    // error_ends[i] is the position of the end of errors[i]; errors() pairs them by index.
    std::vector<TextPosition> error_ends;
    // Of every known key written: section, key, and the start and end of its value.
    std::vector<std::pair<std::vector<std::string>, std::pair<TextPosition, TextPosition>>> written;
};

// The Python object layout. inspection_object sets inspected right after allocation, and
// deallocate deletes it.
struct InspectionObject {
    PyObject_HEAD
    Inspected* inspected;  // owned
};

// Borrowed: the module holds the type for good.
PyTypeObject* inspection_type = nullptr;

// Assumes self is an Inspection with inspected set. The getters and methods below are registered
// only on that type, and instances come only from inspection_object.
Inspected& inspected_of(PyObject* self) { return *reinterpret_cast<InspectionObject*>(self)->inspected; }

Object texts(const std::vector<std::string>& values) {
    return list_of(values.size(), [&](std::size_t i) { return text_object(values[i]); });
}

// A count or position as a Python int. A creation failure goes to created_or_fault rather than
// being returned as an error.
Object number(std::size_t value) { return created_or_fault(PyLong_FromSize_t(value), "int"); }

// What may use the configuration of an inspection with errors: only what reads it.
enum class Use { Reading, Running };

// The configuration, or ValueError once it was converted or, to run it, when it has errors.
std::expected<std::shared_ptr<configuration::Configuration>, PyErr> loaded(PyObject* self, Use use) {
    // Running checks errors before conversion, so a converted inspection with errors still reports
    // "has errors". Reading skips this check, so summary() works on an inspect_all result that has
    // errors.
    if (use == Use::Running && !inspected_of(self).errors.empty()) {
        return std::unexpected(PyErr::pending(PyExc_ValueError, "the configuration has errors"));
    }
    // A copy of the shared_ptr gives the caller its own reference. convert() resetting the field
    // then cannot free a configuration that a summary is still reading.
    std::shared_ptr<configuration::Configuration> held = inspected_of(self).configuration;
    if (!held) return std::unexpected(PyErr::pending(PyExc_ValueError, "the configuration was converted already"));
    return held;
}

PyObject* errors(PyObject* self, void*) {
    return fault_barrier([&]() -> PyResult {
        const Inspected& inspected = inspected_of(self);
        std::optional<PyErr> failed;
        // The callback can only return an Object. So the first failure is kept in `failed`, later
        // entries become None placeholders, and the whole list is discarded in favour of that
        // error.
        Object made = list_of(inspected.errors.size(), [&](std::size_t i) {
            if (failed) return Object::borrow(Py_None);
            auto error = load_error_object(inspected.errors[i], inspected.error_ends[i]);
            if (error) return std::move(*error);
            failed = std::move(error.error());
            return Object::borrow(Py_None);
        });
        if (failed) return std::unexpected(std::move(*failed));
        return made;
    });
}

PyObject* unknown_keys(PyObject* self, void*) {
    return fault_barrier([&]() -> PyResult {
        const Inspected& inspected = inspected_of(self);
        return list_of(inspected.unknown_keys.size(), [&](std::size_t i) {
            const configuration::UnknownKey& key = inspected.unknown_keys[i];
            const auto& [at, end] = inspected.unknown_key_places[i];
            // Arguments follow unknown_key_fields in order: keys, known, line, column, end_line,
            // end_column.
            return make_record(RecordKind::UnknownKey, texts(key.keys), texts(*key.known), number(at.line),
                               number(at.column), number(end.line), number(end.column));
        });
    });
}

PyObject* written(PyObject* self, void*) {
    return fault_barrier([&]() -> PyResult {
        // Keys are (section, key) tuples built from keys[0] and keys[1], so each written entry
        // must hold at least two keys.
        Object places = created_or_fault(PyDict_New(), "dict");
        for (const auto& [keys, span] : inspected_of(self).written) {
            const Object key = created_or_fault(PyTuple_Pack(2, text_object(keys[0]).get(), text_object(keys[1]).get()), "tuple");
            const Object value = created_or_fault(
                Py_BuildValue("(nnnn)", static_cast<Py_ssize_t>(span.first.line), static_cast<Py_ssize_t>(span.first.column),
                              static_cast<Py_ssize_t>(span.second.line), static_cast<Py_ssize_t>(span.second.column)),
                "tuple");
            // A later entry with the same (section, key) replaces an earlier one in the dict.
            if (PyDict_SetItem(places.get(), key.get(), value.get()) < 0) return std::unexpected(fetch_exception());
        }
        return places;
    });
}

PyObject* input_paths(PyObject* self, void*) {
    return fault_barrier([&]() -> PyResult {
        const Inspected& inspected = inspected_of(self);
        return list_of(inspected.input_paths.size(), [&](std::size_t i) {
            const configuration::InputPath& input = inspected.input_paths[i];
            const auto& place = inspected.input_path_places[i];
            // Each coordinate is an int when the path is written in the file, and None when it
            // comes from a default. The passed accessor picks which coordinate; arguments follow
            // input_path_fields in order.
            const auto or_none = [&](auto number_of) { return place ? number(number_of(*place)) : Object::borrow(Py_None); };
            return make_record(RecordKind::InputPath, texts(input.keys), text_object(input.path),
                               or_none([](const auto& p) { return p.first.line; }),
                               or_none([](const auto& p) { return p.first.column; }),
                               Object::borrow(input.arrays ? Py_True : Py_False),
                               or_none([](const auto& p) { return p.second.line; }),
                               or_none([](const auto& p) { return p.second.column; }));
        });
    });
}

PyObject* summary(PyObject* self, PyObject*) {
    return fault_barrier([&]() -> PyResult {
        // Reading use: this fails only once convert() has taken the configuration.
        auto held = loaded(self, Use::Reading);
        if (!held) return std::unexpected(std::move(held.error()));
        return summary_rows(**held);
    });
}

PyObject* explain(PyObject* self, PyObject*) {
    return fault_barrier([&]() -> PyResult {
        auto held = loaded(self, Use::Running);
        if (!held) return std::unexpected(std::move(held.error()));
        InterpreterLock lock;
        if (auto printed = print_summary(**held, lock); !printed) {
            return std::unexpected(std::move(printed.error()).into_python_error());
        }
        return Object::borrow(Py_None);
    });
}

PyObject* convert(PyObject* self, PyObject*) {
    return fault_barrier([&]() -> PyResult {
        auto held = loaded(self, Use::Running);
        if (!held) return std::unexpected(std::move(held.error()));
        // The field is cleared before running, so the inspection counts as converted even if the
        // conversion fails. A second convert() gets ValueError.
        inspected_of(self).configuration.reset();
        // The conversion consumes its configuration; one that a summary still reads is copied.
        configuration::Configuration configuration = held->use_count() == 1 ? std::move(**held) : **held;
        // Drops this local reference before the long conversion, so the moved-from or shared
        // original is not kept alive by this call.
        held->reset();
        if (auto done = run_conversion(std::move(configuration)); !done) {
            return std::unexpected(std::move(done.error()).into_python_error(RunError::Replaced::Chained));
        }
        return Object::borrow(Py_None);
    });
}

void deallocate(PyObject* self) {
    // exchange nulls the field before the delete, so the object never holds a pointer to freed
    // memory.
    delete std::exchange(reinterpret_cast<InspectionObject*>(self)->inspected, nullptr);
    PyTypeObject* type = Py_TYPE(self);
    // An instance made through the type's tp_alloc is freed through its tp_free. PyObject_Free is
    // the fallback when the slot lookup fails, with that failure's exception cleared.
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    if (free == nullptr) {
        PyErr_Clear();
        free = PyObject_Free;
    }
    free(self);
    // Each instance of a heap type holds a reference to its type. It is released last because the
    // type was still needed to find tp_free.
    Py_DECREF(type);
}

PyGetSetDef inspection_attributes[] = {
    {"errors", errors, nullptr,
     "list of LoadError: of inspect_all, every value that fails, in document order (summary, explain and "
     "convert then raise ValueError); of inspect, empty",
     nullptr},
    {"written", written, nullptr,
     "dict of (section, key) to (line, column, end_line, end_column): where each known key's value is written",
     nullptr},
    {"unknown_keys", unknown_keys, nullptr,
     "list of UnknownKey: the keys and sections that the configuration does not define, in document order",
     nullptr},
    {"input_paths", input_paths, nullptr,
     "list of InputPath: model, initial values, dataset and analysis inputs, as written or as their defaults",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef inspection_methods[] = {
    {"summary", summary, METH_NOARGS,
     "summary()\n--\n\nThe summary's rows, a list of SummaryRow in the printed order."},
    {"explain", explain, METH_NOARGS,
     "explain()\n--\n\nPrints the summary as quib_convert_inner.rust_explain does."},
    {"convert", convert, METH_NOARGS,
     "convert()\n--\n\nConverts the configuration as quib_convert_inner.rust_convert does, once; the "
     "RuntimeError of a failed toolkit call has the toolkit's exception as its __cause__."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot inspection_slots[] = {
    {Py_tp_doc, const_cast<char*>("A configuration file loaded once, as inspect() returns it.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate)},
    {Py_tp_getset, inspection_attributes},
    {Py_tp_methods, inspection_methods},
    {0, nullptr},
};

// With DISALLOW_INSTANTIATION, Python code cannot call Inspection(). Only inspection_object makes
// instances, which is what keeps inspected set. IMMUTABLETYPE stops attributes of the type from
// being reassigned.
PyType_Spec inspection_spec = {
    "quib_convert._native.Inspection",
    sizeof(InspectionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    inspection_slots,
};

// Allocates through the type's tp_alloc with no items. Ownership of inspected passes to the object
// by release() only once the object exists, and deallocate deletes it.
Object inspection_object(std::unique_ptr<Inspected> inspected) {
    if (inspection_type == nullptr) internal_fault("an Inspection is made before the module made its type");
    auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(inspection_type, Py_tp_alloc));
    if (allocate == nullptr) creation_failed("Inspection");
    Object made = created_or_fault(allocate(inspection_type, 0), "Inspection");
    reinterpret_cast<InspectionObject*>(made.get())->inspected = inspected.release();
    return made;
}

std::expected<std::string, PyErr> path_text(PyObject* path) {
    // A non-str gives TypeError "argument 'path': '<type>' object cannot be converted to
    // 'PyString'".
    if (!PyUnicode_Check(path)) return std::unexpected(argument_error("path", cannot_convert(path, "PyString")));
    const auto utf8 = utf8_of(path);
    // A str with a lone surrogate fails with UnicodeEncodeError. argument_error prefixes only
    // TypeError, so that error passes through without the argument name.
    if (!utf8) return std::unexpected(argument_error("path", fetch_exception()));
    return std::string(*utf8);
}

// An inspection and the positions of the places it found.
struct Placed {
    configuration::Inspection inspection;
    configuration::OffsetPositions positions;
};

// Every collected error has its span: it is at the value that failed, or its section.
std::size_t error_end(const configuration::ConfigError& error) { return error.span ? error.span->end : 0; }

// The byte offsets whose positions an Inspection shows.
std::vector<std::size_t> offsets_of(const configuration::Inspection& inspection) {
    std::vector<std::size_t> offsets;
    // Reserves two offsets per unknown key, input path and written value, and one per error. Input
    // paths without a span add none, so the reservation may exceed the final size.
    offsets.reserve(2 * inspection.unknown_keys.size() + 2 * inspection.input_paths.size() + inspection.errors.size() +
                    2 * inspection.written.size());
    for (const configuration::UnknownKey& key : inspection.unknown_keys) {
        offsets.push_back(key.span.start);
        offsets.push_back(key.span.end);
    }
    for (const configuration::InputPath& input : inspection.input_paths) {
        if (!input.span) continue;
        offsets.push_back(input.span->start);
        offsets.push_back(input.span->end);
    }
    // Only an error's end is placed; its start is not shown by an Inspection.
    for (const configuration::ConfigError& error : inspection.errors) offsets.push_back(error_end(error));
    for (const configuration::WrittenValue& value : inspection.written) {
        offsets.push_back(value.span.start);
        offsets.push_back(value.span.end);
    }
    return offsets;
}

// inspect and inspect_all: `every_error` goes on after a value that fails.
PyObject* inspection_of(PyObject* path_argument, bool every_error) {
    return fault_barrier([&]() -> PyResult {
        auto path = path_text(path_argument);
        if (!path) return std::unexpected(std::move(path.error()));
        InterpreterLock lock;
        auto file_text = read_file_text(*path, lock);
        if (!file_text) return std::unexpected(load_error(std::move(file_text.error())));
        // Loading and the positions of what it found, which a file of many unknown keys or input
        // paths makes long work too: both with the lock released, both asking the check.
        auto placed = lock.released([&]() -> std::expected<Placed, configuration::LoadFailure> {
            // every_error picks the loader that keeps going after a value fails. Both loaders and
            // the position search take the lock's interruption check.
            auto inspection = every_error ? configuration::inspect_all_of_configuration(*file_text, lock.interruption_check())
                                          : configuration::inspect_configuration(*file_text, lock.interruption_check());
            if (!inspection) return std::unexpected(std::move(inspection.error()));
            // Positions are found for the offsets that offsets_of collected. positions.at below
            // looks up only those offsets, so the two walks over the Inspection must stay in step.
            auto positions = configuration::OffsetPositions::find(*file_text, offsets_of(*inspection), lock.interruption_check());
            if (!positions) return std::unexpected(positions.error());
            return Placed{std::move(*inspection), std::move(*positions)};
        });
        if (!placed) {
            // An interruption becomes the exception the lock recorded, not a LoadError. Any other
            // failure is a ConfigError, shown as LoadError.
            if (std::holds_alternative<platform::Interrupted>(placed.error())) {
                return std::unexpected(lock.take_interruption());
            }
            return std::unexpected(load_error(std::get<configuration::ConfigError>(placed.error())));
        }

        configuration::Inspection& inspection = placed->inspection;
        const configuration::OffsetPositions& positions = placed->positions;
        auto inspected = std::make_unique<Inspected>();
        // The configuration moves into a shared_ptr, so summary and explain can share it while
        // convert can later take it.
        inspected->configuration = std::make_shared<configuration::Configuration>(std::move(inspection.configuration));
        for (const configuration::UnknownKey& key : inspection.unknown_keys) {
            // Each loop here walks its source in the same order offsets_of did. Every place vector
            // therefore stays index-aligned with the vector it describes.
            inspected->unknown_key_places.emplace_back(positions.at(key.span.start), positions.at(key.span.end));
        }
        for (const configuration::InputPath& input : inspection.input_paths) {
            if (input.span) {
                inspected->input_path_places.emplace_back(std::pair(positions.at(input.span->start), positions.at(input.span->end)));
            } else {
                // A path without a span is a default, and its place stays nullopt.
                inspected->input_path_places.emplace_back(std::nullopt);
            }
        }
        for (const configuration::ConfigError& error : inspection.errors) {
            inspected->error_ends.push_back(positions.at(error_end(error)));
        }
        // Errors move only after their ends were computed from their spans above; moving earlier
        // would leave error_end reading moved-from errors.
        inspected->errors = std::move(inspection.errors);
        for (configuration::WrittenValue& value : inspection.written) {
            inspected->written.emplace_back(std::move(value.keys),
                                            std::pair(positions.at(value.span.start), positions.at(value.span.end)));
        }
        // unknown_keys and input_paths likewise move last, after their spans were read for the
        // places.
        inspected->unknown_keys = std::move(inspection.unknown_keys);
        inspected->input_paths = std::move(inspection.input_paths);
        return inspection_object(std::move(inspected));
    });
}

}  // namespace

std::expected<void, PyErr> add_inspection_type(PyObject* module) {
    Object type = Object::steal(PyType_FromSpec(&inspection_spec));
    if (!type) return std::unexpected(fetch_exception());
    if (PyModule_AddObjectRef(module, "Inspection", type.get()) < 0) return std::unexpected(fetch_exception());
    // Set only after the module holds its own reference, so this borrowed pointer stays valid once
    // the local Object drops its reference. On any earlier failure it stays null, and
    // inspection_object refuses to run.
    inspection_type = reinterpret_cast<PyTypeObject*>(type.get());
    return {};
}

PyObject* inspect(PyObject*, PyObject* path) { return inspection_of(path, false); }

PyObject* inspect_all(PyObject*, PyObject* path) { return inspection_of(path, true); }

}  // namespace quib::command_line
