// Differential fuzz target: the same bytes through our TOML reader and through tomli (in an
// embedded interpreter), which must agree on refusing them and on every value. The comparison is
// compare_documents.check; a difference is printed with both sides and aborts, so that libFuzzer
// keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "boundary/object.hpp"
#include "our_reading.hpp"

namespace {

using quib::Object;

// compare_documents.check, held for the life of the process.
Object check_function;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "differential_fuzzer: %s\n", what);
    if (PyErr_Occurred()) PyErr_Print();
    std::fflush(stderr);
    std::abort();
}

void initialise_interpreter() {
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    PyStatus status = PyConfig_SetBytesString(&config, &config.home, QUIB_PYTHON_HOME);
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) Py_ExitStatusException(status);
}

// Puts this folder (compare_documents) and the site-packages that hold tomli first on sys.path,
// then imports the comparison.
void import_comparison() {
    PyObject* path = PySys_GetObject("path");  // borrowed
    if (!path) fail("sys.path is missing");
    for (const char* entry : {QUIB_COMPARE_DIR, QUIB_SITE_PACKAGES}) {
        const Object text = Object::steal(PyUnicode_FromString(entry));
        if (!text || PyList_Insert(path, 0, text.get()) != 0) fail("cannot extend sys.path");
    }
    const Object module = Object::steal(PyImport_ImportModule("compare_documents"));
    if (!module) fail("cannot import compare_documents");
    check_function = Object::steal(PyObject_GetAttrString(module.get(), "check"));
    if (!check_function) fail("compare_documents has no check");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initialise_interpreter();
    import_comparison();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string envelope = quib::oracle::our_reading(bytes);
    const Object py_bytes = Object::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(size)));
    if (!py_bytes) fail("cannot make the input bytes");
    const Object py_envelope =
        Object::steal(PyUnicode_FromStringAndSize(envelope.data(), static_cast<Py_ssize_t>(envelope.size())));
    if (!py_envelope) fail("our envelope is not UTF-8");
    const Object report =
        Object::steal(PyObject_CallFunctionObjArgs(check_function.get(), py_bytes.get(), py_envelope.get(), nullptr));
    if (!report) fail("the comparison raised");
    if (report.get() == Py_None) return 0;
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(report.get(), &length);
    if (!text) fail("the comparison's report is not text");
    std::fwrite(text, 1, static_cast<std::size_t>(length), stderr);
    fail("our reader and tomli differ");
}
