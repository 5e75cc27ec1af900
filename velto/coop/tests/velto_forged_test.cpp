// Messages that only a group's administrator or its members may send, sent
// by a member that is not the administrator and by a peer outside the
// group: none of them changes anything.
#include <fstream>
#include <ostream>

#include "tools/testsupport/testsupport.h"
#include "velto/coop/tests/velto_testkit.h"

namespace veltotest {
namespace {

using VeltoForged = VeltoNet;

struct Snapshot {
  std::vector<cscw::MemberRecord> members;
  std::string admin;
  std::string directoryAdmin;
  bool groupListed = false;
  size_t history = 0;
  std::vector<std::string> context;
  bool pending = false;
  bool syncing = false;
  bool contextAdded = false;
  bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* out) {
  *out << "members";
  for (const auto& m : s.members) *out << " " << m.userName;
  *out << "; admin " << s.admin << "; directory " << s.groupListed << " " << s.directoryAdmin << "; history "
       << s.history << "; context " << s.context.size() << "; pending " << s.pending << "; syncing " << s.syncing
       << "; added " << s.contextAdded;
}

Snapshot Take(velto::VeltoApp& app) {
  Snapshot s;
  auto& gm = app.cscw().Manager();
  s.members = gm.GetMembers();
  s.admin = gm.GetAdmin();
  s.directoryAdmin = app.cscw().Groups().GetAdmin("G");
  s.groupListed = app.cscw().Groups().HasGroup("G");
  s.history = gm.GetHistory().size();
  s.context = gm.ContextNames();
  s.pending = app.cscw().IsJoinPending();
  s.syncing = app.cscw().IsContextSynchronising();
  s.contextAdded = app.cscw().ContextAdded();
  return s;
}

TEST_F(VeltoForged, EachCodeFromANonAdministratorAndANonMemberChangesNothing) {
  auto& admin = Add("anna");
  auto& member = Add("ben");
  auto& other = Add("carl");
  auto& outsider = Add("dora");
  Create(admin);
  Join(member);
  Join(other);
  // A context file of the group, for the forged RCE to name.
  testsupport::TempDir dir;
  const std::string contextFile = (dir.path() / "score.txt").string();
  std::ofstream(contextFile) << "context";
  admin.Post("AddToContext", contextFile);
  admin.Post("SendExtMessage", "kept");
  Settle();
  ASSERT_EQ(1u, admin.cscw().Manager().ContextNames().size());
  const std::string adminNick = Nick(admin);
  const std::string memberNick = Nick(member);
  const std::string outsiderNick = Nick(outsider);

  // Each text as a forger sends it; {} stands for the forger's nickname.
  const std::vector<std::string> forged = {
      "USR " + outsiderNick + F + "dora",
      "ADD " + outsiderNick + F + "dora",
      "NJO 1",
      "NJO 3",
      "RWG G",
      "ADC G {}",
      "COM 5" + F + "forged" + F,
      "CSS dora",
      "CSE",
      "RCE " + contextFile,
      "ACS x.txt",
      "LEA",
      "EXT forged",
      "EXC forged" + F + "1",
      "VAL forged",
  };
  struct Forger {
    const char* name;
    velto::VeltoApp* app;
    bool member;
  };
  // The forging member is not the one an election would pick: that one may
  // announce itself as administrator before the others saw the old one go.
  const Forger forgers[] = {{"member, not administrator", &other, true}, {"outsider", &outsider, false}};
  for (const Forger& forger : forgers) {
    const std::string me = Nick(*forger.app);
    for (std::string text : forged) {
      // Members may send group traffic; what this table checks is the
      // administrator's part and the outsider.
      if (forger.member && (text.rfind("EXT", 0) == 0 || text.rfind("EXC", 0) == 0 || text.rfind("VAL", 0) == 0 ||
                            text.rfind("ACS", 0) == 0 || text.rfind("LEA", 0) == 0 || text.rfind("RCE", 0) == 0))
        continue;
      if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, me);
      SCOPED_TRACE(std::string(forger.name) + ": " + text);
      const Snapshot before[] = {Take(admin), Take(member)};
      for (auto* app : {&admin, &member}) app->ClearEvents();
      for (const std::string& to : {adminNick, memberNick}) forger.app->cscw().Link().SendToPeer(to, text);
      Settle();
      EXPECT_EQ(before[0], Take(admin));
      EXPECT_EQ(before[1], Take(member));
      for (auto* app : {&admin, &member}) {
        for (const char* name : {"OnUserAdded", "OnUserRemoved", "OnJoinError", "OnGroupRemoved", "OnExtMessage",
                                 "OnExtCommand", "OnValidationRequest", "OnRemoveFromContext"})
          EXPECT_TRUE(app->Events(name).empty()) << name;
      }
    }
  }
  // An outsider's history request gets no answer.
  net_.ClearSent();
  outsider.cscw().Link().SendToPeer(adminNick, "ACL 0");
  Settle();
  EXPECT_TRUE(Texts(adminNick, outsiderNick).empty());
}

}  // namespace
}  // namespace veltotest
