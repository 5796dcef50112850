#pragma once
// The one error the serial link raises. Its message is the base text of the
// failing step followed by " (win error code: N)", N being the OS error
// number (errno here) of the call that failed.

#include <stdexcept>
#include <string>
#include <utility>

namespace seriallink {

enum class TComErrorCode {
    OpenFailed,     // "Unable to open com port"
    SetupComFailed, // "SetupComm function failed"
    SetStateFailed, // "SetCommState function failed"
    TimeoutsFailed, // "SetCommTimeouts failed"
    WriteFailed,    // "WriteFile function failed"
    PurgeFailed,    // "PurgeComm function failed"
    RegistryFailed, // "Registry error"
};

const char *BaseMessage(TComErrorCode code);

class EComPort : public std::runtime_error {
public:
    EComPort(TComErrorCode code, int osError);
    // With what the number means here, in words, between the base text and
    // the number: "Unable to open com port: <why> (win error code: 16)".
    EComPort(TComErrorCode code, int osError, const std::string &why);
    // The same, naming the program found holding the device (ProcessName's
    // "cutecom (PID 1234)"); the message is the same as without it.
    EComPort(TComErrorCode code, int osError, const std::string &why, const std::string &holder);
    TComErrorCode Code() const { return m_code; }
    int Errno() const { return m_osError; } // the failing step's errno
    // Who holds the device, "cutecom (PID 1234)", where an opening was
    // refused for it and the holder is known; empty otherwise.
    const std::string &Holder() const { return m_holder; }
    void SetHolder(std::string holder) { m_holder = std::move(holder); }

private:
    TComErrorCode m_code;
    int m_osError;
    std::string m_holder;
};

} // namespace seriallink
