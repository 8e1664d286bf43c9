// The summary's road in a notebook kernel: handed to the kernel's own sys.stdout as text.
//
// The kernel copies what reaches fd 1 into the cell by reading it in pieces and decoding each
// piece alone, which turns a character cut by a piece boundary into U+FFFD. So inside a kernel the
// summary is handed to its stream as str, whole characters at a time, with the interpreter lock
// held, and in order with what the cell prints itself; outside one, fd 1 (stdout_writer.hpp).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "boundary/interpreter_lock.hpp"
#include "boundary/object.hpp"
#include "boundary/py_err.hpp"

namespace quib {

// sys.stdout when it is a notebook kernel's output stream: an instance of `OutStream` of the
// module `ipykernel.iostream` as sys.modules holds it (Jupyter, VS Code's interactive window and
// Spyder all run such a kernel). The module is never imported here: a process that has not
// imported it has no kernel stream. An empty Object otherwise, also when sys.stdout is missing or
// None; the interpreter's exception when asking fails.
std::expected<Object, PyErr> kernel_stream();

// Hands UTF-8 text to a kernel stream as str, in whole characters, so that the cell shows every
// character a terminal would (the kernel's reader of fd 1 decodes each 1,000-byte read on its own
// and loses a character cut by a read). Used with the interpreter lock held, on the thread of the
// call, so the text goes to the cell that runs it, in order with what the cell prints itself.
//
// The text is gathered into calls of the stream's `write` of at most `write_bytes` bytes each;
// the signal handlers run before each, so a kernel interrupt ends a long summary. After every
// `flush_bytes` written, and at the end, the stream's `flush` asks its IO thread to send what it
// holds and waits for that with the lock released: the stream's buffer stays bounded, the cell
// shows a long summary as it is printed, and the IO thread, which needs the lock to send, is not
// starved. An exception from the stream's methods (the signal handlers run inside them too)
// stops the writing and reaches the caller as it is, as it would from print().
class KernelStreamWriter {
public:
    static constexpr std::size_t write_bytes = std::size_t{1} << 16;
    static constexpr std::size_t flush_bytes = std::size_t{1} << 20;

    KernelStreamWriter(Object stream, InterpreterLock& lock) : stream_(std::move(stream)), lock_(lock) {}
    KernelStreamWriter(const KernelStreamWriter&) = delete;
    KernelStreamWriter& operator=(const KernelStreamWriter&) = delete;

    // Adds the concatenation of `pieces`, writing as the text fills; a character cut short at
    // the end waits for the rest. False once stopped; nothing more is written after that.
    bool write(std::span<const std::string_view> pieces);
    // Writes what is left and flushes the stream, so that the cell has everything before the
    // call returns. False when stopped.
    bool finish();
    // The exception that stopped the writing: a signal handler's or the stream's.
    PyErr take_error();

private:
    bool send(bool last);
    bool call(const char* method, PyObject* argument);

    Object stream_;
    InterpreterLock& lock_;
    std::string pending_;  // text not yet written: less than write_bytes
    std::size_t unflushed_ = 0;  // bytes written since the last flush
    bool stopped_ = false;
    std::optional<PyErr> error_;  // the stream's exception; a signal handler's is the lock's
};

}  // namespace quib
