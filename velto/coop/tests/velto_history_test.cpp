// A late joiner's history over the plug-in's real P2P layer (loopback in
// the test's own network namespace): the history goes as one message frame,
// whose size the layer bounds.
#include "tools/testsupport/testsupport.h"
#include "velto/coop/tests/velto_testkit.h"

namespace veltotest {
namespace {

using VeltoHistory = VeltoLoopback;

TEST_F(VeltoHistory, LateJoinerGetsTheNewestHistoryThatFitsAFrameIntact) {
  auto& admin = Add("anna");
  Create(admin);
  // 2000 messages of 200 characters in the administrator's store, each
  // text telling its number.
  auto& gm = admin.cscw().Manager();
  const std::string own = Nick(admin);
  for (int i = 1; i <= 2000; ++i) {
    std::string text = "m" + std::to_string(i) + "-";
    text.resize(200, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(gm.ReceiveExtMessage(own, text, "", i));
  }
  ASSERT_EQ(gm.GetHistory().size(), 2000u);
  auto& late = Add("ben");
  Join(late);
  const auto kept = gm.GetHistory();
  const auto got = late.cscw().Manager().GetHistory();
  // The newest records, as many as one frame carries, each intact; the
  // oldest stay behind.
  ASSERT_GT(got.size(), 1000u);
  ASSERT_LT(got.size(), 2000u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, kept[i].id) << i;
    EXPECT_EQ(got[i].text, kept[i].text) << i;
  }
  EXPECT_EQ(got.front().id, 2000);
}

TEST(VeltoHistoryBound, CutFallsBetweenRecordsFromTheNewestOn) {
  using GM = velto::GroupManager;
  const std::string R(1, '\xA6');
  const std::string record(1000, 'x');
  std::string text;
  for (int i = 0; i < 300; ++i) text += (i ? R : "") + record;
  const std::string cut = GM::BoundedHistory(text);
  EXPECT_LE(cut.size(), GM::kMaxHistoryBytes);
  EXPECT_EQ(cut, text.substr(0, cut.size()));
  EXPECT_EQ((cut.size() + 1) % (record.size() + 1), 0u);  // whole records only
  EXPECT_EQ(GM::BoundedHistory("short"), "short");
  EXPECT_EQ(GM::BoundedHistory(std::string(GM::kMaxHistoryBytes + 1, 'y')), "");
}

}  // namespace
}  // namespace veltotest
