/*
 * Builds the text an EComPort carries: the error code picks a fixed base text, and messageOf adds
 * the optional reason and the error number. The shorter constructors delegate to the longest, so
 * the text is composed in one place.
 */
#include "comerror.h"

#include <string>

namespace seriallink {

const char *BaseMessage(TComErrorCode code)
{
    switch (code) {
    case TComErrorCode::OpenFailed: return "Unable to open com port";
    case TComErrorCode::SetupComFailed: return "SetupComm function failed";
    case TComErrorCode::SetStateFailed: return "SetCommState function failed";
    case TComErrorCode::TimeoutsFailed: return "SetCommTimeouts failed";
    case TComErrorCode::WriteFailed: return "WriteFile function failed";
    case TComErrorCode::PurgeFailed: return "PurgeComm function failed";
    case TComErrorCode::RegistryFailed: return "Registry error";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "Unknown serial link error";
}

namespace {

// "<base>[: <why>] (win error code: <n>)"
std::string messageOf(TComErrorCode code, int osError, const std::string &why)
{
    std::string message = BaseMessage(code);
    // An empty why drops the colon too: OpenFailed with 16 gives "Unable to open com port (win
    // error code: 16)".
    if (!why.empty())
        message.append(": ").append(why);
    message.append(" (win error code: ").append(std::to_string(osError)).append(")");
    return message;
}

} // namespace

EComPort::EComPort(TComErrorCode code, int osError) : EComPort(code, osError, std::string()) {}

EComPort::EComPort(TComErrorCode code, int osError, const std::string &why)
    : EComPort(code, osError, why, std::string())
{
}

// The what() text is fixed here; a later SetHolder changes only Holder().
EComPort::EComPort(TComErrorCode code, int osError, const std::string &why, const std::string &holder)
    : std::runtime_error(messageOf(code, osError, why)), m_code(code), m_osError(osError), m_holder(holder)
{
}

} // namespace seriallink
