// Name tables: dispatch by name and kind, command tables, owners.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cscw/core/tests/teststack.h"
#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace {

using teststack::DisarmStartFlags;

// An unthreaded layer that records which member got what.
class Probe : public Layer<Probe> {
 public:
  std::vector<std::string> calls;
  void OnAddPeer(StatusEvent* e) { calls.push_back("OnAddPeer:" + e->source); }
  void Second(StatusEvent* e) { calls.push_back("Second:" + e->source); }
  void OnInfo(InfoEvent* e) { calls.push_back("OnInfo:" + e->text); }
  void OnMsg(MessageEvent* e) { calls.push_back("OnMsg:" + e->message); }
  void OnStream(StreamTransferEvent* e) { calls.push_back("OnStream:" + e->streamName); }
  void OnCmd(Command& c) {
    calls.push_back("OnCmd:" + c.argument);
    c.consumed = true;
  }
  void Dispatched(BaseEvent* e) { Dispatch(e); }
};

// The layer above a Probe, recording what passes up.
class Above : public Handler {
 public:
  std::vector<std::string> names;
  void Dispatch(BaseEvent* e) override { names.push_back(e->name); }
};

class LayerTables : public ::testing::Test {
 protected:
  void SetUp() override {
    DisarmStartFlags();
    probe = std::make_unique<Probe>();
    probe->SetUpper(&above);
    ASSERT_FALSE(probe->IsEventThreaded());
  }
  Above above;
  std::unique_ptr<Probe> probe;
};

TEST_F(LayerTables, RegisteredStatusEventReachesItsMemberOnce) {
  probe->RegisterEvent("OnAddPeer", &Probe::OnAddPeer);
  StatusEvent e("OnAddPeer", "anna", 0, "", "", "", 0);
  probe->HandleEvent(&e);
  EXPECT_EQ(probe->calls, std::vector<std::string>{"OnAddPeer:anna"});
  EXPECT_EQ(above.names, std::vector<std::string>{"OnAddPeer"});  // not consumed: travels on
}

TEST_F(LayerTables, UnregisteredNamePassesUpUnchanged) {
  probe->RegisterEvent("OnAddPeer", &Probe::OnAddPeer);
  StatusEvent e("OnRemovePeer", "anna", 3, "P2P", "a", "b", 9);
  probe->HandleEvent(&e);
  EXPECT_TRUE(probe->calls.empty());
  EXPECT_EQ(above.names, std::vector<std::string>{"OnRemovePeer"});
  EXPECT_FALSE(e.consumed);
  EXPECT_EQ(e.value, 9);
}

TEST_F(LayerTables, SecondRegistrationReplacesTheFirst) {
  probe->RegisterEvent("OnAddPeer", &Probe::OnAddPeer);
  probe->RegisterEvent("OnAddPeer", &Probe::Second);
  StatusEvent e("OnAddPeer", "bo", 0, "", "", "", 0);
  probe->Dispatched(&e);
  EXPECT_EQ(probe->calls, std::vector<std::string>{"Second:bo"});

  probe->RegisterCommand("Login", &Probe::OnCmd);
  probe->RegisterCommand("Login", &Probe::OnCmd);
  Command c(0, "Login", "", "x", "QD", 0);
  probe->Execute(c);
  EXPECT_EQ(probe->calls.back(), "OnCmd:x");
}

TEST_F(LayerTables, NamesAreCaseSensitive) {
  probe->RegisterEvent("OnAddPeer", &Probe::OnAddPeer);
  for (const char* name : {"OnAddpeer", "onAddPeer", "OnADDPeer", "OnAddPeer "}) {
    StatusEvent e(name, "x", 0, "", "", "", 0);
    probe->Dispatched(&e);
  }
  EXPECT_TRUE(probe->calls.empty());
}

TEST_F(LayerTables, EachKindReachesItsOwnMember) {
  probe->RegisterEvent("I", &Probe::OnInfo);
  probe->RegisterEvent("M", &Probe::OnMsg);
  probe->RegisterEvent("S", &Probe::OnStream);
  InfoEvent i("I", "INFO", "info", 0, "");
  MessageEvent m("M", "", "msg", 0, "", 0);
  StreamTransferEvent s("S", "file.txt", 1, 2, "k", 0, false, 0, "P2P-ST", nullptr);
  probe->Dispatched(&i);
  probe->Dispatched(&m);
  probe->Dispatched(&s);
  EXPECT_EQ(probe->calls, (std::vector<std::string>{"OnInfo:info", "OnMsg:msg", "OnStream:file.txt"}));
}

TEST_F(LayerTables, MismatchedKindIsRefusedAndTheMemberNotCalled) {
  probe->RegisterEvent("OnAddPeer", &Probe::OnAddPeer);  // registered for StatusEvent
  InfoEvent wrong("OnAddPeer", "INFO", "not a status", 0, "");
  try {
    probe->Dispatched(&wrong);
    FAIL() << "dispatched";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Event not defined in class Dispatcher!");
  }
  EXPECT_TRUE(probe->calls.empty());
}

TEST_F(LayerTables, ForeignKindIsRefused) {
  struct Foreign : BaseEvent {};
  Foreign f;
  f.name = "Anything";  // refused whether registered or not
  EXPECT_THROW(probe->Dispatched(&f), std::runtime_error);
  try {
    probe->HandleEvent(&f);
    FAIL() << "a record of no known kind was passed on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Event not defined in class Dispatcher!");
  }
  EXPECT_TRUE(above.names.empty());
}

TEST_F(LayerTables, UnknownCommandIsNoError) {
  Command c(0, "Nothing", "", "", "QD", 0);
  probe->Execute(c);
  EXPECT_FALSE(c.consumed);
  EXPECT_TRUE(probe->calls.empty());
}

// Two unthreaded layers: a command consumed above never reaches the table
// below.
class Lower : public Layer<Lower> {
 public:
  Lower() {
    RegisterCommand("JoinGroup", &Lower::On);
    RegisterCommand("SetNetworkInterface", &Lower::On);
  }
  std::vector<std::string> seen;
  void On(Command& c) {
    seen.push_back(c.name);
    c.consumed = true;
  }
};

TEST(Layer, CommandConsumedAboveNeverReachesTheLowerTable) {
  DisarmStartFlags();
  Probe upper;
  Lower lower;
  upper.RegisterCommand("JoinGroup", &Probe::OnCmd);
  upper.SetNext(&lower);
  upper.HandleCommand(0, "JoinGroup", "", "g", "QD", 0);
  upper.HandleCommand(0, "SetNetworkInterface", "", "127.0.0.1", "QD", 0);
  EXPECT_EQ(upper.calls, std::vector<std::string>{"OnCmd:g"});
  EXPECT_EQ(lower.seen, std::vector<std::string>{"SetNetworkInterface"});
}

// A class that holds its layer instead of deriving from it.
class Holder {
 public:
  Holder() : layer_(this) {
    layer_.RegisterEvent("OnPeerConnected", &Holder::OnConnected);
    layer_.RegisterCommand("Go", &Holder::OnGo);
  }
  Layer<Holder>& layer() { return layer_; }
  std::string got;

 private:
  void OnConnected(StatusEvent* e) { got += "event:" + e->source + ";"; }
  void OnGo(Command& c) { got += "command:" + c.argument + ";"; }
  Layer<Holder> layer_;
};

TEST(Layer, HeldLayerCallsItsOwner) {
  DisarmStartFlags();
  Holder h;
  StatusEvent e("OnPeerConnected", "anna", 0, "P2P", "", "", 0);
  h.layer().HandleEvent(&e);
  h.layer().HandleCommand(0, "Go", "", "now", "QD", 0);
  EXPECT_EQ(h.got, "event:anna;command:now;");
}

// A threaded layer that its own handler destroys: a command or an event
// asks for it, the worker that runs the handler reads nothing of the layer
// afterwards (a sanitizer run catches any read of the freed memory), and the
// worker thread ends on its own.
class SelfDestroying : public Layer<SelfDestroying> {
 public:
  SelfDestroying(std::atomic<bool>& gone, std::shared_future<void> gate) : gone_(gone), gate_(std::move(gate)) {
    RegisterCommand("Hold", &SelfDestroying::OnHold);
    RegisterEvent("OnHold", &SelfDestroying::OnHoldEvent);
    RegisterCommand("Quit", &SelfDestroying::OnQuit);
    RegisterEvent("OnQuit", &SelfDestroying::OnQuitEvent);
    StartWorkers();
  }
  ~SelfDestroying() override {
    StopWorkers();
    gone_.store(true);
  }

 private:
  // The worker waits here until the test has queued everything, so the test
  // never touches the layer after the worker may have deleted it.
  void OnHold(Command&) { gate_.wait(); }
  void OnHoldEvent(StatusEvent*) { gate_.wait(); }
  void OnQuit(Command&) { delete this; }
  void OnQuitEvent(StatusEvent*) { delete this; }
  std::atomic<bool>& gone_;
  std::shared_future<void> gate_;
};

TEST(Layer, DestroyedFromItsOwnWorker) {
  enum class Side { Command, Event };
  for (Side side : {Side::Command, Side::Event}) {
    SCOPED_TRACE(side == Side::Command ? "command worker" : "event worker");
    std::thread([] {}).join();  // a sanitizer runtime starts its own thread with the first one
    const int threads = testsupport::ThreadCount();
    std::atomic<bool> gone{false};
    RearmStartFlags();
    std::promise<void> release;
    auto* layer = new SelfDestroying(gone, release.get_future().share());
    ASSERT_TRUE(layer->IsCommandThreaded());
    ASSERT_TRUE(layer->IsEventThreaded());
    // Items queued behind the one that destroys the layer are dropped with it.
    if (side == Side::Command) {
      layer->PostCommand(0, "Hold", "", "", "QD", 0);
      layer->PostCommand(0, "Quit", "", "", "QD", 0);
      layer->PostCommand(0, "Quit", "", "", "QD", 0);
    } else {
      StatusEvent hold("OnHold", "", 0, "P2P", "", "", 0);
      StatusEvent quit("OnQuit", "", 0, "P2P", "", "", 0);
      layer->HandleEvent(&hold);
      layer->HandleEvent(&quit);
      layer->HandleEvent(&quit);
    }
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!gone.load() || testsupport::ThreadCount() > threads) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(gone.load());
    EXPECT_EQ(testsupport::ThreadCount(), threads);
  }
  DisarmStartFlags();
}

}  // namespace

}  // namespace cscw
