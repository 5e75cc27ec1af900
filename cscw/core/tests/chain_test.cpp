// Handler chains and notifier threads, shown on a stack of three layers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cscw/core/tests/teststack.h"

namespace cscw {

namespace {

using namespace teststack;
using namespace std::chrono_literals;

// Re-arms the start flags before building each stack, so the new Top starts its own workers, as
// the first test checks.
class ChainStack : public ::testing::Test {
 protected:
  void SetUp() override {
    RearmStartFlags();
    top = std::make_unique<Top>(journal);
  }
  // Every command and event queued before this one has been delivered.
  void SyncCommands() {
    // Sync travels through the same worker queue as every earlier command, so the third call posts
    // value 3 and waits for the third Sync entry.
    top->PostCommand(0, "Sync", "", "", "QD", ++syncs_);
    ASSERT_TRUE(journal.WaitFor("top", "Sync", syncs_));
  }
  void SyncEvents() {
    // The bottom's OnSync travels through the top's event queue behind every earlier event, so one
    // more entry means those events were delivered.
    StatusEvent e("OnSync", "", 0, "", "", "", 0);
    int before = journal.Count("top", "OnSync");
    top->bottom().Raise(e);
    ASSERT_TRUE(journal.WaitFor("top", "OnSync", before + 1));
  }
  Journal journal;
  std::unique_ptr<Top> top;
  // Both the value of each Sync command and the count that SyncCommands waits for.
  int syncs_ = 0;
};

TEST(Chain, OnlyTheFirstLayerIsThreadedAndTheBottomRearms) {
  Journal j;
  RearmStartFlags();
  Top top(j);
  EXPECT_TRUE(top.IsCommandThreaded());
  EXPECT_TRUE(top.IsEventThreaded());
  EXPECT_FALSE(top.mid().IsCommandThreaded());
  EXPECT_FALSE(top.mid().IsEventThreaded());
  EXPECT_FALSE(top.bottom().IsCommandThreaded());
  EXPECT_FALSE(top.bottom().IsEventThreaded());
  // Both flags read true after construction, so the bottom layer re-armed them, and the second Top
  // below gets workers of its own.
  EXPECT_TRUE(CommandStartFlag());
  EXPECT_TRUE(EventStartFlag());
  // A second stack in the same process gets its own workers.
  Top second(j);
  EXPECT_TRUE(second.IsCommandThreaded());
  EXPECT_TRUE(second.IsEventThreaded());
  EXPECT_FALSE(second.mid().IsCommandThreaded());
}

TEST_F(ChainStack, CommandRunsOnTheTopWorkerAndStopsAtTheFirstLayerThatKnowsIt) {
  // MidCmd stops at Mid and never reaches Bottom; BottomCmd passes Mid untouched; PassCmd runs in
  // Mid and still travels on.
  top->PostCommand(1, "MidCmd", "", "", "QD", 10);     // known by Mid and Bottom
  top->PostCommand(2, "BottomCmd", "", "", "QD", 20);  // known by Bottom only
  top->PostCommand(3, "Unknown", "", "", "QD", 30);    // known by nobody: dropped silently
  top->PostCommand(4, "PassCmd", "", "", "QD", 40);    // Mid runs it, does not consume
  SyncCommands();
  auto mid = journal.Entries("mid", "MidCmd");
  ASSERT_EQ(mid.size(), 1u);
  EXPECT_EQ(mid[0].value, 10);
  EXPECT_EQ(journal.Count("bottom", "MidCmd"), 0);
  EXPECT_EQ(journal.Count("bottom", "BottomCmd"), 1);
  EXPECT_EQ(journal.Count("mid", "PassCmd"), 1);

  // All on one thread, the top's command worker, not the posting thread.
  auto worker = journal.Entries("top", "Sync")[0].thread;
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(mid[0].thread, worker);
  EXPECT_EQ(journal.Entries("bottom", "BottomCmd")[0].thread, worker);
}

// HandleCommand drops a record already marked consumed, while PostCommand queues its copy anyway;
// only values 2 and 3 are journaled, in posting order.
TEST_F(ChainStack, ConsumedCommandIsDroppedByHandleButRunByPost) {
  Command consumed(0, "TopCmd", "", "", "QD", 1);
  consumed.consumed = true;
  top->HandleCommand(consumed);
  // The copy keeps consumed set to true.
  Command posted = consumed;
  posted.value = 2;
  top->PostCommand(posted);
  Command fresh(0, "TopCmd", "", "", "QD", 3);
  top->HandleCommand(fresh);
  SyncCommands();
  auto seen = journal.Entries("top", "TopCmd");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].value, 2);
  EXPECT_EQ(seen[1].value, 3);
}

TEST_F(ChainStack, EventFromTheBottomSkipsItsOwnTableAndReachesTheTopOnTheWorker) {
  // Bottom's Raise skips its own table; the unthreaded Mid runs on the raising thread with the
  // same record, and Top receives a heap copy on its event worker.
  StatusEvent raised("OnStatus", "nick", 0, "P2P", "t", "t2", 77);
  top->bottom().Raise(raised);
  ASSERT_TRUE(journal.WaitFor("top", "OnStatus"));
  EXPECT_EQ(journal.Count("bottom", "OnStatus"), 0);
  auto mid = journal.Entries("mid", "OnStatus");
  ASSERT_EQ(mid.size(), 1u);
  EXPECT_EQ(mid[0].thread, std::this_thread::get_id());  // unthreaded: the raising thread
  EXPECT_EQ(mid[0].record, &raised);
  auto at_top = journal.Entries("top", "OnStatus");
  ASSERT_EQ(at_top.size(), 1u);
  EXPECT_NE(at_top[0].thread, std::this_thread::get_id());  // the event worker
  EXPECT_NE(at_top[0].record, &raised);                     // a heap copy
  EXPECT_EQ(at_top[0].value, 77);
  // The raiser's record is still whole and its own.
  EXPECT_EQ(raised.text2, "t2");
  EXPECT_FALSE(raised.consumed);
}

TEST_F(ChainStack, ConsumedEventNeverReachesTheLayerAbove) {
  StatusEvent e("OnConsume", "", 0, "P2P", "", "", 0);
  top->bottom().Raise(e);
  // Mid ran synchronously on the caller's own record, so the consumed mark is visible as soon as
  // Raise returns.
  EXPECT_TRUE(e.consumed);
  // Flushes the event queue, so a copy that reached Top would already be counted.
  SyncEvents();
  EXPECT_EQ(journal.Count("mid", "OnConsume"), 1);
  EXPECT_EQ(journal.Count("top", "OnConsume"), 0);
}

TEST_F(ChainStack, ConsumedEventHandedToTheThreadedSideIsIgnored) {
  StatusEvent e("OnStatus", "", 0, "", "", "", 0);
  e.consumed = true;
  // The threaded side ignores a record already marked consumed and queues nothing for it.
  top->HandleEvent(&e);
  SyncEvents();
  EXPECT_EQ(journal.Count("top", "OnStatus"), 0);
}

TEST_F(ChainStack, OrderIsKeptWithSeveralProducers) {
  constexpr int kProducers = 4, kEach = 300;
  // Holding this mutex across each post and its append makes the append order equal the queue
  // order; odd numbers become commands and even numbers events.
  std::mutex append;  // makes the append order observable
  int next = 0;
  std::vector<int> appended_commands, appended_events;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&] {
      for (int k = 0; k < kEach; ++k) {
        std::lock_guard<std::mutex> hold(append);
        int n = next++;
        if (n % 2) {
          top->PostCommand(0, "TopCmd", "", "", "QD", n);
          appended_commands.push_back(n);
        } else {
          MessageEvent e("OnMessage", "", "m", 0, "P2P", n);
          top->bottom().Raise(e);
          appended_events.push_back(n);
        }
      }
    });
  for (auto& t : producers) t.join();
  // 4 producers × 300 items = 1200 numbers, so 600 commands and 600 events.
  const int half = kProducers * kEach / 2;
  ASSERT_TRUE(journal.WaitFor("top", "TopCmd", half));
  ASSERT_TRUE(journal.WaitFor("top", "OnMessage", half));
  std::vector<int> commands, events;
  for (const auto& s : journal.Entries("top", "TopCmd")) commands.push_back(s.value);
  for (const auto& s : journal.Entries("top", "OnMessage")) events.push_back(s.value);
  // Each queue stays FIFO across all producers, with no item lost or delivered twice.
  EXPECT_EQ(commands, appended_commands);  // each once, in append order
  EXPECT_EQ(events, appended_events);
}

TEST_F(ChainStack, HandlerMayQueueToItsOwnNotifiers) {
  // The asserts expect the Requeue handler to post TopCmd with value 101 and raise OnSync with
  // value 100 from inside the worker.
  top->PostCommand(0, "Requeue", "", "", "QD", 100);
  ASSERT_TRUE(journal.WaitFor("top", "TopCmd"));
  ASSERT_TRUE(journal.WaitFor("top", "OnSync"));
  EXPECT_EQ(journal.Entries("top", "TopCmd")[0].value, 101);
  EXPECT_EQ(journal.Entries("top", "OnSync")[0].value, 100);
}

TEST_F(ChainStack, HandlerExceptionsBecomeOnFatalError) {
  // The argument becomes the error text, which reaches OnFatalError prefixed with "ERROR: ".
  top->PostCommand(0, "Throw", "", "command broke", "QD", 0);
  ASSERT_TRUE(journal.WaitFor("top", "OnFatalError", 1));
  StatusEvent e("OnThrow", "", 0, "", "event broke", "", 0);
  top->bottom().Raise(e);
  ASSERT_TRUE(journal.WaitFor("top", "OnFatalError", 2));
  // A failing "OnFatalError" handler is not fed its own failure.
  InfoEvent fatal("OnFatalError", "ERROR", "fatal handler throws too", 0, "");
  top->bottom().Raise(fatal);
  ASSERT_TRUE(journal.WaitFor("top", "OnFatalError", 3));
  // Both queues are flushed, so a fourth fatal text would already be recorded before the
  // comparison.
  SyncEvents();
  SyncCommands();
  // The fatal handler appends to fatal_texts on worker threads, so the list is read under the same
  // mutex.
  std::lock_guard<std::mutex> hold(top->fatal_mutex);
  EXPECT_EQ(top->fatal_texts, (std::vector<std::string>{"ERROR: command broke", "ERROR: event broke",
                                                        "ERROR: fatal handler throws too"}));
}

TEST_F(ChainStack, RaiseFatalErrorStartsAboveTheRaiser) {
  // Raised from the bottom, the report is delivered to the layers above it and arrives at Top's
  // OnFatalError.
  RaiseFatalError(&top->bottom(), "PeerManager, create_offset() failed", "P2P", 5);
  ASSERT_TRUE(journal.WaitFor("top", "OnFatalError"));
  std::lock_guard<std::mutex> hold(top->fatal_mutex);
  EXPECT_EQ(top->fatal_texts[0], "ERROR: PeerManager, create_offset() failed");
}

TEST_F(ChainStack, ForeignEventKindIsRefusedByTheThreadedSide) {
  // A BaseEvent subclass of no known kind: the threaded side throws rather than queuing it, and
  // the queue stays empty.
  struct Foreign : BaseEvent {};
  Foreign f;
  f.name = "OnStatus";
  try {
    top->HandleEvent(&f);
    FAIL() << "queued";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Event not defined in the EvtNotifierThread!");
  }
  EXPECT_EQ(top->QueuedEvents(), 0u);
}

TEST(Chain, ItemsQueuedBeforeStartWaitAndAreFreedWithTheNotifier) {
  Journal j;
  RearmStartFlags();
  {
    // Never started, the stack leaves both kinds of items queued and journals nothing.
    Top top(j, /*start=*/false);
    for (int i = 0; i < 5; ++i) {
      top.PostCommand(0, "TopCmd", "", "", "QD", i);
      StatusEvent e("OnStatus", "", 0, "", "", "", i);
      top.bottom().Raise(e);
    }
    EXPECT_EQ(top.QueuedCommands(), 5u);
    EXPECT_EQ(top.QueuedEvents(), 5u);
    EXPECT_EQ(j.Count("top", "TopCmd"), 0);
  }  // never started: queued copies are freed here (the leak checker watches)
  {
    Top top(j, /*start=*/false);
    top.PostCommand(0, "TopCmd", "", "", "QD", 9);
    // Starting later delivers an item that was queued before the start.
    top.StartWorkers();
    EXPECT_TRUE(j.WaitFor("top", "TopCmd"));
  }
}

// A top layer whose command handler blocks in a semaphore wait.
class Blocking : public Layer<Blocking> {
 public:
  Blocking() {
    RegisterCommand("Block", &Blocking::OnBlock);
    RegisterCommand("After", &Blocking::OnAfter);
    StartWorkers();
  }
  ~Blocking() override { StopWorkers(); }
  // Nothing ever posts this semaphore, so Wait returns only when the stop signal wakes it, and
  // then it returns false.
  Semaphore never;
  std::atomic<int> blocked{0}, woken{0}, after{0};

 private:
  void OnBlock(Command&) {
    ++blocked;
    if (!never.Wait()) ++woken;
  }
  void OnAfter(Command&) { ++after; }
};

TEST(Chain, StopWorkersWakesABlockedHandlerAndKeepsTheRestQueued) {
  RearmStartFlags();
  Blocking layer;
  layer.PostCommand(0, "Block", "", "", "QD", 0);
  // Polls for up to 10 s until the handler is inside Wait, so the stop reaches a blocked handler.
  for (auto limit = std::chrono::steady_clock::now() + 10s;
       layer.blocked == 0 && std::chrono::steady_clock::now() < limit;)
    std::this_thread::sleep_for(1ms);
  layer.PostCommand(0, "After", "", "", "QD", 0);
  layer.PostCommand(0, "After", "", "", "QD", 0);
  auto begin = std::chrono::steady_clock::now();
  // The stop must wake the blocked Wait; the test expects this within 1 s, with woken counted once
  // and both After commands still queued.
  layer.StopWorkers();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_EQ(layer.woken.load(), 1);
  EXPECT_EQ(layer.after.load(), 0);
  EXPECT_EQ(layer.QueuedCommands(), 2u);
  // Started again, the worker delivers what was left.
  layer.StartWorkers();
  for (auto limit = std::chrono::steady_clock::now() + 10s;
       layer.after < 2 && std::chrono::steady_clock::now() < limit;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(layer.after.load(), 2);
}

// Plain links without workers: the behaviour of the base classes.
struct PlainCmd : CmdHandler {
  // Shared by every link and not owned by any of them.
  std::vector<std::string>* log;
  std::string tag;
  bool consume = false;
  void Execute(Command& c) override {
    log->push_back(tag + ":" + c.name);
    // Marking the command consumed stops the base chain from passing it to the next link.
    if (consume) c.consumed = true;
  }
};

TEST(Chain, PlainCommandLinksPassDownUntilConsumed) {
  std::vector<std::string> log;
  PlainCmd a, b, c;
  a.log = b.log = c.log = &log;
  a.tag = "a";
  b.tag = "b";
  c.tag = "c";
  b.consume = true;
  a.SetNext(&b);
  b.SetNext(&c);
  // X is consumed at b and never reaches c; Y, posted, also stops at b, since plain links run
  // posts the same way; Z passes all three links and then ends.
  a.HandleCommand(0, "X", "", "", "QD", 0);
  a.PostCommand(0, "Y", "", "", "QD", 0);
  b.consume = false;
  a.HandleCommand(0, "Z", "", "", "QD", 0);  // nobody consumes: ends silently
  EXPECT_EQ(log, (std::vector<std::string>{"a:X", "b:X", "a:Y", "b:Y", "a:Z", "b:Z", "c:Z"}));
}

struct PlainEvt : Handler {
  std::vector<std::string>* log;
  std::string tag;
  void Dispatch(BaseEvent* e) override { log->push_back(tag + ":" + e->name); }
};

TEST(Chain, PlainEventLinksNeverDeleteTheCallersRecord) {
  std::vector<std::string> log;
  PlainEvt low, high;
  low.log = high.log = &log;
  low.tag = "low";
  high.tag = "high";
  low.SetUpper(&high);
  InfoEvent e("OnDebugMessage", "DEBUG", "x", 0, "P2P");
  // NotifyEvent hands the record only to the upper link; HandleEvent runs low's own dispatch and
  // then passes it up.
  low.NotifyEvent(&e);  // skips low's own table
  low.HandleEvent(&e);
  high.NotifyEvent(&e);  // no upper: nothing happens, the record stays ours
  EXPECT_EQ(log, (std::vector<std::string>{"high:OnDebugMessage", "low:OnDebugMessage", "high:OnDebugMessage"}));
  // The caller's stack record is never deleted or altered by plain links.
  EXPECT_EQ(e.text, "x");
}

}  // namespace

}  // namespace cscw
