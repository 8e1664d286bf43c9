// read_file_text and load_configuration: the plain loads run through the interpreter lock.
#include "driver/loading.hpp"

#include <variant>

#include "configuration/file_text.hpp"
#include "configuration/loader.hpp"

namespace quib {

std::expected<std::string, RunError> read_file_text(const std::string& path, InterpreterLock& lock) {
    // The read runs with the lock released; interruption_check lets a signal handler's exception
    // end it, and that exception is then taken from the lock.
    auto text = lock.released([&] { return configuration::read_config_text(path, lock.interruption_check()); });
    if (!text) {
        // On interruption the exception comes from the lock, not from the error value.
        if (std::holds_alternative<platform::Interrupted>(text.error())) {
            return std::unexpected(RunError::interrupted(lock.take_interruption()));
        }
        return std::unexpected(RunError(std::get<configuration::FileError>(std::move(text.error()))));
    }
    return std::move(*text);
}

std::expected<configuration::Configuration, RunError> load_configuration(const std::string& path,
                                                                        InterpreterLock& lock) {
    // A read failure ends the load before any parsing.
    auto text = read_file_text(path, lock);
    if (!text) return std::unexpected(std::move(text.error()));
    // Parsing and mapping also run with the lock released and stop the same way on a signal
    // handler's exception.
    auto configuration =
        lock.released([&] { return configuration::parse_configuration(*text, lock.interruption_check()); });
    if (!configuration) {
        if (std::holds_alternative<platform::Interrupted>(configuration.error())) {
            return std::unexpected(RunError::interrupted(lock.take_interruption()));
        }
        // Otherwise the error is the ConfigError alternative.
        return std::unexpected(RunError(std::get<configuration::ConfigError>(std::move(configuration.error()))));
    }
    return std::move(*configuration);
}

}  // namespace quib
