#include "streamtransfer.h"

#include <iostream>

StreamTransferManager::StreamTransferManager(ServiceHost& host) : host_(host) {}
StreamTransferManager::~StreamTransferManager() = default;
bool StreamTransferManager::Prepare() { return true; }
void StreamTransferManager::Stop() {}
bool StreamTransferManager::SendStreamRequest(const std::string&, std::unique_ptr<std::istream>, int32_t,
                                              const std::string&, uint16_t, int32_t) {
  return false;
}
void StreamTransferManager::AnswerStreamRequest(int32_t, bool, const std::string&) {}
void StreamTransferManager::AbortPeerTransfers(const std::string&) {}
