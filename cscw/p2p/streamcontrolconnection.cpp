/*
 * Opens short-lived TCP control connections and sends one stream control record on each.
 * ConnectControl walks the open, reuse, zero-linger, optional bind and connect steps, retrying
 * only the connect, and reports the failing step with its code. SendStreamControlRecord connects
 * from the host's local address, sends the encoded record and closes. On any failure it shuts the
 * socket and raises an error event through RaiseStreamError. RaiseStreamError catches anything the
 * raise throws and writes the text to stderr instead.
 */
#include "cscw/p2p/streamcontrolconnection.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "cscw/core/events.h"
#include "cscw/core/stopsignal.h"
#include "cscw/p2p/servicehost.h"

namespace cscw {

namespace {

// A code counts as done when it is 0 or "not a socket".
bool StepDone(int code) { return code == 0 || code == winsock::kNotSocket; }

}  // namespace

// The kConnected case falls through to an empty text, so only a failed result yields a message.
std::string ControlConnectResult::Text(const std::string& service, const std::string& vip) const {
  const std::string number = std::to_string(code);
  switch (step) {
    case ControlConnectStep::kOpen: return "PeerComunicator, sock.open err: " + number;
    case ControlConnectStep::kReuseAddress: return "PeerComunicator, sock.setreusableaddress err: " + number;
    case ControlConnectStep::kLinger: return "PeerComunicator, sock.setlinger err: " + number;
    case ControlConnectStep::kConnect: return service + ", sock.AConnect error: " + number + ", vIP: " + vip;
    case ControlConnectStep::kConnected: break;
  }
  return {};
}

ControlConnectResult ConnectControl(TcpSocket& sock, uint32_t address, uint16_t portNetworkOrder, uint32_t source) {
  using Clock = std::chrono::steady_clock;
  ControlConnectResult result;
  // Open, reuse and linger failures return at once without a retry. A failed bind is reported as a
  // kConnect step, so PeerUnreachable holds for it as well.
  for (int attempt = 0; attempt < kControlConnectAttempts; ++attempt) {
    const auto begun = Clock::now();
    // A retry closes the previous attempt's socket before reopening it.
    if (attempt > 0) sock.Close();
    int code = sock.Open();
    if (!StepDone(code)) return {ControlConnectStep::kOpen, code};
    code = sock.SetReusableAddress();
    if (!StepDone(code)) return {ControlConnectStep::kReuseAddress, code};
    code = sock.SetLinger(true, 0);
    if (!StepDone(code)) return {ControlConnectStep::kLinger, code};
    if (source != 0) {
      code = sock.Bind(source, 0, true);
      if (!StepDone(code)) return {ControlConnectStep::kConnect, code};
    }
    code = sock.AConnect(address, portNetworkOrder);
    if (StepDone(code)) return {};
    result = {ControlConnectStep::kConnect, code};
    // An interrupted connect ends the attempts at once and keeps this attempt's step and code.
    if (code == winsock::kInterrupted) break;  // the calling thread is stopping
    // A lost connection request (or its answer) costs the whole second of
    // AConnect; the next attempt starts a second after this one began, so
    // a refused one waits too, as the frames' attempts do.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        begun + std::chrono::milliseconds(kControlConnectSpacingMs) - Clock::now());
    // Example: a connect refused 20 ms after `begun` leaves about 980 ms to sleep; one that used
    // the whole second leaves nothing, so the next attempt starts at once. No sleep follows the
    // last attempt, and a stop during the sleep ends the loop.
    if (attempt + 1 < kControlConnectAttempts && left.count() > 0 && !StoppableSleep(static_cast<int>(left.count())))
      break;
  }
  // Reached only after failures, so this holds the last attempt's kConnect step and code.
  return result;
}

void RaiseStreamError(ServiceHost& host, const std::string& name, const std::string& text, const std::string& layer) {
  try {
    InfoEvent event(name, "ERROR", text, host.GetSynchroTime(), layer, 0);
    host.RaiseEvent(event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stream transfer: %s (%s)\n", text.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "stream transfer: %s\n", text.c_str());
  }
}

bool SendStreamControlRecord(ServiceHost& host, const StreamControlRecord& record, uint32_t address,
                             uint16_t portNetworkOrder, const std::string& eventName, const std::string& vip,
                             bool* unreachable) {
  TcpSocket sock;
  auto fail = [&](const std::string& text) {
    sock.Shutdown();
    sock.Close();
    RaiseStreamError(host, eventName, text);
    return false;
  };
  // `unreachable` is written before the result is checked, so a connected call sets it to false.
  const ControlConnectResult connect = ConnectControl(sock, address, portNetworkOrder, host.GetLocalIP());
  if (unreachable) *unreachable = connect.PeerUnreachable();
  if (!connect.Connected()) return fail(connect.Text(host.Profile().stream.serviceName, vip));
  const StreamControlRecord::Bytes bytes = record.Encode();
  // Exactly kStreamControlRecordSize bytes are offered, and only a negative return counts as a
  // failure.
  const int sent = sock.Send(bytes.data(), kStreamControlRecordSize);
  if (sent < 0) return fail("PeerComunicator, sock.send err: " + std::to_string(sent));
  // The success path half-closes the send side before closing, while `fail` uses a full Shutdown.
  sock.ShutdownSend();
  sock.Close();
  return true;
}

}  // namespace cscw
