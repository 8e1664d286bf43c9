// Holding, fetching, raising and rendering Python exceptions.
#include "boundary/py_err.hpp"

#include <atomic>

#include "boundary/internal_fault.hpp"
#include "boundary/python_text.hpp"

namespace quib {
namespace {

// Message objects are made as late as possible; a failure to make one leaves the
// interpreter's own exception (MemoryError, UnicodeDecodeError) to report.
Object message_object(std::variant<std::string, Object>& message) {
    // A message that is already a Python object is moved out, leaving the variant holding an empty
    // Object. raise() makes the only call as it consumes the error.
    if (auto* object = std::get_if<Object>(&message)) return std::move(*object);
    const std::string& text = std::get<std::string>(message);
    // The size is passed explicitly, so embedded NUL bytes in the text are kept. On failure the
    // result is an empty Object, with the interpreter's exception set.
    return Object::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Stays null until panic_exception_type stores a type with a compare-exchange. fetch_exception
// reads it with load, and null means no exception can match it yet.
std::atomic<PyObject*> panic_type{nullptr};

constexpr const char* panic_doc =
    "\n"
    "The exception raised when native code called from Python hits an internal fault.\n"
    "\n"
    "Like SystemExit, this exception is derived from BaseException so that\n"
    "it will typically propagate all the way through the stack and cause the\n"
    "Python interpreter to exit.\n";

}  // namespace

// The type gains a reference held by the Pending, so the caller keeps its own. The message stays a
// std::string until raise() needs the object.
PyErr PyErr::pending(PyObject* type, std::string message) {
    return PyErr(Pending{Object::borrow(type), std::move(message)});
}

PyErr PyErr::pending(PyObject* type, Object message) {
    return PyErr(Pending{Object::borrow(type), std::move(message)});
}

PyErr PyErr::captured(Object exception) { return PyErr(std::move(exception)); }

// A captured error reads its type off the exception object. A pending error returns the type it
// was given, which need not be an exception class; raise() is where that is checked.
PyObject* PyErr::type() const noexcept {
    if (const auto* pending = std::get_if<Pending>(&state_)) return pending->type.get();
    return reinterpret_cast<PyObject*>(Py_TYPE(std::get<Object>(state_).get()));
}

// Each path leaves an exception set. A captured object is handed over with its reference released
// from state_. A message that cannot be made leaves the interpreter's exception. A non-exception
// type becomes a TypeError.
void PyErr::raise() && {
    if (auto* exception = std::get_if<Object>(&state_)) {
        PyErr_SetRaisedException(exception->release());
        return;
    }
    Pending& pending = std::get<Pending>(state_);
    Object message = message_object(pending.message);
    if (!message) return;  // the interpreter's exception stands in for this one
    PyObject* type = pending.type.get();
    // Only a class deriving from BaseException is raised as given. Anything else, such as a
    // non-type object passed to pending, is replaced by the TypeError below.
    if (PyType_Check(type) && PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type),
                                               reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) {
        PyErr_SetObject(type, message.get());
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
}

// A pending error is instantiated by raising it and taking it straight back, so the interpreter
// builds the instance as it would for any raise. state_ then holds the captured object, and later
// calls return that same object.
PyObject* PyErr::instance() {
    if (auto* pending = std::get_if<Pending>(&state_)) {
        // The Pending is moved into a temporary, so raise() can consume it while state_ is about
        // to be overwritten with the result.
        PyErr error = PyErr(std::move(*pending));
        std::move(error).raise();
        PyObject* raised = PyErr_GetRaisedException();
        // PyErr_GetRaisedException returns null only when nothing is set, which leaves no object
        // to hold; internal_fault takes over before the std::get below.
        if (!raised) internal_fault("exception could not be instantiated");
        state_ = Object::steal(raised);
    }
    return std::get<Object>(state_).get();
}

// Meant to follow a C-API call that reported failure. With nothing set it returns a pending
// SystemError rather than failing.
PyErr fetch_exception() {
    PyObject* raised = PyErr_GetRaisedException();
    if (!raised) return PyErr::pending(PyExc_SystemError, "attempted to fetch exception but none was set");
    Object exception = Object::steal(raised);
    PyObject* panic = panic_type.load();
    // The match is on the exact type, so subclasses are captured as ordinary exceptions. A match
    // means a fault that left native code has come back from Python, and it is not turned into a
    // plain Python error.
    if (panic && Py_IS_TYPE(exception.get(), reinterpret_cast<PyTypeObject*>(panic))) {
        std::string message = "Unwrapped panic from Python code";
        Object text = Object::steal(PyObject_Str(exception.get()));
        // The exception's str() becomes the fault message when it converts to UTF-8. Otherwise the
        // default text stays, and the conversion's exception is cleared so the restored exception
        // is the only one set.
        if (const auto utf8 = text ? utf8_of(text.get()) : std::nullopt) {
            message.assign(*utf8);
        } else {
            PyErr_Clear();
        }
        write_stderr("--- A PanicException was raised from Python code and has come back to native code. ---\n"
                     "Python stack trace below:\n");
        // Restored as current only so PyErr_PrintEx can print its traceback to stderr. The 0
        // argument leaves the sys.last_* variables unset, and internal_fault then takes over with
        // the message.
        PyErr_SetRaisedException(exception.release());
        PyErr_PrintEx(0);
        internal_fault(std::move(message));
    }
    return PyErr::captured(std::move(exception));
}

// Yields, for example, "ValueError: bad" for a ValueError with message "bad". The error is taken
// by non-const reference because a pending error is instantiated first.
std::string exception_text(PyErr& error) {
    PyObject* exception = error.instance();
    Object qualname = Object::steal(PyType_GetQualName(Py_TYPE(exception)));
    if (!qualname) {
        PyErr_Clear();
        internal_fault("a Display implementation returned an error unexpectedly: Error");
    }
    const auto name = utf8_of(qualname.get());
    if (!name) {
        PyErr_Clear();
        internal_fault("a Display implementation returned an error unexpectedly: Error");
    }
    std::string out(*name);
    // A failing __str__ does not end the rendering: its exception is cleared and a fixed
    // placeholder stands in for the text.
    Object text = Object::steal(PyObject_Str(exception));
    if (!text) {
        PyErr_Clear();
        out += ": <exception str() failed>";
        return out;
    }
    out += ": ";
    if (const auto utf8 = utf8_of(text.get())) {
        out += *utf8;
        return out;
    }
    // Lone surrogates: encode them as they are and let the decoder replace them.
    PyErr_Clear();
    Object bytes = Object::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
    if (!bytes) {
        PyErr_Clear();
        internal_fault("exception text could not be encoded");
    }
    char* encoded = nullptr;
    Py_ssize_t encoded_size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &encoded, &encoded_size) < 0) {
        PyErr_Clear();
        internal_fault("exception text could not be encoded");
    }
    Object decoded = Object::steal(PyUnicode_DecodeUTF8(encoded, encoded_size, "replace"));
    if (!decoded) {
        PyErr_Clear();
        internal_fault("exception text could not be decoded");
    }
    const auto utf8 = utf8_of(decoded.get());
    if (!utf8) {
        PyErr_Clear();
        internal_fault("exception text could not be decoded");
    }
    out += *utf8;
    return out;
}

// Only TypeError is rewritten; other errors are returned unchanged. For example, "'int' object
// cannot be converted to 'PyString'" for argument path becomes "argument 'path': 'int' object
// cannot be converted to 'PyString'".
PyErr argument_error(std::string_view name, PyErr error) {
    if (error.type() != PyExc_TypeError) return error;
    PyObject* cause_of = error.instance();
    Object text = Object::steal(PyObject_Str(cause_of));
    // Any failure while building the replacement is returned in its place, so the caller always
    // gets an error; the original TypeError is dropped then.
    if (!text) return fetch_exception();
    // %.*s takes the name with its length, because a string_view need not be NUL-terminated. %U
    // inserts the str object.
    Object message = Object::steal(PyUnicode_FromFormat("argument '%.*s': %U", static_cast<int>(name.size()), name.data(), text.get()));
    if (!message) return fetch_exception();
    // The replacement is a new TypeError made by calling the class. It carries the original's
    // __cause__, not the original itself; GetCause returns a new reference that SetCause steals.
    Object replacement = Object::steal(call_one_arg(PyExc_TypeError, message.get()));
    if (!replacement) return fetch_exception();
    PyException_SetCause(replacement.get(), PyException_GetCause(cause_of));
    return PyErr::captured(std::move(replacement));
}

// Made on first use. Two threads may both create a type; the compare-exchange keeps whichever was
// stored first, so every caller sees one type, and the stored reference is never released.
PyObject* panic_exception_type() {
    if (PyObject* type = panic_type.load()) return type;
    PyObject* created = PyErr_NewExceptionWithDoc("pyo3_runtime.PanicException", panic_doc, PyExc_BaseException, nullptr);
    if (!created) {
        PyErr err = fetch_exception();
        std::string details = exception_text(err);
        internal_fault("Failed to initialize new exception type.: " + details);
    }
    PyObject* expected = nullptr;
    // On failure compare_exchange_strong loads the stored type into expected, which is what gets
    // returned.
    if (!panic_type.compare_exchange_strong(expected, created)) {
        Py_DECREF(created);  // another thread stored one first
        return expected;
    }
    return created;
}

}  // namespace quib
