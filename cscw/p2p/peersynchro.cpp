#include "peersynchro.h"

#include <chrono>

int64_t GetMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

PeerSynchro::PeerSynchro(ServiceHost& host) : host_(host) {}
PeerSynchro::~PeerSynchro() = default;
void PeerSynchro::Start() { offset_ = static_cast<int32_t>(0u - static_cast<uint32_t>(GetMicroseconds())); }
void PeerSynchro::Stop() {}
int32_t PeerSynchro::GetSynchroTime() {
  return static_cast<int32_t>(static_cast<uint32_t>(GetMicroseconds()) + static_cast<uint32_t>(offset_));
}
void PeerSynchro::SetPeriod(int32_t milliseconds) { period_ = milliseconds; }
int32_t PeerSynchro::GetPeriod() const { return period_; }
void PeerSynchro::SyncWithPeer(const std::string&) {}
