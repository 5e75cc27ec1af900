#pragma once
// The synchronised clock and its synchronisation server and client threads.
// (Placeholder interface; the service is filled in separately.)
#include <cstdint>
#include <string>

class ServiceHost;

// Microseconds from the monotonic high-resolution clock.
int64_t GetMicroseconds();

class PeerSynchro {
 public:
  explicit PeerSynchro(ServiceHost& host);
  virtual ~PeerSynchro();

  void Start();  // offset so the clock reads about 0, then server and client run
  void Stop();
  int32_t GetSynchroTime();           // low 32 bits of GetMicroseconds plus the offset
  void SetPeriod(int32_t milliseconds);
  int32_t GetPeriod() const;
  void SyncWithPeer(const std::string& key);  // measure a new peer soon, off the caller's thread

 private:
  ServiceHost& host_;
  int32_t offset_ = 0;
  int32_t period_ = 60000;
};
