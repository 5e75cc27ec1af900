#include "peercommunicator.h"

PeerCommunicator::PeerCommunicator(ServiceHost& host) : host_(host) {}
PeerCommunicator::~PeerCommunicator() = default;
void PeerCommunicator::StartListening() {}
void PeerCommunicator::Stop() {}
bool PeerCommunicator::Send(const std::string&, const std::string&, int32_t) { return false; }
