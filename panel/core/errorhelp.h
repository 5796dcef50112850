#pragma once
// What each error of the serial link means here and what to do about it,
// in the window's language: one table, whose explanation the error box
// shows below the message, and which the README's Troubleshooting follows.

#include <string>
#include <vector>

namespace panel {

// A row for every number of its step.
inline constexpr int AnyErrorNumber = -1;

struct TErrorHelp {
    // The step as the message names it, with its own words where it has
    // them ("Unable to open com port: <why>"), and the OS error number.
    const char *step;
    int osError;
    const char *explanation;
    // Where the holder of a busy device is known: the explanation naming it
    // in place of "{holder}".
    const char *heldBy = nullptr;

    // The message as the operator reads it ("N" for any number).
    std::string Message() const;
};

const std::vector<TErrorHelp> &ErrorHelpTable();

// The number a message ends with ("... (win error code: 13)"), or -1.
int ErrorNumberIn(const std::string &message);

// The explanation of an error: that of the row of its step and number;
// else, for a message without words of its own, that of the row of its
// number met at another step; empty when the table has none. `holder`
// names the program that holds a busy device ("cutecom (PID 1234)"),
// empty when unknown.
std::string ExplainError(const std::string &message, int osError, const std::string &holder = {});

} // namespace panel
