// errno to Winsock error code, so that error texts carry the same numbers on
// every platform.
#include <cerrno>

#include "cscw/net/socket.h"

namespace cscw {

// Translates a POSIX errno value into the Winsock error number that the socket wrappers record and
// return, so error texts show the same codes on every platform. One switch does the whole job: it
// uses the named winsock constants where the header defines one and literal Winsock numbers where
// it does not. Any value that is not listed becomes 10107. Zero maps to zero, so a caller may pass
// errno through after a success.
int WinsockCode(int errnoValue) {
  switch (errnoValue) {
    case 0: return 0;
    case EINTR: return winsock::kInterrupted;
    case EBADF: return winsock::kNotSocket;
    // EACCES and EPERM both become 10013, the code the header gives for a broadcast send without
    // broadcast enabled.
    case EACCES:
    case EPERM: return winsock::kAccessDenied;
    case EFAULT: return 10014;  // WSAEFAULT
    case EINVAL: return winsock::kInvalidArgument;
    case EMFILE:
    case ENFILE: return winsock::kTooManyOpen;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN: return winsock::kWouldBlock;
    case EINPROGRESS: return winsock::kInProgress;
    case EALREADY: return winsock::kAlready;
    case ENOTSOCK: return winsock::kNotSocket;
    case EDESTADDRREQ: return 10039;  // WSAEDESTADDRREQ
    case EMSGSIZE: return winsock::kMessageSize;
    case EPROTOTYPE: return 10041;  // WSAEPROTOTYPE
    case ENOPROTOOPT: return winsock::kNoProtocolOption;
    case EPROTONOSUPPORT: return 10043;  // WSAEPROTONOSUPPORT
    case ESOCKTNOSUPPORT: return 10044;  // WSAESOCKTNOSUPPORT
    case EOPNOTSUPP: return winsock::kNotSupported;
    case EPFNOSUPPORT: return 10046;  // WSAEPFNOSUPPORT
    case EAFNOSUPPORT: return 10047;  // WSAEAFNOSUPPORT
    case EADDRINUSE: return winsock::kAddressInUse;
    case EADDRNOTAVAIL: return winsock::kAddressNotAvailable;
    case ENETDOWN: return winsock::kNetworkDown;
    case ENETUNREACH: return winsock::kNetworkUnreachable;
    case ENETRESET: return 10052;  // WSAENETRESET
    case ECONNABORTED: return winsock::kConnectionAborted;
    case ECONNRESET: return winsock::kConnectionReset;
    // Running out of memory is reported like a lack of socket buffers, 10055.
    case ENOBUFS:
    case ENOMEM: return winsock::kNoBuffers;
    case EISCONN: return winsock::kIsConnected;
    case ENOTCONN: return winsock::kNotConnected;
    case EPIPE:  // the sending side is shut, locally or by the peer's reset
    case ESHUTDOWN: return winsock::kShutDown;
    case ETOOMANYREFS: return 10059;  // WSAETOOMANYREFS
    case ETIMEDOUT: return winsock::kTimedOut;
    case ECONNREFUSED: return winsock::kConnectionRefused;
    case ELOOP: return 10062;         // WSAELOOP
    case ENAMETOOLONG: return 10063;  // WSAENAMETOOLONG
    case EHOSTDOWN: return 10064;     // WSAEHOSTDOWN
    case EHOSTUNREACH: return winsock::kHostUnreachable;
    case ENOTEMPTY: return 10066;  // WSAENOTEMPTY
    case EUSERS: return 10068;     // WSAEUSERS
    case EDQUOT: return 10069;     // WSAEDQUOT
    case ESTALE: return 10070;     // WSAESTALE
    case EREMOTE: return 10071;    // WSAEREMOTE
    // An unlisted errno, for example EIO, becomes 10107, so the result is always a Winsock number
    // and never a raw errno.
    default: return winsock::kSystemCallFailure;
  }
}

}  // namespace cscw
