#include "cscw/groupmanager/exchange.h"

#include <mutex>

#include "cscw/codec/cscwmessage.h"
#include "cscw/groupmanager/groupoutbox.h"
#include "cscw/groupmanager/groupstate.h"

namespace cscw {

void GroupExchange::SendExtMessage(const std::string& text) {
  const std::string own = s_.Own();
  const int32_t time = s_.NextSendTime();
  // The sender holds its message from the moment it goes out. Its own copy
  // comes back through the network: a rejoin or a move meanwhile would hand
  // the group a history without it, and only the members it reached would
  // keep it.
  const CSCWMessage message = CSCWMessage::Ext(text);
  {
    MutexLock hold(s_.mutex);
    if (s_.state == GroupState::kMember) {
      // Stored as each receiver reads it.
      const auto f = message.ext();
      s_.stack.AddMessage(f.text, f.second, time, own);
    }
  }
  s_.SendToGroup(message.text(), time);
}

void GroupExchange::SendExtCommand(const std::string& text) { s_.SendToGroup(CSCWMessage("EXC", text).text(), -1); }

void GroupExchange::SendValMessage(const std::string& text) { s_.SendToGroup(CSCWMessage::Val(text).text(), -1); }

void GroupExchange::ReceiveExtMessage(const std::string& sender, const std::string& text, const std::string& second,
                                      int32_t time, bool handOn) {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    if (s_.IsSenderMember(sender) && s_.state != GroupState::kNoGroup) {
      // What a joiner brought along is a copy, not its own message.
      const std::string from = handOn ? std::string() : s_.stack.SourceOf(sender, time);
      // During a join it goes to the buffered list. The own message coming
      // back was stored when it was sent; it still goes up now.
      if (!s_.stack.AddMessage(text, second, time, from) && sender != own) return;
      // A copy goes up under the peer that handed it on: only the
      // administrator's history goes up with no sender.
      out.Message("OnExtMessage", sender, text, time, 0);
      if (handOn) {
        std::vector<std::string> others = s_.record.GetNicknames();
        std::erase_if(others, [&](const std::string& n) { return n == own || n == sender; });
        if (!others.empty()) out.ToPeers(others, CSCWMessage::Ext(text, second).text(), time);
      }
    } else if (s_.InJoin()) {
      s_.HoldMessage(sender, CSCWMessage::Ext(text, second).text(), time);
    } else {
      s_.KeepStrangerTraffic(sender, own, CSCWMessage::Ext(text, second).text(), time);
    }
  }
  out.Run();
}

void GroupExchange::ReceiveExtCommand(const std::string& sender, const std::string& command, int32_t value,
                                      int32_t time) {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    if (s_.IsSenderMember(sender) && s_.state != GroupState::kNoGroup)
      out.Message("OnExtCommand", sender, command, time, value);
    else if (s_.InJoin())
      s_.HoldMessage(sender, CSCWMessage::Exc(command, value).text(), time);
    else
      s_.KeepStrangerTraffic(sender, own, CSCWMessage::Exc(command, value).text(), time);
  }
  out.Run();
}

void GroupExchange::ReceiveValidationRequest(const std::string& sender, const std::string& payload, int32_t time) {
  const std::string own = s_.Own();
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    if (s_.IsSenderMember(sender) && s_.state != GroupState::kNoGroup) {
      std::string text = payload;
      if (sender == own) {
        s_.validations.Add(time, payload, s_.record.GetNicknames());
        text = CSCWMessage::SplitFirst(payload, FieldSeparator).before;
      }
      out.Message("OnValidationRequest", sender, text, time, 0);
    } else if (s_.InJoin()) {
      s_.HoldMessage(sender, CSCWMessage::Val(payload).text(), time);
    } else {
      s_.KeepStrangerTraffic(sender, own, CSCWMessage::Val(payload).text(), time);
    }
  }
  out.Run();
}

void GroupExchange::ReceiveValidationAnswer(const std::string& code, const std::string& sender,
                                            const std::string& payload) {
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    RaiseOutcomesLocked(s_.validations.Answer(CSCWMessage::ReadInteger(payload), sender, code == "ACK"), out);
  }
  out.Run();
}

void GroupExchange::CheckValidation(int32_t id) {
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    RaiseOutcomesLocked(s_.validations.Check(id), out);
  }
  out.Run();
}

void GroupExchange::RemoveVoter(const std::string& nickname) {
  GroupOutbox out(s_);
  {
    MutexLock hold(s_.mutex);
    RemoveVoterLocked(nickname, out);
  }
  out.Run();
}

void GroupExchange::RemoveVoterLocked(const std::string& nickname, GroupOutbox& out) {
  RaiseOutcomesLocked(s_.validations.RemoveVoter(nickname), out);
}

void GroupExchange::RaiseOutcomesLocked(const std::vector<VoteOutcome>& outcomes, GroupOutbox& out) {
  for (const auto& o : outcomes)
    if (o.approved) out.ToPeers(s_.record.GetNicknames(), CSCWMessage::Ext(o.text).text(), o.id);
}

}  // namespace cscw
