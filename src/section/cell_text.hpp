// The texts of the Value and Default cells of the summary, and the equality that decides
// whether a key was set by the user.
#pragma once

#include <string>

#include "configuration/field_docs.hpp"

namespace quib::section {

using configuration::Json;

// A string as it is; any other value as compact JSON text (see append_json_text). Either way,
// control characters other than line feed and tab are then shown escaped (see visible_text).
std::string cell_text(const Json& value);

// `text` with every control character that a terminal would act on (the C0 controls except line
// feed and tab, carriage return included; DEL; the C1 controls) and every invisible formatting
// character (bidirectional overrides and isolates, zero-width characters; see
// is_invisible_format) replaced by its escape "\u{1b}", "\u{202e}": a value can neither send the
// terminal a command nor reorder or hide what the summary shows. Bytes that are not well-formed
// UTF-8 become U+FFFD. Everything else is unchanged.
std::string visible_text(std::string text);

// Appends the compact JSON text of `value`: no blanks, strings quoted with \" \\ \b \f \n \r \t
// and \u00xx escapes for the other control characters (everything else unchanged), numbers as
// by append_float_text or in decimal.
void append_json_text(std::string& out, const Json& value);

// Appends the shortest digits that read back as `value`: plain notation when 1e-5 <= |v| < 1e16
// ("1.0", "0.00001", "123.5"), otherwise "<d>[.<ddd>]e<sign><exponent>" ("1e+16", "2.5e-7").
// Zero is "0.0" or "-0.0"; non-finite values, which JSON cannot hold, are "null".
void append_float_text(std::string& out, double value);

// Deep equality in which an integer never equals a floating-point number, not even 3 and 3.0.
bool json_equal(const Json& a, const Json& b);

}  // namespace quib::section
